// The start-up checks on real program folders: the guard, the database, and the sweep of the
// temporary files that killed writes leave in the Data folder.
#include "app/dispatch/startup_checks.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string>

#include "platform/fs/file_system.h"
#include "platform/services/platform_services.h"
#include "store/job_database.h"
#include "store/message_reporter.h"
#include "store/record_file.h"
#include "support/test_tree.h"

using testsupport::Exists;
using testsupport::MakeTree;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Runs RunStartupChecks on freshly made program folders and checks both its result and what is
// left in the Data folder. Leftover temporary files may go only when the result is Ready; a
// refused guard, a failed lock or a missing database must leave them alone. ScopedDefaultServices
// puts in the replaced file systems and the recording reporter, which is how a killed rename and a
// refused unlink are produced. Names of leftovers carry the id of an ended process, because a file
// with this process's own id counts as a write in progress.
const std::string kLockName = "{50760E6F-85AA-4943-8B07-12D11C891E25}.lock";

// Keeps the messages in order instead of showing them, so a test can compare the whole list, also
// with an empty one.
class RecordingReporter : public MessageReporter {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> messages;
};

// A program folder made as init makes it.
struct Home {
  TempDir dir;
  // Initialised from dir, which therefore has to be declared before it. The "/" at the end lets
  // tests append file names directly.
  std::string data = dir / "Data/";
  Home() {
    std::string error;
    // EXPECT, because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(CreateFreshDatabase(dir.path(), error)) << error;
  }
  // A set makes the comparison independent of the order in which the folder is listed.
  std::set<std::string> DataNames() const {
    std::set<std::string> names;
    std::vector<FolderEntry> entries;
    int err = 0;
    EXPECT_TRUE(ListFolderEntries(data, "", entries, err));
    for (const FolderEntry& entry : entries) names.insert(entry.name);
    return names;
  }
};

// Removes nothing: every unlink fails as on a file system that refuses it.
class RefusingUnlinkFileSystem : public ForwardingFileSystem {
 public:
  bool Unlink(const std::string&, int& err) override {
    // EROFS is the error whose text, "Read-only file system", the report has to end with.
    err = EROFS;
    return false;
  }
};

// A rename that never happens: the process is killed at the moment the temporary file of a whole-
// file write would take its target's place.
class KilledAtRenameFileSystem : public ForwardingFileSystem {
 public:
  bool Rename(const std::string&, const std::string&, int&) override {
    // SIGKILL cannot be caught, so no destructor or clean-up code gets to delete the temporary
    // file.
    raise(SIGKILL);
    return false;
  }
};

}  // namespace

TEST(StartupChecks, StartUpSweepsOnlyLeftoverTemporaryFilesOfThisProgramFromData) {
  Home home;
  const std::string own = std::to_string(getpid());
  const std::string ended = testsupport::EndedProcessId();
  const std::set<std::string> leftovers = {".00000000.dbp.ostrana-tmp-" + ended + "-0",
                                           ".00000007.dbj.ostrana-tmp-" + ended + "-12",
                                           ".00000000.dbo.ostrana-tmp-" + ended + "-3"};
  // Near misses: the temporary names here depart from a leftover in one respect, as noted beside
  // them, so a sweep that matches too loosely removes one of them.
  const std::set<std::string> kept = {
      "00000000.dbo", "00000000.dbp", "00000007.dbj", "00000007.dbf",  // record files
      "00000000.dbp.ostrana-tmp-" + ended + "-0",                      // not hidden
      ".notes.ostrana-tmp-x",                                          // not of the scheme
      ".notes.ostrana-tmp-" + ended + "-1.txt",
      ".00000000.dbp.ostrana-tmp-" + own + "-0",                       // a write of this process
      ".folder.ostrana-tmp-" + ended + "-0",                           // a folder
      kLockName,
  };
  for (const std::string& name : leftovers) WriteFile(home.data + name, "cut short");
  for (const std::string& name : kept) {
    // One name has to be a folder. The others are written only where no file exists yet, so the
    // real database files made by Home stay intact.
    if (name == ".folder.ostrana-tmp-" + ended + "-0") MakeTree(home.data + name, {{"inside", ""}});
    else if (!Exists(home.data + name)) WriteFile(home.data + name, "mine");
  }

  RecordingReporter reporter;
  ScopedDefaultServices reporting(SystemServices().WithReporter(reporter));
  CSingleInstance instance;
  ASSERT_EQ(RunStartupChecks(instance, home.data), StartupCheck::Ready);
  EXPECT_TRUE(instance.DatabaseLock().Held());
  // Comparing the whole set finds a leftover that stayed as well as a file wrongly removed. The
  // lock file is among the kept names: it was there before the start and must not block it.
  EXPECT_EQ(home.DataNames(), kept);
  EXPECT_TRUE(reporter.messages.empty());
}

