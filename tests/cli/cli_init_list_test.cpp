// ostrana-cli init and list, run as a user runs them.
#include <algorithm>
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "store/record_file.h"
#include "store/run_state.h"
#include "support/test_tree.h"

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Runs the built program through the shell in a temporary folder for each test and compares its
// exit status, standard output and standard error. Cli starts it with OSTRANA_HOME removed, so the
// folder comes from --home, while WriteJobList sets that variable in the test process to reach the
// same folder through the store. Most list and init checks build on a first init, as list fails
// without the files it makes. Failures over files exit with 1, command lines not understood with
// 2.
const std::string kCli = OSTRANA_BIN_DIR "/ostrana-cli";

struct Result {
  int status;
  std::string out;
  std::string err;
};

// Runs ostrana-cli with `arguments` (already quoted) in `cwd`, standard output and error apart.
Result Cli(const TempDir& dir, const std::string& arguments, const std::string& cwd = "") {
  const std::string errFile = dir / "stderr.txt";
  // `arguments` goes in unquoted so that it can carry several words. Removing OSTRANA_HOME keeps a
  // value from the developer's own shell from choosing the folder.
  std::string line = "env -u OSTRANA_HOME " + ShellQuote(kCli) + " " + arguments + " 2>" + ShellQuote(errFile);
  if (!cwd.empty()) line = "cd " + ShellQuote(cwd) + " && " + line;
  Result result;
  result.status = RunCommand(line, &result.out);
  // If the cd fails, the shell never reaches the redirect and the file may not exist.
  result.err = Exists(errFile) ? ReadFile(errFile) : "";
  return result;
}

// The folder need not exist: init makes it, and one test runs list while it is still missing.
std::string Home(const TempDir& dir) { return "--home " + ShellQuote(dir / "home"); }

// Writes a job list into `home` through the store, as the program would.
void WriteJobList(const std::string& home, const JobList& jobs) {
  // SaveJobList takes no folder, so the variable has to be set around the call.
  setenv("OSTRANA_HOME", home.c_str(), 1);
  ASSERT_TRUE(SaveJobList(jobs));
  unsetenv("OSTRANA_HOME");
}

std::unique_ptr<JobListRecord> Entry(uint32_t id, int32_t type, const std::string& name, DateTimeStamp next,
                                     DateTimeStamp last) {
  auto entry = NewZeroRecord<JobListRecord>();
  entry->nJobId = id;
  entry->nJobType = type;
  SetFieldText(entry->szName, name);
  entry->dtNextRun = next;
  entry->dtLastRun = last;
  // 1 is also the mark that jobs made with `new` carry.
  entry->nRecordMark = 1;
  return entry;
}

}  // namespace

TEST(CliInit, MakesAFreshDatabaseQuietlyAndKeepsAnExistingOne) {
  TempDir dir;
  Result first = Cli(dir, Home(dir) + " init");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out + first.err, "");
  EXPECT_EQ(ReadFile(dir / "home/Data/00000000.dbo").size(), 1080u);
  // An empty list file means no jobs. It must exist all the same, since list reports a missing one
  // as an error.
  EXPECT_EQ(ReadFile(dir / "home/Data/00000000.dbp"), "");
  EXPECT_TRUE(Exists(dir / "home/Logs"));

  // Four bytes are no valid database, so an init that judged the file by its content instead of
  // its presence would overwrite them.
  WriteFile(dir / "home/Data/00000000.dbo", "mine");
  Result again = Cli(dir, Home(dir) + " init");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out + again.err, "");
  EXPECT_EQ(ReadFile(dir / "home/Data/00000000.dbo"), "mine");

  // A relative --home names a folder below the current one.
  EXPECT_EQ(Cli(dir, "--home rel/home init", dir.path()).status, 0);
  EXPECT_EQ(ReadFile(dir / "rel/home/Data/00000000.dbo").size(), 1080u);

  // A file in the way of the Data folder.
  WriteFile(dir / "blocked/Data", "");
  Result blocked = Cli(dir, "--home " + ShellQuote(dir / "blocked") + " init");
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.err.find("/blocked/Data"), std::string::npos);
}

