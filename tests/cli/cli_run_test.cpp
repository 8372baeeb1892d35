// ostrana-cli run and run-due, end to end: a program folder made by init, jobs written through the
// store, real synchronize and backup runs, the job list read back from its file.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/synchronize/synchronize_job.h"
#include "platform/fs/file_system.h"
#include "platform/process/instance_lock.h"
#include "schedule/next_run.h"
#include "store/record_file.h"
#include "store/run_state.h"
#include "support/run_output.h"
#include "support/test_tree.h"
#include "support/tmpfs_mount.h"

using testsupport::Exists;
using testsupport::MakeTree;
using testsupport::ReadFile;
using testsupport::ReadTree;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::StatusesOf;
using testsupport::TempDir;
using testsupport::Tree;

namespace {

const std::string kCli = OSTRANA_BIN_DIR "/ostrana-cli";
const std::string kAlreadyRunning = "Ostrana is already running\n";

struct Result {
  int status;
  std::string out;
  std::string err;
};

// A program folder, a runtime folder of its own (the environment of a desktop session) and a
// place for the folders that the jobs synchronize.
struct RunnerHome {
  TempDir dir;
  std::string home = dir / "home";
  std::string runtime = dir / "runtime";
  // Every day at a time far from now, so that the next start does not move while the test runs.
  DateTimeStamp scheduleStart = [] {
    LocalDateTime start = SystemClock().Now();
    start.year -= 1;
    start.hour = (start.hour + 12) % 24;
    return DateTimeStamp::FromParts(start);
  }();

  RunnerHome() {
    MakeTree(runtime, {{".keep", ""}});
    EXPECT_EQ(Cli("init").status, 0);
  }

  Result Cli(const std::string& arguments) const { return CliWith("XDG_RUNTIME_DIR=" + ShellQuote(runtime), arguments); }
  // With `environment` given to env(1) ("NAME=value", "-u NAME") after OSTRANA_HOME is dropped.
  Result CliWith(const std::string& environment, const std::string& arguments) const {
    const std::string errFile = dir / "stderr.txt";
    const std::string line = "env -u OSTRANA_HOME " + environment + " " + ShellQuote(kCli) + " --home " +
                             ShellQuote(home) + " " + arguments + " 2>" + ShellQuote(errFile);
    Result result;
    result.status = RunCommand(line, &result.out);
    result.err = Exists(errFile) ? ReadFile(errFile) : "";
    return result;
  }

  // Runs `write` with the store pointed at the program folder.
  template <typename Write>
  void WithStore(Write write) const {
    setenv("OSTRANA_HOME", home.c_str(), 1);
    write();
    unsetenv("OSTRANA_HOME");
  }

