// A restore killed with SIGKILL leaves only whole files at its targets, and the next restore removes
// the temporary files it left in the user's folders. A backup killed between putting its new
// archive in place and its new index leaves an archive beside an older index: a restore from that
// index names every file the archive lacks, and the next backup makes the pair agree again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/backup_test_fixture.h"
#include "engine/backupset/backup_index.h"
#include "engine/run/job_run.h"
#include "engine/restore/restore_job.h"
#include "platform/zip/zip_archive.h"
#include "store/record_file.h"
#include "support/test_data.h"

using namespace backuptest;
using testsupport::Exists;
using testsupport::HiddenFilesBelow;
using testsupport::MakeTree;
using testsupport::ReadTree;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

const std::string kCli = OSTRANA_BIN_DIR "/ostrana-cli";

// The files below `root` that are not hidden.
Tree VisibleTree(const std::string& root) {
  Tree tree;
  for (auto& [relative, content] : ReadTree(root)) {
    if (std::filesystem::path(relative).filename().string()[0] != '.') tree[relative] = std::move(content);
  }
  return tree;
}

// A program folder with a backup job (1) and a restore job (2) made from that backup's index, as
// the restore page makes one, restoring into `target` with "Overwrite source files" on.
struct CliRestore {
  TempDir dir;
  const std::string home = dir / "home";
  const std::string runtime = dir / "runtime";
  const std::string src = dir / "src";
  const std::string dest = dir / "dest";
  const std::string target = dir / "target";
  const std::string index = dest + "/Docs.oix";

  CliRestore() {
    MakeTree(runtime, {{".keep", ""}});
    EXPECT_EQ(Cli("init"), 0);
  }

  // Runs ostrana-cli to its end; its exit status.
  int Cli(const std::string& arguments) const {
    return RunCommand("env -u OSTRANA_HOME XDG_RUNTIME_DIR=" + ShellQuote(runtime) + " " + ShellQuote(kCli) +
                      " --home " + ShellQuote(home) + " " + arguments + " >/dev/null 2>&1");
  }

  template <typename Write>
  void WithStore(Write write) const {
    setenv("OSTRANA_HOME", home.c_str(), 1);
    write();
    unsetenv("OSTRANA_HOME");
  }

  void AddJob(std::unique_ptr<JobSettingsRecord> record, const FileItemList& items) const {
    WithStore([&] {
      JobList jobs;
      ASSERT_TRUE(LoadJobList(jobs));
      auto entry = NewZeroRecord<JobListRecord>();
      entry->nJobId = record->nJobId;
      entry->nJobType = record->nJobType;
      entry->nRecordMark = 1;
      entry->dtLastRun = DateTimeStamp::NoDate();
      entry->dtNextRun = DateTimeStamp::NoDate();
      SetFieldText(entry->szName, FieldText(record->szName));
      const uint32_t id = record->nJobId;
      jobs.push_back(std::move(entry));
      ASSERT_TRUE(SaveJobList(jobs));
      JobSettingsList settings;
      settings.push_back(std::move(record));
      ASSERT_TRUE(SaveJobSettings(settings, id));
      ASSERT_TRUE(SaveFileItems(items, id));
    });
  }

  void MakeJobs() const {
    auto backup = NewZeroRecord<JobSettingsRecord>();
    backup->nJobId = 1;
    backup->nJobType = JOB_BACKUP;
    backup->nBackupType = BACKUP_FULL;
    backup->nMode = BACKUP_MODE_SINGLE_ZIP;
    backup->nCompressionLevel = 2;
    SetFieldText(backup->szName, "Docs");
    SetFieldText(backup->szFirstFolder, dest);
    SetFieldText(backup->szFileName, "Docs");
    FileItemList sources;
    sources.push_back(std::make_unique<FileItem>(FileItem{ITEM_INCLUDE | ITEM_FOLDER | ITEM_SUBFOLDERS, src + "/"}));
    AddJob(std::move(backup), sources);
    ASSERT_EQ(Cli("run 1"), 0);

    auto restore = NewZeroRecord<JobSettingsRecord>();
    restore->nJobId = 2;
    restore->nJobType = JOB_RESTORE;
    restore->nMode = BACKUP_MODE_SINGLE_ZIP;
    restore->dwOptions = JOBOPT_OVERWRITE;
    SetFieldText(restore->szName, "Docs back");
    SetFieldText(restore->szFirstFolder, index);
    FileItemList items;
    const std::vector<std::string> lines = SplitIndexLines(ReadFile(index));
    for (size_t i = 1; i < lines.size(); ++i) {
      IndexLine line;
      std::string error;
      ASSERT_TRUE(ParseIndexLine(lines[i], line, error)) << lines[i];
      items.push_back(std::make_unique<FileItem>(
          FileItem{ITEM_INCLUDE, FormatIndexLine(target + line.path.substr(src.size()), line.location)}));
    }
    AddJob(std::move(restore), items);
  }

