// Copies prepared ahead and put in place later, and the group flush that makes their syncs cheap.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

#include "platform/fs/durable_group.h"
#include "platform/fs/file_system.h"
#include "platform/fs/prepared_file.h"
#include "support/test_tree.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Hidden temporaries left in `folder`.
size_t Leftovers(const std::string& folder) {
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string()[0] == '.') ++n;
  return n;
}

// Counts the flushes and can break the commit of one destination.
class CountingFileSystem : public ForwardingFileSystem {
 public:
  int flushes = 0;
  bool failFlush = false;
  bool flushReaches = true;
  bool FlushReachesTheDisk(const std::string&) override { return flushReaches; }
  std::string failCommitOf;
  int commitErr = EIO;

  bool SyncFileSystemAt(const std::string& path, int& err) override {
    ++flushes;
    if (failFlush) {
      err = EIO;
      return false;
    }
    return ForwardingFileSystem::SyncFileSystemAt(path, err);
  }
  bool CommitPreparedFile(PreparedFile& file, const std::string& destination, bool failIfExists,
                          int& err) override {
    if (destination == failCommitOf) {
      file.Discard();
      err = commitErr;
      return false;
    }
    return ForwardingFileSystem::CommitPreparedFile(file, destination, failIfExists, err);
  }
};

TEST(PreparedCopy, KeepsContentModeAndTimeAndLeavesNoTemporary) {
  TempDir dir;
  WriteFile(dir / "src", std::string(3 * 1024 * 1024 + 17, 'q'));
  ::chmod((dir / "src").c_str(), 0640);
  struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 123456789}};
  ::utimensat(AT_FDCWD, (dir / "src").c_str(), times, 0);
  fs::create_directory(dir / "out");
  WriteFile(dir / "out/copy", "old");

  FileSystem& system = SystemFileSystem();
  PreparedFile prepared;
  int err = 0;
  ASSERT_TRUE(system.PrepareCopy(dir / "src", dir / "out/copy", false, prepared, err)) << err;
  EXPECT_EQ(ReadFile(dir / "out/copy"), "old");  // nothing in place before the commit
  CDurableGroup group(system);
  group.Completed(prepared);
  ASSERT_TRUE(group.Commit(prepared, dir / "out/copy", false, err)) << err;
  ASSERT_TRUE(group.Finish(err)) << err;

  struct stat st {};
  ASSERT_EQ(::stat((dir / "out/copy").c_str(), &st), 0);
  EXPECT_EQ(ReadFile(dir / "out/copy"), ReadFile(dir / "src"));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(Leftovers(dir / "out"), 0u);
}

TEST(PreparedCopy, UnusedOrRefusedCopiesLeaveNothingBehind) {
  TempDir dir;
  WriteFile(dir / "src", "new");
  fs::create_directory(dir / "out");
  FileSystem& system = SystemFileSystem();
  int err = 0;
  {
    PreparedFile dropped;  // never committed: removed with the object
    ASSERT_TRUE(system.PrepareCopy(dir / "src", dir / "out/a", false, dropped, err));
    EXPECT_EQ(Leftovers(dir / "out"), 1u);
  }
  EXPECT_EQ(Leftovers(dir / "out"), 0u);

  // Something took the name between preparation and commit: a copy that must not replace fails.
  PreparedFile late;
  ASSERT_TRUE(system.PrepareCopy(dir / "src", dir / "out/b", true, late, err));
  WriteFile(dir / "out/b", "theirs");
  EXPECT_FALSE(system.CommitPreparedFile(late, dir / "out/b", true, err));
  EXPECT_EQ(err, EEXIST);
  EXPECT_EQ(ReadFile(dir / "out/b"), "theirs");
  EXPECT_EQ(Leftovers(dir / "out"), 0u);

  // Preparation refuses at once when the name is taken, and when the source cannot be read.
  PreparedFile refused;
  EXPECT_FALSE(system.PrepareCopy(dir / "src", dir / "out/b", true, refused, err));
  EXPECT_EQ(err, EEXIST);
  EXPECT_FALSE(system.PrepareCopy(dir / "missing", dir / "out/c", false, refused, err));
  EXPECT_EQ(err, ENOENT);
  EXPECT_TRUE(refused.Empty());
  EXPECT_EQ(Leftovers(dir / "out"), 0u);
}

// A source file, a destination folder and a group over a file system that counts its flushes.
struct DurableGroupTest : ::testing::Test {
  TempDir dir;
  CountingFileSystem counting;
  CDurableGroup group{counting};
  int err = 0;

  DurableGroupTest() {
    WriteFile(dir / "src", "data");
    fs::create_directory(dir / "out");
  }
  // A copy of the source prepared for out/`name`, completed in the group when asked.
  void Prepare(PreparedFile& file, const std::string& name, bool complete) {
    ASSERT_TRUE(counting.PrepareCopy(dir / "src", dir / ("out/" + name), false, file, err)) << err;
    if (complete) group.Completed(file);
  }
};