  // A synchronize job from `first` to `second`; its settings come back for more changes.
  void AddSyncJob(uint32_t id, const std::string& name, const std::string& first, const std::string& second,
                  DateTimeStamp nextRun = DateTimeStamp::NoDate(), bool useSchedule = false,
                  const std::string& programAfter = "") const {
    AddJob(id, Settings(name, first, second, useSchedule, programAfter), FileItemList{}, nextRun);
  }
  // Writes a job's list entry, settings and items into the program folder.
  void AddJob(uint32_t id, std::unique_ptr<JobSettingsRecord> record, const FileItemList& items,
              DateTimeStamp nextRun) const {
    WithStore([&] {
      JobList jobs;
      LoadJobList(jobs);
      auto entry = NewZeroRecord<JobListRecord>();
      entry->nJobId = id;
      entry->nJobType = record->nJobType;
      entry->nRecordMark = 1;
      entry->dtLastRun = DateTimeStamp::NoDate();
      entry->dtNextRun = nextRun;
      SetFieldText(entry->szName, FieldText(record->szName));
      jobs.push_back(std::move(entry));
      ASSERT_TRUE(SaveJobList(jobs));
      JobSettingsList settings;
      settings.push_back(std::move(record));
      ASSERT_TRUE(SaveJobSettings(settings, id));
      ASSERT_TRUE(SaveFileItems(items, id));
    });
  }
  // A Single File Compress backup of the folder `source` into `destination`, named "Docs".
  void AddBackupJob(uint32_t id, const std::string& name, const std::string& source, const std::string& destination,
                    int32_t backupType, DateTimeStamp nextRun = DateTimeStamp::NoDate(), bool useSchedule = false) const {
    auto b = NewZeroRecord<JobSettingsRecord>();
    b->nJobType = JOB_BACKUP;
    b->nBackupType = backupType;
    b->nMode = 1;
    b->nCompressionLevel = 1;
    SetFieldText(b->szName, name);
    SetFieldText(b->szFirstFolder, destination);
    SetFieldText(b->szFileName, "Docs");
    b->bUseSchedule = useSchedule;
    b->nScheduleKind = SCHEDULE_EVERYDAY;
    b->dtScheduleStart = scheduleStart;
    FileItemList items;
    items.push_back(std::make_unique<FileItem>(FileItem{ITEM_INCLUDE | ITEM_FOLDER | ITEM_SUBFOLDERS, source + "/"}));
    AddJob(id, std::move(b), items, nextRun);
  }
  std::unique_ptr<JobSettingsRecord> Settings(const std::string& name, const std::string& first,
                                                     const std::string& second, bool useSchedule,
                                                     const std::string& programAfter) const {
    auto s = NewZeroRecord<JobSettingsRecord>();
    s->nJobType = JOB_SYNCHRONIZE;
    s->nMode = SYNC_FIRST_TO_SECOND;
    SetFieldText(s->szName, name);
    SetFieldText(s->szFirstFolder, first + "/");
    SetFieldText(s->szSecondFolder, second + "/");
    s->bUseSchedule = useSchedule;
    s->nScheduleKind = SCHEDULE_EVERYDAY;
    s->dtScheduleStart = scheduleStart;
    if (!programAfter.empty()) {
      s->dwActions = ACT_RUN_AFTER | ACT_WAIT_AFTER;
      SetFieldText(s->szProgramAfter, programAfter);
    }
    return s;
  }

  JobListRecord Entry(uint32_t id) const {
    JobListRecord found{};
    WithStore([&] {
      JobList jobs;
      ASSERT_TRUE(LoadJobList(jobs));
      for (auto& e : jobs)
        if (e->nJobId == id) found = *e;
    });
    return found;
  }
  std::string Log(uint32_t id) const {
    const std::string path = home + "/Logs/" + JobFileName(id, ".log");
    return Exists(path) ? ReadFile(path) : "";
  }
};

// A program after a job that marks that it has begun (the file "held") and then waits until the
// file "release" appears, both in `folder`: it keeps its runner going while a test looks on.
std::string HoldingProgram(const std::string& folder) {
  const std::string script = folder + "/hold.sh";
  testsupport::WriteFile(script, "touch \"$1/held\"\nwhile [ ! -e \"$1/release\" ]; do sleep 0.02; done\n");
  return "/bin/sh " + script + " " + folder;
}

// ostrana-cli started in the background on `s`'s program folder, with the environment changes
// given (a value of nullptr removes the variable); standard output and error go to one file. A
// runner held by HoldingProgram(`s.dir`) is let go when the object dies, so nothing outlives a
// failed test.
class BackgroundCli {
 public:
  using Environment = std::vector<std::pair<std::string, const char*>>;
  BackgroundCli(const RunnerHome& s, const Environment& environment, const std::vector<std::string>& arguments)
      : m_release(s.dir / "release"), m_outFile(s.dir / ("background-" + std::to_string(++s_count) + ".txt")) {
    std::vector<std::string> argv = {kCli, "--home", s.home};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    m_pid = fork();
    if (m_pid != 0) return;
    const int fd = open(m_outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    unsetenv("OSTRANA_HOME");
    for (const auto& [name, value] : environment) {
      if (value) setenv(name.c_str(), value, 1);
      else unsetenv(name.c_str());
    }
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    execv(kCli.c_str(), args.data());
    _exit(127);
  }
  ~BackgroundCli() {
    if (m_pid <= 0) return;
    testsupport::WriteFile(m_release, "");
    Wait();
  }
  bool Started() const { return m_pid > 0; }
  // The exit status, or -1 when the runner did not end normally.
  int Wait() {
    if (m_pid <= 0) return m_status;
    int status = 0;
    const pid_t pid = m_pid;
    m_pid = -1;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) m_status = WEXITSTATUS(status);
    return m_status;
  }
  std::string Output() const { return Exists(m_outFile) ? ReadFile(m_outFile) : ""; }

