// Path tests, folder creation, forced deletes and copies, and emptying folders, on real folders
// with faults injected through the file-system seam.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/file_system.h"
#include "platform/fs/file_utilities.h"
#include "support/test_tree.h"

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Each test builds its own temporary tree, calls one of the utilities on it, and checks the
// result, the error number and what is then on disk. The three file-system classes sit between the
// utility and the real disk: they override a few calls, refuse some of them, and hand the rest on
// to ForwardingFileSystem. They are passed as the last argument, and their counters and records
// are read after the call to show how often, and in what state, the disk was asked. Table tests
// name the current row through SCOPED_TRACE, so a failed check tells which case it belongs to.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  // lstat describes a link itself, not its target. A failure marks the test failed but does not
  // stop it, and the zeroed st then yields mode 0.
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Cuts at the last slash, so "/t/locked/victim.txt" gives "/t/locked". With a trailing slash only
// that slash would go, and without any slash the path comes back whole, so callers pass a full
// path that ends in a name.
std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Refuses unlink and rmdir in a folder without the owner's write permission, as the kernel does
// for every user but root, so the tests see the same faults whoever runs them.
class FolderPermissionFileSystem : public ForwardingFileSystem {
 public:
  // The parent's mode decides, not the file's, as removing a name changes the folder that holds
  // it. On refusal the && stops before the real unlink, and err keeps the EACCES set by Writable.
  bool Unlink(const std::string& path, int& err) override {
    return Writable(FolderOf(path), err) && ForwardingFileSystem::Unlink(path, err);
  }
  // Again the parent is checked, so a folder that is itself 0555 can still be removed from a
  // writable parent once it is empty.
  bool RemoveFolder(const std::string& path, int& err) override {
    return Writable(FolderOf(path), err) && ForwardingFileSystem::RemoveFolder(path, err);
  }
  std::vector<std::string> cleared;
  bool ClearReadOnly(const std::string& path, int& err) override {
    // Recorded before the real call, so a path is listed even when clearing it fails.
    cleared.push_back(path);
    return ForwardingFileSystem::ClearReadOnly(path, err);
  }

 private:
  static bool Writable(const std::string& folder, int& err) {
    struct stat st {};
    // Only the owner's write bit counts: 0555 is refused, 0755 passes. If stat fails, the folder
    // passes as writable, and the real call then reports its own error.
    if (stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) {
      err = EACCES;
      return false;
    }
    return true;
  }
};

// Fails the first `failures` removals (unlink or rmdir) of one path with `err`.
class FailingRemoveFileSystem : public ForwardingFileSystem {
 public:
  FailingRemoveFileSystem(std::string path, int err, int failures)
      : m_path(std::move(path)), m_err(err), m_failures(failures) {}
  int calls = 0;
  // The mode of the parent folder at the moment of the latest counted removal. It catches a
  // permission that is lifted only for the retry and put back before the utility returns, which a
  // look at the folder afterwards could not show.
  mode_t folderModeAtLastCall = 0;

  bool Unlink(const std::string& path, int& err) override {
    return Remove(path, err, [&](int& e) { return ForwardingFileSystem::Unlink(path, e); });
  }
  bool RemoveFolder(const std::string& path, int& err) override {
    return Remove(path, err, [&](int& e) { return ForwardingFileSystem::RemoveFolder(path, e); });
  }

 private:
  // Shared by both overrides; `real` is the forwarding call to make once no fault is due.
  template <typename Real>
  bool Remove(const std::string& path, int& err, Real real) {
    // The comparison is by exact text, so a removal of some other path goes straight through and
    // is not counted.
    if (path != m_path) return real(err);
    ++calls;
    folderModeAtLastCall = ModeOf(FolderOf(path));
    // With m_failures 1, call 1 fails and call 2 reaches the disk; with 2, a single retry fails as
    // well. The path stays on disk until a call gets past this check.
    if (calls <= m_failures) {
      err = m_err;
      return false;
    }
    return real(err);
  }
  std::string m_path;
  int m_err;
  int m_failures;
};

// Fails the first `failures` copies with `err` and counts them.
class FailingCopyFileSystem : public ForwardingFileSystem {
 public:
  FailingCopyFileSystem(int err, int failures) : m_err(err), m_failures(failures) {}
  int calls = 0;
  bool CopyFile(const std::string& source, const std::string& destination, bool failIfExists, int& err) override {
    // The count goes up before the comparison, so refused copies are included in `calls`.
    if (++calls <= m_failures) {
      err = m_err;
      return false;
    }
    return ForwardingFileSystem::CopyFile(source, destination, failIfExists, err);
  }

 private:
  int m_err;
  int m_failures;
};

}  // namespace