TEST(CliList, PrintsOneTabSeparatedLinePerJob) {
  TempDir dir;
  ASSERT_EQ(Cli(dir, Home(dir) + " init").status, 0);
  EXPECT_EQ(Cli(dir, Home(dir) + " list").out, "");  // a fresh database has no jobs

  JobList jobs;
  // The times cover the turns of the 12-hour clock: 14:05 prints as 02:05 PM, 00:30 as 12:30 AM
  // and 12:00 as 12:00 PM.
  jobs.push_back(Entry(1, JOB_BACKUP, "Photos", DateTimeStamp::FromParts({2026, 3, 7, 14, 5, 0}),
                       DateTimeStamp::NoDate()));
  jobs.push_back(Entry(123456789, JOB_SYNCHRONIZE, "Mirror \xC3\xA9", DateTimeStamp::NoDate(),
                       DateTimeStamp::FromParts({2026, 12, 18, 0, 30, 0})));
  // The null status must win over the number: 45000.0 would be a date, yet the field has to print
  // empty.
  jobs.push_back(Entry(3, JOB_RESTORE, "Back", DateTimeStamp{45000.0, DateTimeStamp::STATUS_NULL},
                       DateTimeStamp::FromParts({2026, 12, 18, 12, 0, 0})));
  SetRunState(*jobs[0], RUNSTATE_QUEUED);
  WriteJobList(dir / "home", jobs);
  Result list = Cli(dir, Home(dir) + " list");
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.err, "");
  // An empty date keeps its tab, so each line has four tabs and the columns stay in place. The
  // queued state set on the first job leaves no trace here.
  EXPECT_EQ(list.out,
            "1\tBackup\tPhotos\t03/07/2026 02:05 PM\t\n"
            "123456789\tSynchronize\tMirror \xC3\xA9\t\t12/18/2026 12:30 AM\n"
            "3\tRestore\tBack\t\t12/18/2026 12:00 PM\n");
}

TEST(CliList, ReadsAnyJobListFileWithoutCrashing) {
  TempDir dir;
  ASSERT_EQ(Cli(dir, Home(dir) + " init").status, 0);
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  // 2193 bytes: twenty whole entries of 108 bytes and a tail of 33, which still counts as the
  // twenty-first entry.
  std::string bytes(108 * 20 + 33, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  WriteFile(dir / "home/Data/00000000.dbp", bytes);
  Result list = Cli(dir, Home(dir) + " list");
  EXPECT_EQ(list.status, 0);
  // 21 entries, but a random name may hold a line feed of its own.
  EXPECT_GE(std::count(list.out.begin(), list.out.end(), '\n'), 21);
}

TEST(CliList, MissingDatabaseFilesAreReported) {
  TempDir dir;
  Result none = Cli(dir, Home(dir) + " list");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "Problem opening Database. Please check your Data folder\n");

  ASSERT_EQ(Cli(dir, Home(dir) + " init").status, 0);
  // With the .dbo still there, list gets past the general message above and names the one file it
  // lacks.
  ASSERT_EQ(std::remove((dir / "home/Data/00000000.dbp").c_str()), 0);
  Result noList = Cli(dir, Home(dir) + " list");
  EXPECT_EQ(noList.status, 1);
  EXPECT_EQ(noList.err, "Problem Opening Database - " + dir.path() + "/home/Data/00000000.dbp\n");
}

TEST(CliUsage, BadCommandLinesExitWithTwo) {
  TempDir dir;
  // In order: no command, an unknown command, an option without its value, an unknown option and
  // an argument too many. None names a usable folder, so the usage error has to come before any
  // database is opened.
  const char* lines[] = {"", "frobnicate", "--home", "--bogus list", "list extra"};
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    Result result = Cli(dir, line);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("Usage: ostrana-cli"), std::string::npos);
  }
  // Help that was asked for goes to standard output with status 0; after a bad line the usage goes
  // to standard error.
  Result help = Cli(dir, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: ostrana-cli"), std::string::npos);
}

TEST(CliUsage, EveryCommandHasItsOwnHelp) {
  TempDir dir;
  // Several of these need arguments, such as an id for delete, so help must be answered before
  // arguments are checked.
  for (const char* command : {"init", "list", "run-due", "new", "show", "set", "duplicate", "delete", "export",
                              "import", "schedule", "verify"}) {
    SCOPED_TRACE(command);
    for (const char* flag : {"--help", "-h"}) {
      Result help = Cli(dir, std::string(command) + " " + flag);
      EXPECT_EQ(help.status, 0);
      EXPECT_EQ(help.out.rfind("Usage: ostrana-cli", 0), 0u) << help.out;
      // The bracket that closes the options comes before the name, so a mention of the command
      // elsewhere in the text does not count.
      EXPECT_NE(help.out.find(std::string("] ") + command), std::string::npos) << help.out;
    }
  }
}