 private:
  static inline int s_count = 0;
  std::string m_release;
  std::string m_outFile;
  pid_t m_pid = -1;
  int m_status = -1;
};

// Waits until `path` exists (a runner has reached its holding program); false after a long while.
bool AppearsSoon(const std::string& path) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Exists(path)) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string Lines(uint32_t id, const std::string& name, std::initializer_list<const char*> statuses) {
  std::string text;
  for (const char* status : statuses) text += std::to_string(id) + "\t" + name + "\t" + status + "\n";
  return text;
}

// The lines of a clean run: queued, begun, rising percentages up to 100 %, and the end once,
// though the engine posts its own end and the closing step's 100 % before the final status.
void ExpectCleanRun(const std::vector<std::string>& statuses) {
  ASSERT_GE(statuses.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.begin() + 2),
            (std::vector<std::string>{"Pending", "1 %"}));
  EXPECT_EQ(std::vector<std::string>(statuses.end() - 2, statuses.end()), (std::vector<std::string>{"100 %", "Success"}));
  for (size_t i = 2; i + 2 < statuses.size(); ++i) {
    EXPECT_EQ(statuses[i].back(), '%') << statuses[i];
    EXPECT_LT(std::stoi(statuses[i - 1]), std::stoi(statuses[i])) << "a percentage shown twice or going back";
  }
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "100 %"), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Success"), 1);
}

double Now() { return DateTimeStamp::FromParts(SystemClock().Now()).dtDate; }

const Tree kFiles = {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}};

}  // namespace