TEST(PathTests, TellFilesFoldersAndLinksApart) {
  TempDir dir;
  WriteFile(dir / "file.txt", "x");
  WriteFile(dir / "sub/inner.doc", "y");
  ASSERT_EQ(symlink((dir / "file.txt").c_str(), (dir / "link-to-file").c_str()), 0);
  ASSERT_EQ(symlink((dir / "sub").c_str(), (dir / "link-to-folder").c_str()), 0);
  ASSERT_EQ(symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

  struct Case { std::string path; bool exists, folder, file; };
  // Links are judged by what they lead to, so a dangling one does not exist. A file here is
  // whatever exists and is not a folder, which is why the FIFO counts as one. A trailing slash is
  // accepted after a folder but makes a plain file's path invalid.
  const Case cases[] = {
      {dir / "file.txt", true, false, true},
      {dir / "sub", true, true, false},
      {dir / "sub/", true, true, false},
      {dir / "file.txt/", false, false, false},
      {dir / "link-to-file", true, false, true},
      {dir / "link-to-folder", true, true, false},
      {dir / "dangling", false, false, false},
      {dir / "missing", false, false, false},
      {dir / "fifo", true, false, true},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(PathExists(c.path), c.exists);
    EXPECT_EQ(IsFolder(c.path), c.folder);
    EXPECT_EQ(IsFile(c.path), c.file);
  }
}

TEST(PathTests, AnyFileMatchesNamesAndPatterns) {
  TempDir dir;
  WriteFile(dir / "a.txt", "x");
  // The brackets must be taken literally: read as a character set, "photo [1].jpg" would look for
  // "photo 1.jpg" and miss this file.
  WriteFile(dir / "photo [1].jpg", "x");
  WriteFile(dir / "sub/deep.doc", "y");
  ASSERT_EQ(mkfifo((dir / "pipe.fifo").c_str(), 0600), 0);
  struct Case { std::string pattern; bool matches; };
  const Case cases[] = {
      {dir / "a.txt", true},
      {dir / "*.txt", true},
      {dir / "?.txt", true},
      {dir / "*.doc", false},          // only the folder itself is searched
      {dir / "*.*", true},
      {dir / "sub", true},             // folders count
      {dir / "su?", true},
      {dir / "photo [1].jpg", true},
      {dir / "b.txt", false},
      {dir / "sub/", false},           // no name to look for
      {dir / "missing/*.*", false},
      {dir / "pipe.fifo", false},      // sockets, FIFOs and devices are never found
      {dir / "*.fifo", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(AnyFileMatches(c.pattern), c.matches);
  }
}

TEST(CreateFolderPath, CreatesMissingFoldersOfAbsolutePathsOnly) {
  TempDir dir;
  WriteFile(dir / "Top/keep", "");
  WriteFile(dir / "plain-file", "");
  struct Case { std::string path; bool result; std::string mustExist; int err; };
  // The result is true only when the call itself makes the last folder, so one that is already
  // there gives false with EEXIST. mustExist is checked whatever the result, because a false row
  // can still leave folders behind.
  const Case cases[] = {
      {"Backup/Sub", false, "", EINVAL},
      {"", false, "", EINVAL},
      {"/", false, "/", EEXIST},
      {dir.path(), false, dir.path(), EEXIST},
      {dir / "Top/Mid/Low", true, dir / "Top/Mid/Low", 0},
      {dir / "New/One/", false, dir / "New/One", EEXIST},  // made on the way, then found to exist
      {dir / "plain-file/x", false, "", ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int err = 0;
    EXPECT_EQ(CreateFolderPath(c.path, err), c.result);
    if (!c.result) {
      EXPECT_EQ(err, c.err);
    }
    if (!c.mustExist.empty()) {
      EXPECT_TRUE(IsFolder(c.mustExist));
    }
  }
  EXPECT_FALSE(Exists(FolderOf(dir.path()) + "/Backup")) << "a relative path creates nothing";
}

TEST(MakeMissingFolder, MakesTheFolderAndItsMissingParentsOrSaysWhatTakesThePlace) {
  TempDir dir;
  WriteFile(dir / "Top/keep", "");
  WriteFile(dir / "plain-file", "");
  struct Case { std::string path; bool result; int err; };
  // Unlike CreateFolderPath, an existing folder is a success here: "Top" gives true, where the
  // other function reports EEXIST. EEXIST is left for a name taken by something that is not a
  // folder.
  const Case cases[] = {
      {dir / "Top/New", true, 0},
      {dir / "Top/Mid/Low", true, 0},  // its parent is made too
      {dir / "Top", true, 0},          // made meanwhile by someone else: there all the same
      {dir / "plain-file", false, EEXIST},
      {dir / "plain-file/x", false, ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int err = 0;
    EXPECT_EQ(MakeMissingFolder(c.path, err), c.result);
    if (c.result) {
      EXPECT_TRUE(IsFolder(c.path));
    } else {
      EXPECT_EQ(err, c.err);
    }
  }
}

TEST(DeleteFileForced, RetriesOnceOnlyWhenAccessIsDenied) {
  // `calls` is the expected number of removal attempts, and `cleared` tells whether a surviving
  // file has its owner's write bit afterwards.
  struct Case { int err; int failures; bool result; int calls; bool cleared; };
  const Case cases[] = {
      {EACCES, 1, true, 2, true},
      {EPERM, 1, true, 2, true},
      {EACCES, 2, false, 2, true},   // exactly one retry
      {EIO, 1, false, 1, false},     // other failures are not retried
      {ENOENT, 1, false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(SystemErrorText(c.err)) + " x" + std::to_string(c.failures));
    TempDir dir;
    std::string path = dir / "victim.txt";
    WriteFile(path, "data");
    // Mode 0444 does not itself prevent an unlink; it is set so that clearing the read-only state
    // shows up as a changed write bit.
    chmod(path.c_str(), 0444);
    FailingRemoveFileSystem fs(path, c.err, c.failures);
    int err = 0;
    EXPECT_EQ(DeleteFileForced(path, err, fs), c.result);
    EXPECT_EQ(fs.calls, c.calls);
    EXPECT_EQ(Exists(path), !c.result);
    if (!c.result) {
      EXPECT_EQ(err, c.err);
      // The mode can be read only when the file survived. For EACCES with 2 failures, attempt 1
      // fails, the file is made writable, attempt 2 fails, and the write bit stays set; for EIO
      // there is one attempt and the mode is still 0444.
      EXPECT_EQ((ModeOf(path) & S_IWUSR) != 0, c.cleared) << "read-only cleared before the retry";
    }
  }
}

TEST(DeleteFileForced, LiftsReadOnlyFolderForTheRetryAndRestoresIt) {
  TempDir dir;
  std::string folder = dir / "locked";
  std::string path = folder + "/victim.txt";
  WriteFile(path, "data");
  chmod(folder.c_str(), 0555);
  // The refusal is injected because root could unlink in a 0555 folder at the first attempt, and
  // the retry would then never be exercised.
  FailingRemoveFileSystem fs(path, EACCES, 1);
  EXPECT_TRUE(DeleteFileForced(path, fs));
  EXPECT_FALSE(Exists(path));
  EXPECT_NE(fs.folderModeAtLastCall & S_IWUSR, 0u) << "the folder was writable for the retry";
  EXPECT_EQ(ModeOf(folder), 0555u) << "and read-only again afterwards";
}

TEST(DeleteFileForced, RemovesALinkAndLeavesItsTargetAlone) {
  TempDir dir;
  WriteFile(dir / "outside/precious", "data");
  chmod((dir / "outside/precious").c_str(), 0444);
  std::string link = dir / "tree/link";
  WriteFile(dir / "tree/other", "");
  ASSERT_EQ(symlink((dir / "outside/precious").c_str(), link.c_str()), 0);
  // The first refusal forces the path that clears read-only before retrying. chmod follows links,
  // so a careless clearing through the link would change the 0444 of the file outside.
  FailingRemoveFileSystem fs(link, EACCES, 1);
  EXPECT_TRUE(DeleteFileForced(link, fs));
  EXPECT_FALSE(Exists(link));
  EXPECT_EQ(ReadFile(dir / "outside/precious"), "data");
  EXPECT_EQ(ModeOf(dir / "outside/precious"), 0444u) << "the target's read-only attribute is not touched";
}

TEST(RemoveFolderForced, RemovesEmptyFolderAfterAccessDenied) {
  TempDir dir;
  std::string folder = dir / "empty";
  ASSERT_TRUE(CreateFolderPath(folder));
  FailingRemoveFileSystem fs(folder, EACCES, 1);
  EXPECT_TRUE(RemoveFolderForced(folder, fs));
  EXPECT_EQ(fs.calls, 2);
  EXPECT_FALSE(Exists(folder));

  WriteFile(dir / "full/file", "x");
  int err = 0;
  // The injected fault is tied to the "empty" folder, so this removal reaches the real rmdir,
  // whose ENOTEMPTY must come back unchanged.
  EXPECT_FALSE(RemoveFolderForced(dir / "full", err, fs));
  EXPECT_EQ(err, ENOTEMPTY);
}

TEST(CopyFileForced, KeepsContentModeAndTime) {
  TempDir dir;
  std::string source = dir / "source.bin";
  // The extra 17 bytes make the size odd, 3145745, so chunks of an even size end in a short last
  // one.
  WriteFile(source, std::string(3 * 1024 * 1024 + 17, 'q'));  // more than one copy chunk
  chmod(source.c_str(), 0640);
  // UTIME_OMIT leaves the access time as it is. The nanosecond part uses all nine digits, so a
  // copy that kept only whole seconds or microseconds would be noticed. The times are set after
  // the content is written, since writing would move the modification time again.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1084800000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

  std::string destination = dir / "copy.bin";
  ASSERT_TRUE(CopyFileForced(source, destination, true));
  EXPECT_EQ(ReadFile(destination), ReadFile(source));
  struct stat st {};
  ASSERT_EQ(stat(destination.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1084800000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
}

TEST(CopyFileForced, FailIfExistsLeavesTheDestinationAlone) {
  TempDir dir;
  WriteFile(dir / "new", "new content");
  WriteFile(dir / "old", "old content");
  int err = 0;
  EXPECT_FALSE(CopyFileForced(dir / "new", dir / "old", true, err));
  EXPECT_EQ(err, EEXIST);
  EXPECT_EQ(ReadFile(dir / "old"), "old content");
  EXPECT_TRUE(CopyFileForced(dir / "new", dir / "old", false));
  EXPECT_EQ(ReadFile(dir / "old"), "new content");
  // No temporary file is left beside the destination either way.
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(ListFolderEntries(dir.path(), "", entries, err));
  EXPECT_EQ(entries.size(), 2u);
}

TEST(CopyFileForced, RetriesOnlyWhenTheDestinationIsReadOnly) {
  struct Case { bool destinationReadOnly; bool result; int calls; };
  // Both rows get the same EACCES on the first copy. With a read-only target there is something to
  // clear, so a second copy runs and succeeds; with a writable one a retry would change nothing,
  // so the error stands after one call and the old content remains.
  const Case cases[] = {{true, true, 2}, {false, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destinationReadOnly ? "read-only destination" : "writable destination");
    TempDir dir;
    WriteFile(dir / "source", "fresh");
    WriteFile(dir / "target", "stale");
    if (c.destinationReadOnly) chmod((dir / "target").c_str(), 0444);
    FailingCopyFileSystem fs(EACCES, 1);
    EXPECT_EQ(CopyFileForced(dir / "source", dir / "target", false, fs), c.result);
    EXPECT_EQ(fs.calls, c.calls);
    EXPECT_EQ(ReadFile(dir / "target"), c.result ? "fresh" : "stale");
  }
}

TEST(EmptyFolder, EmptiesReadOnlyFilesAndFoldersAndKeepsTheFolder) {
  TempDir dir;
  std::string root = dir / "backup";
  testsupport::MakeTree(root, {{"a.txt", "1"}, {".hidden", "2"}, {"sub/b.txt", "3"},
                               {"sub/deeper/c.txt", "4"}, {"ro/d.txt", "5"}});
  testsupport::MakeTree(dir / "outside", {{"keep.txt", "precious"}});
  chmod((root + "/a.txt").c_str(), 0444);
  chmod((root + "/ro/d.txt").c_str(), 0444);
  // The read-only folders are locked only after their files are made, as a user other than root
  // could not add files to them later. The root stays writable, so the links below can still be
  // created in it.
  chmod((root + "/ro").c_str(), 0555);
  // c.txt keeps its own write permission, so here it is the folder's mode alone that blocks the
  // delete.
  chmod((root + "/sub/deeper").c_str(), 0555);
  ASSERT_EQ(symlink((dir / "outside").c_str(), (root + "/link-to-folder").c_str()), 0);
  ASSERT_EQ(symlink((dir / "outside/keep.txt").c_str(), (root + "/link-to-file").c_str()), 0);

  // This refuses the unlinks inside "ro" and "sub/deeper" until those folders are made writable,
  // even when root runs the test.
  FolderPermissionFileSystem fs;
  EXPECT_TRUE(EmptyFolder(root, fs));
  EXPECT_TRUE(IsFolder(root, fs));
  std::vector<FolderEntry> left;
  int err = 0;
  ASSERT_TRUE(ListFolderEntries(root, "", left, err, fs));
  EXPECT_TRUE(left.empty()) << left.size() << " entries left";
  EXPECT_EQ(ReadFile(dir / "outside/keep.txt"), "precious") << "links are removed, never followed";
  EXPECT_FALSE(fs.cleared.empty());
}

TEST(EmptyFolder, FalseForAFolderThatCannotBeSearched) {
  TempDir dir;
  // False separates a folder that could not be read from one that had nothing in it, which gives
  // true below.
  EXPECT_FALSE(EmptyFolder(dir / "missing"));
  EXPECT_TRUE(EmptyFolder(dir.path())) << "an empty folder can be searched";
}