TEST(StartupChecks, AWriteKilledAtItsRenameLeavesATemporaryFileThatTheNextStartRemoves) {
  Home home;
  const std::string before = ReadFile(home.data + "00000000.dbp");
  // The kill ends the whole process, so the write happens in a child and the test itself survives.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    KilledAtRenameFileSystem killed;
    ScopedDefaultServices use(SystemServices().WithFiles(killed));
    JobList jobs;
    // One entry makes the new content differ from the fresh, empty job list, so a write that did
    // take effect would show in the last check.
    jobs.push_back(NewZeroRecord<JobListRecord>());
    WriteRecordFile(home.data + "00000000.dbp", jobs);
    // _exit keeps a child that survived from running the rest of the test a second time; its
    // normal end then fails the signal check below.
    _exit(0);  // not reached
  }
  int status = 0;
  // Until it is waited for, a killed child still occupies its process id. It has to be gone before
  // the start-up checks, which judge a temporary file by the id in its name.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  std::string temporary;
  // The number that ends the name is not assumed; the child's process id is enough to find the
  // file.
  for (const std::string& name : home.DataNames())
    if (name.rfind(".00000000.dbp.ostrana-tmp-" + std::to_string(child) + "-", 0) == 0) temporary = name;
  ASSERT_NE(temporary, "") << "the killed write left no temporary file";

  CSingleInstance instance;
  ASSERT_EQ(RunStartupChecks(instance, home.data), StartupCheck::Ready);
  EXPECT_FALSE(Exists(home.data + temporary));
  EXPECT_EQ(ReadFile(home.data + "00000000.dbp"), before);
}

TEST(StartupChecks, WithoutTheGuardOrTheDatabaseNothingIsSwept) {
  Home home;
  const std::string leftover = home.data + ".00000000.dbp.ostrana-tmp-" + testsupport::EndedProcessId() + "-0";
  WriteFile(leftover, "perhaps being written");

  // Another process of this program folder is running.
  CSingleInstance first;
  ASSERT_EQ(first.Acquire(home.data), CSingleInstance::Result::First);
  // A second object in the same process is enough to be refused; no other process is needed.
  CSingleInstance second;
  EXPECT_EQ(RunStartupChecks(second, home.data), StartupCheck::AlreadyRunning);
  EXPECT_FALSE(second.DatabaseLock().Held());
  EXPECT_TRUE(Exists(leftover));
  SweepDataFolder(second.DatabaseLock());  // not held: sweeps nothing either
  EXPECT_TRUE(Exists(leftover));
}

TEST(StartupChecks, EachFailureOfTheStartIsToldApart) {
  Home home;
  const std::string leftover = home.data + ".00000000.dbp.ostrana-tmp-" + testsupport::EndedProcessId() + "-0";
  WriteFile(leftover, "");
  {
    // No Data folder at all.
    TempDir empty;
    CSingleInstance instance;
    // Acquire alone reports a missing Data folder as Failed, but the start-up checks must call it
    // NoDatabase and not GuardFailed.
    EXPECT_EQ(RunStartupChecks(instance, empty / "Data/"), StartupCheck::NoDatabase);
  }
  {
    // A folder where the lock file belongs: the Data folder cannot hold the lock.
    MakeTree(home.data + kLockName, {{"inside", ""}});
    CSingleInstance instance;
    EXPECT_EQ(RunStartupChecks(instance, home.data), StartupCheck::GuardFailed);
    EXPECT_EQ(instance.Error().rfind("Cannot lock " + home.data + kLockName + ": ", 0), 0u) << instance.Error();
    EXPECT_TRUE(Exists(leftover));
    // The folder has to go before the next block, or the lock would fail there again and hide the
    // missing options file.
    ASSERT_EQ(testsupport::RunCommand("rm -r " + testsupport::ShellQuote(home.data + kLockName)), 0);
  }
  {
    // No options file.
    ASSERT_EQ(std::remove((home.data + "00000000.dbo").c_str()), 0);
    CSingleInstance instance;
    EXPECT_EQ(RunStartupChecks(instance, home.data), StartupCheck::NoDatabase);
    EXPECT_TRUE(Exists(leftover));
  }
}

TEST(StartupChecks, ALeftoverThatCannotBeRemovedIsReportedAndTheStartGoesOn) {
  Home home;
  const std::string leftover = home.data + ".00000000.dbp.ostrana-tmp-" + testsupport::EndedProcessId() + "-0";
  WriteFile(leftover, "");
  RecordingReporter reporter;
  RefusingUnlinkFileSystem refusing;
  // The reporter and the file system are declared earlier and so outlive this scope, which uses
  // both.
  ScopedDefaultServices use(SystemServices().WithReporter(reporter).WithFiles(refusing));
  CSingleInstance instance;
  EXPECT_EQ(RunStartupChecks(instance, home.data), StartupCheck::Ready);
  // One leftover gives exactly one message, with the full path and the system's error text, while
  // the result above is still Ready.
  EXPECT_EQ(reporter.messages,
            std::vector<std::string>{"Cannot remove the temporary file " + leftover + ": Read-only file system"});
  EXPECT_TRUE(Exists(leftover));
}