TEST_F(DurableGroupTest, OneFlushCoversEveryFileCompletedBeforeIt) {
  std::vector<PreparedFile> first(5);
  for (size_t i = 0; i < first.size(); ++i) Prepare(first[i], "f" + std::to_string(i), true);
  for (size_t i = 0; i < first.size(); ++i) ASSERT_TRUE(group.Commit(first[i], dir / ("out/f" + std::to_string(i)), false, err));
  EXPECT_EQ(counting.flushes, 1);

  // A file completed after that flush needs one of its own.
  PreparedFile later;
  Prepare(later, "g", true);
  ASSERT_TRUE(group.Commit(later, dir / "out/g", false, err));
  EXPECT_EQ(counting.flushes, 2);
  ASSERT_TRUE(group.Finish(err));
  EXPECT_EQ(counting.flushes, 3);  // the renames
  EXPECT_EQ(ReadFile(dir / "out/g"), "data");
}

TEST_F(DurableGroupTest, FilesNeverCompletedAreSyncedOnTheirOwnWithoutAFlushUntilTheEnd) {
  std::vector<PreparedFile> files(3);
  for (size_t i = 0; i < files.size(); ++i) Prepare(files[i], "s" + std::to_string(i), false);
  for (size_t i = 0; i < files.size(); ++i)
    ASSERT_TRUE(group.Commit(files[i], dir / ("out/s" + std::to_string(i)), false, err)) << err;
  EXPECT_EQ(counting.flushes, 0);
  EXPECT_EQ(ReadFile(dir / "out/s2"), "data");

  // The flush at the end names the folder when it fails.
  counting.failFlush = true;
  std::string folder;
  EXPECT_FALSE(group.Finish(err, &folder));
  EXPECT_EQ(err, EIO);
  EXPECT_EQ(folder, dir / "out");
  EXPECT_EQ(Leftovers(dir / "out"), 0u);
}

TEST_F(DurableGroupTest, AFailedFlushStillCommitsAndAFailedCommitIsReported) {
  WriteFile(dir / "out/b", "previous");
  counting.failFlush = true;
  counting.failCommitOf = dir / "out/b";
  counting.commitErr = ENOSPC;

  PreparedFile a, b;
  Prepare(a, "a", true);
  Prepare(b, "b", true);
  EXPECT_TRUE(group.Commit(a, dir / "out/a", false, err));  // its own sync made it durable
  EXPECT_FALSE(group.Commit(b, dir / "out/b", false, err));
  EXPECT_EQ(err, ENOSPC);
  EXPECT_EQ(ReadFile(dir / "out/a"), "data");
  EXPECT_EQ(ReadFile(dir / "out/b"), "previous");
  EXPECT_FALSE(group.Finish(err));
  EXPECT_EQ(err, EIO);
  EXPECT_EQ(Leftovers(dir / "out"), 0u);
}

// A job that flushes during its run reports at the end the first failure, even when the flushes
// after it succeed.
TEST_F(DurableGroupTest, TheFirstFailedFlushIsReportedUntilTheEnd) {
  fs::create_directory(dir / "out/later");
  PreparedFile a, b;
  Prepare(a, "a", true);
  ASSERT_TRUE(group.Commit(a, dir / "out/a", false, err)) << err;
  counting.failFlush = true;
  std::string folder;
  EXPECT_FALSE(group.Finish(err, &folder));
  counting.failFlush = false;
  Prepare(b, "b", true);
  ASSERT_TRUE(group.Commit(b, dir / "out/later/b", false, err)) << err;
  for (bool finish : {false, true}) {
    SCOPED_TRACE(finish ? "Finish" : "FlushCommitted");
    err = 0;
    folder.clear();
    EXPECT_FALSE(finish ? group.Finish(err, &folder) : group.FlushCommitted(err, &folder));
    EXPECT_EQ(err, EIO);
    EXPECT_EQ(folder, dir / "out");
  }
  EXPECT_EQ(ReadFile(dir / "out/later/b"), "data");
}

}  // namespace

TEST_F(DurableGroupTest, WhereAFlushMayNotReachTheDiskEveryFileIsSyncedOnItsOwn) {
  counting.flushReaches = false;
  std::vector<PreparedFile> files(4);
  for (size_t i = 0; i < files.size(); ++i) Prepare(files[i], "n" + std::to_string(i), true);
  for (size_t i = 0; i < files.size(); ++i)
    ASSERT_TRUE(group.Commit(files[i], dir / ("out/n" + std::to_string(i)), false, err)) << err;
  EXPECT_EQ(counting.flushes, 0);
  EXPECT_EQ(ReadFile(dir / "out/n3"), "data");
  ASSERT_TRUE(group.Finish(err));
  EXPECT_EQ(counting.flushes, 1);  // the renames, still
}

TEST(FlushReachesTheDisk, NotForFileSystemsWithoutAJournalOnADisk) {
  for (const char* path : {"/proc", "/dev/shm", "/sys"}) EXPECT_FALSE(SystemFileSystem().FlushReachesTheDisk(path)) << path;
  EXPECT_FALSE(SystemFileSystem().FlushReachesTheDisk("/no/such/place"));
}