TEST(CliRun, RunsASynchronizeJobAndStoresItsLastRun) {
  RunnerHome s;
  MakeTree(s.dir / "one", kFiles);
  s.AddSyncJob(1, "Mirror", s.dir / "one", s.dir / "two");
  const double before = Now();

  // Given twice, the job runs once.
  Result r = s.Cli("run 1 1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ExpectCleanRun(StatusesOf(r.out, 1));
  const std::vector<std::string> statuses = StatusesOf(r.out, 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Pending"), 1);
  EXPECT_EQ(ReadTree(s.dir / "two"), kFiles);

  const std::string log = s.Log(1);
  EXPECT_NE(log.find("Job Name : Mirror\nSynchronize Job Start : "), std::string::npos) << log;
  EXPECT_NE(log.find("   Copy/Update " + s.dir / "one" + "/sub/b.txt\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Files processed: 2\nFolders synchronized.\nJob finished at "), std::string::npos) << log;

  const JobListRecord entry = s.Entry(1);
  ASSERT_TRUE(entry.dtLastRun.IsValid());
  const double lastRun = entry.dtLastRun.dtDate;  // a copy: the packed field is not aligned
  EXPECT_GE(lastRun, before - 1.0 / 1440);
  EXPECT_LE(lastRun, Now());
  EXPECT_FALSE(entry.dtNextRun.IsValid());  // no schedule: no next start
  EXPECT_EQ(entry.nRunState, 0);

  // With --verbose the log text comes along; nothing is left to copy now.
  r = s.Cli("run --verbose 1");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("1\tMirror\tPending\n"), std::string::npos);
  EXPECT_NE(r.out.find("Job Name : Mirror\n"), std::string::npos);
  EXPECT_NE(r.out.find("Files processed: 0\nFolders synchronized.\n"), std::string::npos);
}

TEST(CliRun, RunDueRunsOnlyDueScheduledJobsAndMovesTheirNextRun) {
  RunnerHome s;
  MakeTree(s.dir / "one", kFiles);
  MakeTree(s.dir / "three", kFiles);
  const DateTimeStamp past = DateTimeStamp::FromOleDate(Now() - 1);
  const DateTimeStamp future = DateTimeStamp::FromOleDate(Now() + 1);
  s.AddSyncJob(1, "Due", s.dir / "one", s.dir / "two", past, true);
  s.AddSyncJob(2, "Later", s.dir / "three", s.dir / "four", future, true);
  s.AddSyncJob(3, "Unscheduled", s.dir / "three", s.dir / "five", past, false);
  const LocalDateTime before = SystemClock().Now();

  Result r = s.Cli("run-due");
  EXPECT_EQ(r.status, 0) << r.err;
  // The stale due date of a job whose schedule is off starts nothing.
  ExpectCleanRun(StatusesOf(r.out, 1));
  EXPECT_TRUE(StatusesOf(r.out, 2).empty());
  EXPECT_EQ(StatusesOf(r.out, 3), (std::vector<std::string>{"Pending", "Not run"}));
  EXPECT_EQ(ReadTree(s.dir / "two"), kFiles);
  EXPECT_FALSE(Exists(s.dir / "four"));
  EXPECT_FALSE(Exists(s.dir / "five"));
  EXPECT_EQ(s.Log(2), "");
  EXPECT_EQ(s.Log(3), "");

  const JobListRecord due = s.Entry(1);
  ASSERT_TRUE(due.dtLastRun.IsValid() && due.dtNextRun.IsValid());
  auto settings = s.Settings("Due", "", "", true, "");
  const double expectedBefore = ComputeNextRun(*settings, before).dtDate;
  const double expectedAfter = ComputeNextRun(*settings).dtDate;
  const double nextRun = due.dtNextRun.dtDate;  // copies: the packed fields are not aligned
  EXPECT_TRUE(nextRun == expectedBefore || nextRun == expectedAfter);
  EXPECT_GT(nextRun, Now());
  const JobListRecord later = s.Entry(2);
  const double laterNext = later.dtNextRun.dtDate, futureDate = future.dtDate;
  EXPECT_EQ(laterNext, futureDate);
  EXPECT_FALSE(later.dtLastRun.IsValid());

  // Nothing is due any more but the job without a schedule, which again does nothing.
  r = s.Cli("run-due");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Lines(3, "Unscheduled", {"Pending", "Not run"}));
}

TEST(CliRun, AFailedRunAndAnUnknownIdMakeTheStatusOneWhileTheOtherJobsRun) {
  RunnerHome s;
  MakeTree(s.dir / "one", kFiles);
  s.AddSyncJob(1, "Broken", s.dir / "missing", s.dir / "two");
  s.AddSyncJob(2, "Fine", s.dir / "one", s.dir / "three");

  Result r = s.Cli("run 99 1 2");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ostrana-cli: no job with id 99\n");
  // A failed run never ends on "Success".
  EXPECT_EQ(StatusesOf(r.out, 1), (std::vector<std::string>{"Pending", "1 %", "100 %", "Failed"})) << r.out;
  EXPECT_NE(r.out.find("2\tFine\tSuccess\n"), std::string::npos) << r.out;
  EXPECT_NE(s.Log(1).find("** Error: Cannot access folder : " + s.dir / "missing" + "/\n"), std::string::npos);
  EXPECT_EQ(ReadTree(s.dir / "three"), kFiles);
}

