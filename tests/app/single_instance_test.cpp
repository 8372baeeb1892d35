// The single-instance guard on real lock files in real Data folders.
#include "app/dispatch/single_instance.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_tree.h"

using testsupport::Exists;
using testsupport::MakeTree;
using testsupport::ShellQuote;
using testsupport::TempDir;
using testsupport::WriteFile;

// Takes the guard with CSingleInstance::Acquire in temporary program folders and compares its
// result, First, AlreadyRunning or Failed, with what is on the disk. The guard is a lock file in
// the Data folder, so two folders do not hinder each other, and DatabaseLock() is expected to be
// held after First but not after a refusal or failure. Failures are provoked by what stands at the
// lock file's path, by a missing folder and by a read-only mount.
TEST(SingleInstance, TheGuardOfAProgramFolderIsALockFileInItsDataFolder) {
  TempDir dir;
  MakeTree(dir / "one/Data", {{"00000000.dbo", ""}});
  MakeTree(dir / "two/Data", {{"00000000.dbo", ""}});
  const std::string lockFile = dir / "one/Data/{50760E6F-85AA-4943-8B07-12D11C891E25}.lock";

  auto first = std::make_unique<CSingleInstance>();
  ASSERT_EQ(first->Acquire(dir / "one/Data/"), CSingleInstance::Result::First) << first->Error();
  EXPECT_TRUE(first->DatabaseLock().Held());
  EXPECT_EQ(first->DatabaseLock().DataFolder(), dir / "one/Data/");
  struct stat st {};
  // lstat does not follow links, so a symlink at this path would not pass as a regular file.
  ASSERT_EQ(lstat(lockFile.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The same folder, also named without its trailing "/", is refused; another process is too.
  CSingleInstance second;
  EXPECT_EQ(second.Acquire(dir / "one/Data"), CSingleInstance::Result::AlreadyRunning);
  EXPECT_FALSE(second.DatabaseLock().Held());
  // flock -n gives up at once with a non-zero status when the lock is taken; "true" runs only if
  // it gets the lock.
  EXPECT_NE(testsupport::RunCommand("flock -n " + ShellQuote(lockFile) + " true"), 0);
  // Another program folder has a guard of its own.
  CSingleInstance other;
  EXPECT_EQ(other.Acquire(dir / "two/Data/"), CSingleInstance::Result::First);

  // Given up, the lock file stays, and the next one takes the guard.
  first.reset();
  EXPECT_TRUE(Exists(lockFile));
  EXPECT_EQ(second.Acquire(dir / "one/Data/"), CSingleInstance::Result::First);
}

TEST(SingleInstance, ADataFolderThatCannotHoldTheLockFileFails) {
  TempDir dir;
  const std::string name = "{50760E6F-85AA-4943-8B07-12D11C891E25}.lock";
  MakeTree(dir / "link/Data", {{"elsewhere", ""}});
  // The link points to an existing ordinary file, so opening through it would work: the failure
  // expected below shows that a link itself is refused.
  ASSERT_EQ(symlink((dir / "link/Data/elsewhere").c_str(), (dir / "link/Data/" + name).c_str()), 0);
  MakeTree(dir / "folder/Data/" + name, {{".keep", ""}});
  struct Case { std::string data; };
  const Case cases[] = {{dir / "link/Data/"}, {dir / "folder/Data/"}, {dir / "missing/Data/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    CSingleInstance guard;
    EXPECT_EQ(guard.Acquire(c.data), CSingleInstance::Result::Failed);
    // rfind with position 0 tests for a prefix. The reason after the colon differs between the
    // cases, so it is left open.
    EXPECT_EQ(guard.Error().rfind("Cannot lock " + c.data + name + ": ", 0), 0u) << guard.Error();
    EXPECT_FALSE(guard.DatabaseLock().Held());
  }
}

TEST(SingleInstance, AReadOnlyDataFolderFails) {
  TempDir dir;
  MakeTree(dir / "home/Data", {{"00000000.dbo", ""}});
  const std::string data = dir / "home/Data";
  if (testsupport::RunCommand("mount --bind " + ShellQuote(data) + " " + ShellQuote(data) + " && mount -o remount,bind,ro " +
                              ShellQuote(data)) != 0) {
    // The first mount may have worked and only the remount failed, so the bind mount is undone
    // before skipping.
    testsupport::RunCommand("umount " + ShellQuote(data));
    GTEST_SKIP() << "mounting is not permitted here";
  }
  CSingleInstance guard;
  EXPECT_EQ(guard.Acquire(data + "/"), CSingleInstance::Result::Failed);
  EXPECT_NE(guard.Error().find(": Read-only file system"), std::string::npos) << guard.Error();
  // A mount outlives the process that made it. The checks above are EXPECT, not ASSERT, so a
  // failed one still reaches this unmount.
  EXPECT_EQ(testsupport::RunCommand("umount " + ShellQuote(data)), 0);
}