// A commit that can be taken back until it is confirmed: the file it replaced is kept meanwhile,
// and nothing of either is left behind afterwards.
TEST_F(DurableGroupTest, AnUndoableCommitIsTakenBackOrConfirmed) {
  struct Case {
    const char* name;
    bool existed;      // a file was at the destination
    bool failIfExists;
    bool undo;
    const char* after;  // the destination's content afterwards; nullptr: nothing there
  };
  const Case cases[] = {
      {"new, taken back", false, false, true, nullptr},
      {"new, confirmed", false, false, false, "data"},
      {"new without replacing, taken back", false, true, true, nullptr},
      {"replacing, taken back", true, false, true, "the user's"},
      {"replacing, confirmed", true, false, false, "data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string destination = dir / "out/target";
    fs::remove(destination);
    if (c.existed) WriteFile(destination, "the user's");
    PreparedFile file;
    Prepare(file, "target", true);
    ASSERT_TRUE(group.CommitUndoably(file, destination, c.failIfExists, err)) << err;
    EXPECT_EQ(ReadFile(destination), "data");  // in place before it is confirmed
    ASSERT_TRUE(file.CanUndoCommit());
    if (c.undo) ASSERT_TRUE(file.UndoCommit(err)) << err;
    else file.ConfirmCommit();
    EXPECT_FALSE(file.CanUndoCommit());
    if (c.after) EXPECT_EQ(ReadFile(destination), c.after);
    else EXPECT_FALSE(fs::exists(destination));
    EXPECT_EQ(Leftovers(dir / "out"), 0u);
  }
}

TEST_F(DurableGroupTest, AnUndoableCommitNeverReplacesAFolderNorWhatAppearedWithoutReplacing) {
  fs::create_directories(dir / "out/folder/inside");
  PreparedFile file;
  Prepare(file, "folder", true);
  EXPECT_FALSE(group.CommitUndoably(file, dir / "out/folder", false, err));
  EXPECT_EQ(err, EISDIR);
  EXPECT_TRUE(fs::is_directory(dir / "out/folder/inside"));

  WriteFile(dir / "out/taken", "appeared meanwhile");
  PreparedFile late;
  Prepare(late, "taken", true);
  EXPECT_FALSE(group.CommitUndoably(late, dir / "out/taken", true, err));
  EXPECT_EQ(err, EEXIST);
  EXPECT_EQ(ReadFile(dir / "out/taken"), "appeared meanwhile");
  EXPECT_EQ(Leftovers(dir / "out"), 0u);
}

// One flush per batch makes the batch's names durable and covers the data of the files completed
// before it; where the flush fails, the folders are synced instead, and only their failure counts.
TEST_F(DurableGroupTest, FlushCommittedMakesABatchDurableWithOneFlush) {
  std::vector<PreparedFile> batch(3), next(3);
  for (size_t i = 0; i < batch.size(); ++i) Prepare(batch[i], "b" + std::to_string(i), true);
  for (size_t i = 0; i < batch.size(); ++i)
    ASSERT_TRUE(group.CommitUndoably(batch[i], dir / ("out/b" + std::to_string(i)), true, err)) << err;
  EXPECT_EQ(counting.flushes, 1);  // the data of the batch
  for (size_t i = 0; i < next.size(); ++i) Prepare(next[i], "n" + std::to_string(i), true);
  ASSERT_TRUE(group.FlushCommitted(err)) << err;
  EXPECT_EQ(counting.flushes, 2);
  // The flush for the names covered the data of the next batch, complete before it.
  for (size_t i = 0; i < next.size(); ++i)
    ASSERT_TRUE(group.CommitUndoably(next[i], dir / ("out/n" + std::to_string(i)), true, err)) << err;
  EXPECT_EQ(counting.flushes, 2);
  ASSERT_TRUE(group.FlushCommitted(err)) << err;
  EXPECT_EQ(counting.flushes, 3);
  ASSERT_TRUE(group.FlushCommitted(err)) << err;  // nothing committed since: no flush
  EXPECT_EQ(counting.flushes, 3);

  counting.failFlush = true;
  PreparedFile last;
  Prepare(last, "last", true);
  ASSERT_TRUE(group.CommitUndoably(last, dir / "out/last", true, err)) << err;
  EXPECT_TRUE(group.FlushCommitted(err)) << err;  // the folder's own sync stands in
  std::string folder;
  PreparedFile gone;
  fs::create_directory(dir / "out/sub");
  ASSERT_TRUE(counting.PrepareCopy(dir / "src", dir / "out/sub/x", false, gone, err)) << err;
  group.Completed(gone);
  ASSERT_TRUE(group.CommitUndoably(gone, dir / "out/sub/x", true, err)) << err;
  fs::rename(dir / "out/sub", dir / "out/moved");  // a folder gone since holds nothing to sync
  EXPECT_TRUE(group.FlushCommitted(err, &folder)) << err;
  EXPECT_EQ(ReadFile(dir / "out/last"), "data");
}