  // Starts the restore and kills it with SIGKILL once it has shown `restored` "   Restore " lines
  // (the run goes on a little while the line is read). False when it ended before that.
  bool KillRestoreAfter(int restored) const {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      unsetenv("OSTRANA_HOME");
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      execl(kCli.c_str(), kCli.c_str(), "--home", home.c_str(), "--verbose", "run", "2", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string pending;
    int seen = 0;
    bool reached = false;
    char buffer[4096];
    while (!reached) {
      pollfd wait{out[0], POLLIN, 0};
      if (poll(&wait, 1, 60000) != 1) break;
      const ssize_t got = read(out[0], buffer, sizeof buffer);
      if (got <= 0) break;
      pending.append(buffer, static_cast<size_t>(got));
      for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        if (pending.compare(0, 11, "   Restore ") == 0 && ++seen == restored) reached = true;
        pending.erase(0, end + 1);
      }
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(out[0]);
    return reached && WIFSIGNALED(status);
  }
};

}  // namespace

TEST(RestoreKill, KilledRestoresLeaveWholeFilesAndTheNextRestoreRemovesTheirTemporaries) {
  CliRestore s;
  // Files in nested folders; some larger than a read buffer, so that a kill finds them half written.
  Tree files;
  for (int i = 0; i < 240; ++i) {
    const std::string folder = "f" + std::to_string(i % 8) + (i % 3 == 0 ? "/sub" : "");
    const size_t size = i % 20 == 0 ? 400000 : 2000 + (i * 7919) % 30000;
    files[folder + "/file" + std::to_string(i) + ".txt"] = testsupport::PseudoText(size, static_cast<uint32_t>(i));
  }
  MakeTree(s.src, files);
  s.MakeJobs();
  ASSERT_EQ(SplitIndexLines(ReadFile(s.index)).size(), files.size() + 1);

  size_t leftovers = 0;
  int killed = 0;
  for (int point = 5; point < 240; point += 12) {
    SCOPED_TRACE("killed after " + std::to_string(point) + " files");
    if (s.KillRestoreAfter(point)) ++killed;
    leftovers += HiddenFilesBelow(s.target).size();
    // Whatever is at a target is the whole file: the run restores into an empty folder, and a
    // file is renamed to its name only when it is complete.
    for (const auto& [relative, content] : VisibleTree(s.target)) {
      ASSERT_TRUE(files.count(relative)) << relative;
      EXPECT_EQ(content, files.at(relative)) << relative;
    }
  }
  EXPECT_GE(killed, 10);
  // The kills did leave temporary files: the check below is not an empty one.
  EXPECT_GT(leftovers, 0u);

  ASSERT_EQ(s.Cli("run 2"), 0) << ReadFile(s.home + "/Logs/" + JobFileName(2, ".log"));
  EXPECT_EQ(HiddenFilesBelow(s.target), std::vector<std::string>{});
  EXPECT_TRUE(ReadTree(s.target) == files);
}

namespace {

// Stops the process for good when the backup is about to put its index in place, after its
// archive: where a kill leaves a new archive beside the old index.
class StopAtIndexRename : public ForwardingFileSystem {
 public:
  StopAtIndexRename(std::string index, int signalFd) : m_index(std::move(index)), m_fd(signalFd) {}
  bool Rename(const std::string& from, const std::string& to, int& err) override {
    if (to == m_index) {
      char c = 'k';
      (void)!write(m_fd, &c, 1);
      for (;;) pause();
    }
    return ForwardingFileSystem::Rename(from, to, err);
  }