TEST(CliRun, CommandLinesThatNameNoJobsAreUsageErrors) {
  RunnerHome s;
  for (const char* arguments : {"run", "run abc", "run 0", "run 1x", "run 99999999999", "run-due 5"}) {
    SCOPED_TRACE(arguments);
    Result r = s.Cli(arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Usage: ostrana-cli"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
}

TEST(CliRun, WithoutItsOptionsFileTheDatabaseIsRefused) {
  RunnerHome s;
  std::remove((s.home + "/Data/00000000.dbo").c_str());
  for (const char* arguments : {"run 1", "run-due"}) {
    Result r = s.Cli(arguments);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Problem opening Database. Please check your Data folder\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(CliRun, ADataFolderThatCannotHoldTheLockFileIsAClearError) {
  RunnerHome s;
  const std::string lockPath = s.home + "/Data/{50760E6F-85AA-4943-8B07-12D11C891E25}.lock";
  ASSERT_EQ(std::remove(lockPath.c_str()), 0);  // init made it
  MakeTree(lockPath, {{"inside", ""}});
  for (const char* arguments : {"run 1", "run-due", "init"}) {
    SCOPED_TRACE(arguments);
    Result r = s.Cli(arguments);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ostrana-cli: Cannot lock " + lockPath + ": Is a directory\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(CliRun, ASecondInstanceEndsWithThreeAndLeavesTheFirstAlone) {
  RunnerHome s;
  MakeTree(s.dir / "one", kFiles);
  s.AddSyncJob(1, "Mirror", s.dir / "one", s.dir / "two", DateTimeStamp::FromOleDate(Now() - 1), true);
  const std::string lockPath = s.home + "/Data/{50760E6F-85AA-4943-8B07-12D11C891E25}.lock";
  InstanceLock first;
  int err = 0;
  ASSERT_EQ(first.Acquire(lockPath, err), InstanceLock::Result::Held);
  for (const char* arguments : {"run 1", "run-due"}) {
    SCOPED_TRACE(arguments);
    Result r = s.Cli(arguments);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, kAlreadyRunning);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(first.Held());
  EXPECT_FALSE(Exists(s.dir / "two"));
  EXPECT_EQ(s.Log(1), "");
  // list only reads and needs no guard; init writes, and is refused too.
  EXPECT_EQ(s.Cli("list").status, 0);
  const Result init = s.Cli("init");
  EXPECT_EQ(init.status, 3);
  EXPECT_EQ(init.err, kAlreadyRunning +
                          "ostrana-cli: the jobs cannot be changed while Ostrana runs on this program folder: the "
                          "desktop program (or another ostrana-cli run) keeps the job list in memory and would write "
                          "over the change. Change the jobs in the desktop program, or try again once it has been "
                          "closed.\n");
  first.Release();
  EXPECT_EQ(s.Cli("run 1").status, 0);
}

TEST(CliRun, SigtermStopsTheRunningJobWhichLogsItsCancellation) {
  RunnerHome s;
  MakeTree(s.dir / "one", kFiles);
  const std::string marker = s.dir / "after-started";
  // The program after the job marks its start and takes a while; the stop arrives meanwhile.
  s.AddSyncJob(1, "Mirror", s.dir / "one", s.dir / "two", DateTimeStamp::NoDate(), false,
               "/bin/sh -c " + ShellQuote("touch " + marker + "; sleep 2"));

  const std::string outFile = s.dir / "out.txt";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    unsetenv("OSTRANA_HOME");
    setenv("XDG_RUNTIME_DIR", s.runtime.c_str(), 1);
    execl(kCli.c_str(), kCli.c_str(), "--home", s.home.c_str(), "run", "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Exists(marker) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(Exists(marker));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);

  const std::string out = ReadFile(outFile);
  EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "1\tMirror\tStopped\n") << out;
  const std::string log = s.Log(1);
  EXPECT_NE(log.find("Files processed: 2\n\nJob cancelled\nJob finished at "), std::string::npos) << log;
  EXPECT_EQ(ReadTree(s.dir / "two"), kFiles);
  EXPECT_TRUE(s.Entry(1).dtLastRun.IsValid());  // the job list was saved after the stopped run
}

TEST(CliRun, BackupRunsThenAnIncrementalRunDueTakesOnlyTheChangedFile) {
  RunnerHome s;
  MakeTree(s.dir / "src", kFiles);
  s.AddBackupJob(1, "Docs backup", s.dir / "src", s.dir / "dest", BACKUP_FULL);

  Result r = s.Cli("run 1");
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectCleanRun(StatusesOf(r.out, 1));
  const std::string archive = s.dir / "dest/Docs.zip";
  const std::string index = s.dir / "dest/Docs.oix";
  std::string output;
  EXPECT_EQ(RunCommand("unzip -t -q " + ShellQuote(archive), &output), 0) << output;
  EXPECT_EQ(RunCommand("7z t -bd " + ShellQuote(archive), &output), 0) << output;
  EXPECT_EQ(RunCommand("/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                       "assert z.testzip() is None; print(sorted(z.namelist()))\" " + ShellQuote(archive), &output), 0)
      << output;
  EXPECT_EQ(output, "['src/a.txt', 'src/sub/b.txt']\n");
  const std::string toc = ReadFile(index);
  EXPECT_EQ(toc.substr(0, 6), "1|1|1|");
  EXPECT_NE(toc.find("\n" + s.dir / "src/a.txt|src/a.txt\n"), std::string::npos) << toc;
  EXPECT_NE(toc.find("\n" + s.dir / "src/sub/b.txt|src/sub/b.txt\n"), std::string::npos) << toc;
  EXPECT_NE(s.Log(1).find("Backup File : " + s.dir / "dest/Docs.zip\n"), std::string::npos) << s.Log(1);
  const JobListRecord first = s.Entry(1);
  EXPECT_TRUE(first.dtLastRun.IsValid());

  // An incremental job due now takes only what changed since (the archive attribute decides).
  testsupport::WriteFile(s.dir / "src/sub/b.txt", "changed since the full backup\n");
  s.AddBackupJob(2, "Changes", s.dir / "src", s.dir / "incr", BACKUP_INCREMENTAL,
                 DateTimeStamp::FromOleDate(Now() - 1), true);
  r = s.Cli("run-due");
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectCleanRun(StatusesOf(r.out, 2));
  EXPECT_EQ(RunCommand("/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                       "print(z.namelist(), z.read('src/sub/b.txt'))\" " + ShellQuote(s.dir / "incr/Docs.zip"), &output),
            0)
      << output;
  EXPECT_EQ(output, "['src/sub/b.txt'] b'changed since the full backup\\n'\n");
  const JobListRecord incremental = s.Entry(2);
  const double next = incremental.dtNextRun.dtDate;
  EXPECT_TRUE(incremental.dtLastRun.IsValid());
  EXPECT_GT(next, Now());
}

TEST(CliRun, RunnersOfOneProgramFolderExcludeEachOtherWhateverTheirEnvironment) {
  RunnerHome s;
  MakeTree(s.dir / "one", kFiles);
  MakeTree(s.dir / "tmp-session", {{".keep", ""}});
  MakeTree(s.dir / "tmp-cron", {{".keep", ""}});
  s.AddSyncJob(1, "Held", s.dir / "one", s.dir / "two", DateTimeStamp::NoDate(), false, HoldingProgram(s.dir.path()));
  s.AddSyncJob(2, "Other", s.dir / "one", s.dir / "three", DateTimeStamp::FromOleDate(Now() - 1), true);

  // One runner as a desktop session starts it: with a runtime folder and a temporary folder.
  const std::string sessionTmp = s.dir / "tmp-session";
  BackgroundCli first(s, {{"XDG_RUNTIME_DIR", s.runtime.c_str()}, {"TMPDIR", sessionTmp.c_str()}}, {"run", "1"});
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(AppearsSoon(s.dir / "held")) << first.Output();
  // A temporary file that a writer holding the lock has in the Data folder now.
  const std::string liveTemp = s.home + "/Data/.00000000.dbp.ostrana-tmp-" + testsupport::EndedProcessId() + "-0";
  testsupport::WriteFile(liveTemp, "being written");

  // Another as cron starts it: no runtime folder, another temporary folder.
  const std::string cron = "-u XDG_RUNTIME_DIR TMPDIR=" + ShellQuote(s.dir / "tmp-cron");
  for (const char* arguments : {"run 2", "run-due"}) {
    SCOPED_TRACE(arguments);
    Result r = s.CliWith(cron, arguments);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, kAlreadyRunning);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(Exists(s.dir / "three"));
  EXPECT_EQ(s.Log(2), "");
  EXPECT_TRUE(Exists(liveTemp));  // a refused runner sweeps nothing

  testsupport::WriteFile(s.dir / "release", "");
  EXPECT_EQ(first.Wait(), 0) << first.Output();
  EXPECT_EQ(ReadTree(s.dir / "two"), kFiles);

  // Once the first has ended the other runs, and its start sweeps the leftover away.
  Result r = s.CliWith(cron, "run-due");
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectCleanRun(StatusesOf(r.out, 2));
  EXPECT_FALSE(Exists(liveTemp));
  // The lock file stays, for the owner alone.
  struct stat st {};
  ASSERT_EQ(lstat((s.home + "/Data/{50760E6F-85AA-4943-8B07-12D11C891E25}.lock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(CliRun, RunnersOfTwoProgramFoldersRunSideBySide) {
  RunnerHome a, b;
  MakeTree(a.dir / "one", kFiles);
  MakeTree(b.dir / "one", kFiles);
  a.AddSyncJob(1, "Held", a.dir / "one", a.dir / "two", DateTimeStamp::NoDate(), false, HoldingProgram(a.dir.path()));
  b.AddSyncJob(1, "Mirror", b.dir / "one", b.dir / "two");

  // The same user's session runs both.
  BackgroundCli first(a, {{"XDG_RUNTIME_DIR", a.runtime.c_str()}}, {"run", "1"});
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(AppearsSoon(a.dir / "held")) << first.Output();
  Result r = b.CliWith("XDG_RUNTIME_DIR=" + ShellQuote(a.runtime), "run 1");
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectCleanRun(StatusesOf(r.out, 1));
  EXPECT_EQ(ReadTree(b.dir / "two"), kFiles);

  testsupport::WriteFile(a.dir / "release", "");
  EXPECT_EQ(first.Wait(), 0) << first.Output();
  EXPECT_EQ(ReadTree(a.dir / "two"), kFiles);
}

TEST(CliRun, TheEndOfARunStoresOnlyItsRunTimesIntoTheJobListAsItIsThen) {
  RunnerHome s;
  MakeTree(s.dir / "one", kFiles);
  s.AddSyncJob(1, "Held", s.dir / "one", s.dir / "two", DateTimeStamp::NoDate(), false, HoldingProgram(s.dir.path()));
  s.AddSyncJob(3, "Doomed", s.dir / "one", s.dir / "four");

  BackgroundCli run(s, {{"XDG_RUNTIME_DIR", s.runtime.c_str()}}, {"run", "1", "3"});
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(AppearsSoon(s.dir / "held")) << run.Output();
  // Meanwhile, on the disk: a job is added, the other deleted, the running one renamed.
  s.AddSyncJob(2, "Added", s.dir / "one", s.dir / "three");
  s.WithStore([&] {
    JobList jobs;
    ASSERT_TRUE(LoadJobList(jobs));
    std::erase_if(jobs, [](const auto& e) { return e->nJobId == 3; });
    for (auto& e : jobs)
      if (e->nJobId == 1) SetFieldText(e->szName, "Renamed");
    ASSERT_TRUE(SaveJobList(jobs));
  });

  testsupport::WriteFile(s.dir / "release", "");
  EXPECT_EQ(run.Wait(), 0) << run.Output();

  std::vector<JobListRecord> stored;
  s.WithStore([&] {
    JobList jobs;
    ASSERT_TRUE(LoadJobList(jobs));
    for (auto& e : jobs) stored.push_back(*e);
  });
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].nJobId, 1u);
  EXPECT_EQ(std::string(FieldText(stored[0].szName)), "Renamed");
  EXPECT_TRUE(stored[0].dtLastRun.IsValid());
  EXPECT_EQ(stored[1].nJobId, 2u);
  EXPECT_EQ(std::string(FieldText(stored[1].szName)), "Added");
  EXPECT_FALSE(stored[1].dtLastRun.IsValid());
}

// A program folder on a full disk: the log (and the job list) cannot be written. The run is not
// shown as a success, standard error says why, and the log ends with a whole line.
TEST(CliRun, AFullProgramFolderFailsTheRunAndSaysWhy) {
  struct Case {
    const char* label;
    bool logsElsewhere;  // only the Data folder is on the full disk
    uint64_t leave;      // bytes left free on it
  };
  const Case cases[] = {{"the whole program folder is full", false, 4096}, {"the Data folder is full", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunnerHome s;
    testsupport::TmpfsMount disk(256 * 1024);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    s.home = disk / "home";
    ASSERT_EQ(s.Cli("init").status, 0);
    if (c.logsElsewhere) {
      std::filesystem::remove(s.home + "/Logs");
      std::filesystem::create_directory(s.dir / "logs");
      std::filesystem::create_directory_symlink(s.dir / "logs", s.home + "/Logs");
    }
    Tree files;
    for (int i = 0; i < 150; ++i) files["file_" + std::to_string(1000 + i) + ".txt"] = "x";
    MakeTree(s.dir / "one", files);
    s.AddSyncJob(1, "Mirror", s.dir / "one", s.dir / "two");
    testsupport::FillFileSystem(disk.path(), c.leave);

    Result r = s.Cli("run 1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadTree(s.dir / "two"), files);  // the work itself was done
    const std::vector<std::string> statuses = StatusesOf(r.out, 1);
    ASSERT_FALSE(statuses.empty()) << r.out;
    EXPECT_EQ(statuses.back(), "Failed") << r.out;
    EXPECT_NE(r.err.find("ostrana-cli: the job list could not be saved"), std::string::npos) << r.err;
    const std::string log = s.Log(1);
    if (c.logsElsewhere) {
      EXPECT_NE(log.find("Files processed: 150\n"), std::string::npos) << log;
    } else {
      EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Success"), 0) << r.out;
      EXPECT_NE(r.err.find("The log " + s.home + "/Logs/00000001.log of the job Mirror could not be written (" +
                           SystemErrorText(ENOSPC) + "): the run has failed.\n"),
                std::string::npos)
          << r.err;
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.back(), '\n') << "the log ends in the middle of a line";
      EXPECT_EQ(log.find("Files processed: "), std::string::npos) << log;
    }
  }
}

// The runner gives its runs the lock of the program folder: a run stores the disk it wrote to in its
// job's extras, and a later run into another disk in that place fails and writes nothing.
TEST(CliRun, ARunRemembersItsDiskAndALaterRunRefusesAnotherOne) {
  RunnerHome s;
  testsupport::TmpfsMount disk(4 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  MakeTree(s.dir / "src", kFiles);
  s.AddBackupJob(1, "Docs backup", s.dir / "src", disk / "dest", BACKUP_FULL);
  const std::string extras = s.home + "/Data/00000001.dbx";
  testsupport::WriteFile(extras, "# Ostrana job settings\nversion = 1\ndisk.check = true\n");

  Result r = s.Cli("run 1");
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectCleanRun(StatusesOf(r.out, 1));
  const std::string text = ReadFile(extras);
  EXPECT_NE(text.find("\ndisk.identity = "), std::string::npos) << text;
  EXPECT_NE(text.find(";mount=" + disk.path() + "\n"), std::string::npos) << text;

  ASSERT_EQ(::umount2(disk.path().c_str(), MNT_DETACH), 0);
  r = s.Cli("run 1");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(s.Log(1).find("** Error : Wrong disk, nothing was written : " + disk / "dest"), std::string::npos)
      << s.Log(1);
  EXPECT_FALSE(Exists(disk / "dest"));
  EXPECT_EQ(ReadFile(extras), text);
}