 private:
  std::string m_index;
  int m_fd;
};

struct RestoreAfterKilledBackup : BackupFixture {};

}  // namespace

TEST_F(RestoreAfterKilledBackup, AnArchiveNewerThanItsIndexIsFoundOutByTheRestore) {
  MakeTree(src, {{"keep.txt", "kept as it was\n"}, {"gone.txt", "deleted after the first backup\n"},
                 {"changed.txt", "first version\n"}});
  IncludeTree(src);
  UseMode(BACKUP_MODE_SINGLE_ZIP);
  ASSERT_EQ(RunBackup(), RunEnd::Success);
  const std::string oldIndex = ReadFile(Index());

  std::filesystem::remove(src + "/gone.txt");
  WriteFile(src + "/changed.txt", "second version\n");
  WriteFile(src + "/new.txt", "added after the first backup\n");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    StopAtIndexRename stop(Index(), fds[1]);
    testsupport::FilesInUse useIt(services, stop);
    RunBackup();
    _exit(3);  // never reached when the run stops as it should
  }
  close(fds[1]);
  pollfd waitFor{fds[0], POLLIN, 0};
  ASSERT_EQ(poll(&waitFor, 1, 60000), 1) << "the backup never reached its index";
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;

  // The state the kill left: the new archive, the old index.
  EXPECT_EQ(ReadFile(Index()), oldIndex);
  {
    CZipArchive zip;
    zip.OpenArchive(Archive(), CZipArchive::ZIP_OPEN_EXISTING);
    EXPECT_GE(zip.FindEntry("src/new.txt"), 0);
    EXPECT_LT(zip.FindEntry("src/gone.txt"), 0);
  }

  // A restore job made from that index, into a folder of its own.
  const std::string target = work / "restored";
  auto restoreFrom = [&](const std::string& indexPath) {
    auto settingsOf = NewZeroRecord<JobSettingsRecord>();
    *settingsOf = *settings;
    settingsOf->nJobType = JOB_RESTORE;
    settingsOf->nMode = BACKUP_MODE_SINGLE_ZIP;
    settingsOf->dwOptions = JOBOPT_OVERWRITE;
    SetFieldText(settingsOf->szFirstFolder, indexPath);
    FileItemList restoreItems;
    const std::vector<std::string> lines = SplitIndexLines(ReadFile(indexPath));
    for (size_t i = 1; i < lines.size(); ++i) {
      IndexLine line;
      std::string error;
      EXPECT_TRUE(ParseIndexLine(lines[i], line, error));
      restoreItems.push_back(std::make_unique<FileItem>(
          FileItem{ITEM_INCLUDE, FormatIndexLine(target + line.path.substr(src.size()), line.location)}));
    }
    ClearLog();
    entry->nJobType = JOB_RESTORE;
    receiver = std::make_unique<testsupport::RecordingReceiver>();
    const RunEnd end = CJobRun(services, *receiver, *entry, *settingsOf, restoreItems, *options, false).Run();
    entry->nJobType = JOB_BACKUP;
    return end;
  };
  EXPECT_EQ(restoreFrom(Index()), RunEnd::Failed);
  const std::string log = Log();
  EXPECT_NE(log.find("** Cannot restore " + target + "/gone.txt \t **Reason:The archive " + Archive() +
                     " holds no entry src/gone.txt (the archive and the index this job was made from are not of "
                     "the same backup)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Files processed: 2\nFiles with errors: 1\n"), std::string::npos) << log;
  EXPECT_EQ(ReadTree(target), (Tree{{"keep.txt", "kept as it was\n"}, {"changed.txt", "second version\n"}}));

  // The next backup writes both again: its index lists what its archive holds.
  std::filesystem::remove_all(target);
  ASSERT_EQ(RunBackup(), RunEnd::Success);
  EXPECT_EQ(TemporaryFilesIn(dest), std::vector<std::string>{});
  EXPECT_EQ(restoreFrom(Index()), RunEnd::Success) << Log();
  EXPECT_EQ(ReadTree(target), ReadTree(src));
}
