// Attributes read through the real file system, and the archive attribute kept in the extended
// attribute user.ostrana.archived (checked with the attr tools where they are installed).
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

#include "platform/fs/file_system.h"
#include "support/test_tree.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// A failed look-up is recorded with its path and error text, but the test goes on with default
// attributes, because a function that returns a value cannot use ASSERT.
FileAttributes Read(const std::string& path, FileSystem& fs = SystemFileSystem()) {
  FileAttributes attributes;
  int err = 0;
  EXPECT_TRUE(fs.ReadAttributes(path, attributes, err)) << path << ": " << SystemErrorText(err);
  return attributes;
}

bool HasArchive(const std::string& path, FileSystem& fs = SystemFileSystem()) { return Read(path, fs).archive; }

// ASSERT leaves only this helper, not the test that called it, so a failed clear is usually
// followed by failures in the checks after it.
void Clear(const std::string& path, FileSystem& fs = SystemFileSystem()) {
  int err = 0;
  ASSERT_TRUE(fs.ClearArchive(path, err)) << path << ": " << SystemErrorText(err);
}

// Tries a real write, since support depends on the file system under the temporary folder. The
// probe file is removed again because some tests count the entries of the same folder.
bool UserXattrsWork(const std::string& folder) {
  std::string probe = folder + "/.xattr-probe";
  WriteFile(probe, "");
  bool works = setxattr(probe.c_str(), "user.ostrana.probe", "1", 1, 0) == 0;
  unlink(probe.c_str());
  return works;
}

// A file system that refuses user extended attributes, as FAT or some network shares do.
class RefusingXattrs : public ExtendedAttributes {
 public:
  // Counts attempts, so a test can tell a clear that tried to write and was refused from one that
  // did not try.
  int sets = 0;
  bool Get(const std::string&, const char*, std::string&, int& err) override {
    err = ENOTSUP;
    return false;
  }
  bool Set(const std::string&, const char*, const std::string&, int& err) override {
    ++sets;
    err = ENOTSUP;
    return false;
  }
};

// Passes reads to the system but fails every write with `err`.
class FailingSetXattrs : public ExtendedAttributes {
 public:
  // The error is kept in a member because the err parameter of Set is only the place to report it.
  explicit FailingSetXattrs(int err) : m_err(err) {}
  bool Get(const std::string& path, const char* name, std::string& value, int& err) override {
    return SystemExtendedAttributes().Get(path, name, value, err);
  }
  bool Set(const std::string&, const char*, const std::string&, int& err) override {
    err = m_err;
    return false;
  }

 private:
  int m_err;
};

}  // namespace

TEST(FileAttributes, ReadOnceFromTheFileSystem) {
  TempDir dir;
  WriteFile(dir / "file.txt", "12345");
  WriteFile(dir / "ro.txt", "x");
  chmod((dir / "ro.txt").c_str(), 0444);
  WriteFile(dir / ".hidden", "");
  WriteFile(dir / "sub/inner", "");
  symlink((dir / "file.txt").c_str(), (dir / "link-to-file").c_str());
  symlink((dir / "sub").c_str(), (dir / "link-to-folder").c_str());
  // Opening a FIFO for reading normally waits for a writer, so a look-up that opened the file
  // would hang on this one.
  mkfifo((dir / "fifo").c_str(), 0600);

  struct stat st {};
  ASSERT_EQ(stat((dir / "file.txt").c_str(), &st), 0);
  FileAttributes file = Read(dir / "file.txt");
  EXPECT_FALSE(file.isFolder);
  EXPECT_FALSE(file.isLink);
  EXPECT_FALSE(file.readOnly);
  EXPECT_FALSE(file.hidden);
  EXPECT_FALSE(file.system);
  EXPECT_TRUE(file.IsRegularFile());
  EXPECT_EQ(file.size, 5u);
  // Seconds are widened to 64 bits before the multiplication; 1700000000 s and 5 ns give
  // 1700000000000000005.
  EXPECT_EQ(file.mtimeNs, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
  EXPECT_EQ(file.mode, st.st_mode);
  EXPECT_EQ(file.inode, st.st_ino);
  EXPECT_EQ(file.dev, st.st_dev);

  EXPECT_TRUE(Read(dir / "ro.txt").readOnly);
  EXPECT_TRUE(Read(dir / ".hidden").hidden);

  FileAttributes folder = Read(dir / "sub");
  EXPECT_TRUE(folder.isFolder);
  EXPECT_TRUE(folder.IsWalkableFolder());
  EXPECT_FALSE(folder.archive);
  EXPECT_FALSE(folder.system);

  // Size and inode must be those of file.txt; the link's own size would be the length of the path
  // it holds, and its inode another number.
  FileAttributes linkToFile = Read(dir / "link-to-file");
  EXPECT_TRUE(linkToFile.isLink);
  EXPECT_TRUE(linkToFile.IsRegularFile()) << "a link to a file is read through";
  EXPECT_EQ(linkToFile.size, 5u);
  EXPECT_EQ(linkToFile.inode, st.st_ino);

  FileAttributes linkToFolder = Read(dir / "link-to-folder");
  EXPECT_TRUE(linkToFolder.isFolder);
  EXPECT_TRUE(linkToFolder.isLink);
  EXPECT_FALSE(linkToFolder.IsWalkableFolder()) << "a link to a folder is never descended";

  FileAttributes fifo = Read(dir / "fifo");
  EXPECT_TRUE(fifo.isSpecial);
  EXPECT_FALSE(fifo.IsRegularFile());

  FileAttributes none;
  int err = 0;
  // The link itself exists, but a look-up goes through it to a target that does not, so it ends
  // with ENOENT just like a missing name.
  symlink((dir / "gone").c_str(), (dir / "dangling").c_str());
  EXPECT_FALSE(SystemFileSystem().ReadAttributes(dir / "dangling", none, err));
  EXPECT_EQ(err, ENOENT);
  EXPECT_FALSE(SystemFileSystem().ReadAttributes(dir / "missing", none, err));
  EXPECT_EQ(err, ENOENT);
}

// Clearing stores a stamp of the file's state, and the attribute reads as set whenever the stamp
// is absent or does not match the file. Each step below changes the file in one way and clears it
// again where the next step needs a matching stamp to start from.
TEST(ArchiveAttribute, SetUntilClearedAndBackOnEveryChange) {
  TempDir dir;
  if (!UserXattrsWork(dir.path())) GTEST_SKIP() << "the temporary folder refuses user extended attributes";
  std::string path = dir / "doc.txt";
  WriteFile(path, "version 1");
  EXPECT_TRUE(HasArchive(path)) << "a new file has the attribute";
  Clear(path);
  EXPECT_FALSE(HasArchive(path));

  // This alters the mode and the change time, but not the modification time, size or inode that
  // the stamp is made of.
  chmod(path.c_str(), 0600);
  EXPECT_FALSE(HasArchive(path)) << "a change of mode alone is no change of the file";

  WriteFile(path, "version 2");  // new content, new size
  EXPECT_TRUE(HasArchive(path));
  Clear(path);

  // UTIME_OMIT leaves the access time alone and UTIME_NOW sets the modification time, so only the
  // time part of the stamp stops matching.
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);  // touched: same size, new time
  EXPECT_TRUE(HasArchive(path));
  Clear(path);

  WriteFile(dir / "replacement", "version 2");
  // Extended attributes belong to the inode, not to the name, so the stamp goes away with the old
  // file and the one that takes its place has none.
  ASSERT_EQ(rename((dir / "replacement").c_str(), path.c_str()), 0);  // replaced: new inode
  EXPECT_TRUE(HasArchive(path));

  // The 7 is the length of the text without its ending NUL. A value that cannot be a stamp has to
  // read as set, so that a damaged one leads to an extra backup and not to a missed change.
  setxattr(path.c_str(), ARCHIVED_XATTR_NAME, "garbage", 7, 0);
  EXPECT_TRUE(HasArchive(path)) << "a stamp that is not the file's own counts as a change";
}

// A backup clears the attribute for the state in which it read the file: only while the file is
// still in that state, and never for what was written to it since.
TEST(ArchiveAttribute, ClearedForASavedStateOnlyWhileTheFileIsInIt) {
  TempDir dir;
  if (!UserXattrsWork(dir.path())) GTEST_SKIP() << "the temporary folder refuses user extended attributes";
  const std::string path = dir / "doc.txt";
  WriteFile(path, "version 1");
  // Stands for the moment at which a backup read the file; everything written after this line is
  // unknown to that backup.
  const FileStamp read = StampOf(Read(path));
  int err = 0;

  // The text grows from 9 to 36 characters, so the two states differ in size even if both writes
  // get the same modification time.
  WriteFile(path, "version 2, written after it was read");
  // A file that has moved on is no error: the call returns true and leaves the attribute set, so
  // the caller cannot take true to mean that it was cleared.
  ASSERT_TRUE(SystemFileSystem().ClearArchiveFor(path, read, err)) << SystemErrorText(err);
  EXPECT_TRUE(HasArchive(path)) << "the change is in no backup";
  char value[8];
  EXPECT_LT(getxattr(path.c_str(), ARCHIVED_XATTR_NAME, value, sizeof value), 0) << "nothing was written";

  // With a stamp taken from the present state the same call does clear the attribute, which shows
  // that the earlier one held back because of the stamp.
  const FileStamp now = StampOf(Read(path));
  ASSERT_TRUE(SystemFileSystem().ClearArchiveFor(path, now, err)) << SystemErrorText(err);
  EXPECT_FALSE(HasArchive(path));

  EXPECT_TRUE(SystemFileSystem().ClearArchiveFor(dir.path(), now, err)) << "a folder carries no archive attribute";
  // Unlike a changed file, a file that is gone is reported as a failure.
  EXPECT_FALSE(SystemFileSystem().ClearArchiveFor(dir / "missing", now, err));
  EXPECT_EQ(err, ENOENT);
}

TEST(ArchiveAttribute, StampIsWhatTheAttrToolsSee) {
  TempDir dir;
  if (!UserXattrsWork(dir.path())) GTEST_SKIP() << "the temporary folder refuses user extended attributes";
  if (!testsupport::HaveProgram("getfattr")) GTEST_SKIP() << "getfattr is not installed";
  std::string path = dir / "doc.txt";
  WriteFile(path, "abc");
  Clear(path);
  FileAttributes attributes = Read(path);
  std::string output;
  // The attribute's name is spelled out instead of using ARCHIVED_XATTR_NAME, so a change of that
  // constant shows up here as a break with stamps already on disk. With --only-values the output
  // is the bare value, which allows an exact comparison.
  ASSERT_EQ(testsupport::RunCommand("getfattr --absolute-names --only-values -n user.ostrana.archived " +
                                        testsupport::ShellQuote(path),
                                    &output),
            0);
  // The stored form is plain decimal text: modification time in nanoseconds, size and inode, with
  // one space between them. The 3 is the size of "abc"; for inode 42 a value could read
  // "1700000000000000000 3 42".
  EXPECT_EQ(output, std::to_string(attributes.mtimeNs) + " 3 " + std::to_string(attributes.inode));
}

// Linux wants write permission on a file before it sets a user attribute, and 0444 denies that
// even to the owner unless privileged. The clear has to succeed all the same and leave the mode as
// it found it.
TEST(ArchiveAttribute, ReadOnlyFilesCanBeClearedAndKeepTheirMode) {
  TempDir dir;
  if (!UserXattrsWork(dir.path())) GTEST_SKIP() << "the temporary folder refuses user extended attributes";
  std::string path = dir / "ro.txt";
  WriteFile(path, "x");
  chmod(path.c_str(), 0444);
  Clear(path);
  EXPECT_FALSE(HasArchive(path));
  EXPECT_TRUE(Read(path).readOnly);
  // The mask drops the file type bits and keeps the permissions together with the setuid, setgid
  // and sticky bits.
  EXPECT_EQ(Read(path).mode & 07777, 0444u);
}

TEST(ArchiveAttribute, ListingAgreesWithReadAttributes) {
  TempDir dir;
  if (!UserXattrsWork(dir.path())) GTEST_SKIP() << "the temporary folder refuses user extended attributes";
  WriteFile(dir / "cleared", "1");
  WriteFile(dir / "changed", "2");
  Clear(dir / "cleared");
  std::vector<FolderEntry> entries;
  int err = 0;
  ASSERT_TRUE(ListFolderEntries(dir.path(), "", entries, err, SystemFileSystem()));
  ASSERT_EQ(entries.size(), 2u);
  for (const FolderEntry& entry : entries) {
    SCOPED_TRACE(entry.name);
    // One comparison serves both entries: it asks for true on "changed" and false on "cleared".
    EXPECT_EQ(entry.attributes.archive, entry.name == "changed");
  }
}

TEST(ArchiveAttribute, RefusingFileSystemKeepsEveryFileArchivable) {
  TempDir dir;
  WriteFile(dir / "a.txt", "x");
  // The file system calls this very object, as the count below shows, so it is declared first and
  // outlives fs.
  RefusingXattrs refusing;
  std::unique_ptr<FileSystem> fs = MakeSystemFileSystem(refusing);
  EXPECT_TRUE(HasArchive(dir / "a.txt", *fs));
  Clear(dir / "a.txt", *fs);  // succeeds, doing nothing
  // The write was tried once and refused with ENOTSUP, which a clear takes as success; other
  // errors are reported, as the next test shows.
  EXPECT_EQ(refusing.sets, 1);
  EXPECT_TRUE(HasArchive(dir / "a.txt", *fs)) << "nothing changed is ever missed";
  std::vector<FolderEntry> entries;
  int err = 0;
  ASSERT_TRUE(ListFolderEntries(dir.path(), "", entries, err, *fs));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].attributes.archive);
  char value[8];
  EXPECT_LT(getxattr((dir / "a.txt").c_str(), ARCHIVED_XATTR_NAME, value, sizeof value), 0);
}

TEST(ArchiveAttribute, FailedClearIsReported) {
  TempDir dir;
  WriteFile(dir / "a.txt", "x");
  // ENOSPC stands for a write that fails on a file system that does support attributes; it must
  // reach the caller, unlike ENOTSUP.
  FailingSetXattrs failing(ENOSPC);
  std::unique_ptr<FileSystem> fs = MakeSystemFileSystem(failing);
  int err = 0;
  EXPECT_FALSE(fs->ClearArchive(dir / "a.txt", err));
  EXPECT_EQ(err, ENOSPC);
  EXPECT_FALSE(fs->ClearArchive(dir / "missing", err));
  // A write would have given ENOSPC, so ENOENT shows that the missing file is noticed before a
  // write is tried.
  EXPECT_EQ(err, ENOENT);
  // Success here also means that no write was tried, since each one fails in this file system.
  EXPECT_TRUE(fs->ClearArchive(dir.path(), err)) << "a folder carries no archive attribute";
}

// A folder of more entries than one batch of the listing, looked up on several threads: every
// entry comes once, in the order of the folder, with the attributes a look-up of its own gives.
// The listing without the archive attribute gives the same, except that every file keeps it.
TEST(ArchiveAttribute, LargeFolderListingAgreesWithReadAttributes) {
  TempDir dir;
  if (!UserXattrsWork(dir.path())) GTEST_SKIP() << "the temporary folder refuses user extended attributes";
  constexpr int kFiles = 1300;
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "f" + std::to_string(i);
    // Sizes run from 0 to 6 and repeat, so an entry given its neighbour's attributes would show.
    // The divisors 7, 3 and 5 share no factor, which mixes size, archive and read-only in every
    // combination: f15 has 1 byte, is cleared and is read-only.
    WriteFile(dir / name, std::string(static_cast<size_t>(i % 7), 'x'));
    // Clearing has to follow the write, which would make the stamp stale; the chmod after it does
    // no harm, because the mode is not in the stamp.
    if (i % 3 == 0) Clear(dir / name);
    if (i % 5 == 0) chmod((dir / name).c_str(), 0444);
  }
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  // Both targets are relative to the folder that holds the link: "f1" has 1 byte and keeps its
  // archive attribute, and "nowhere" does not exist.
  ASSERT_EQ(symlink("f1", (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);

  std::vector<FolderEntry> full;
  std::vector<FolderEntry> plain;
  int err = 0;
  ASSERT_TRUE(ListFolderEntries(dir.path(), "", full, err, SystemFileSystem()));
  // push_back returns nothing, so the comma expression supplies the true that keeps the listing
  // going.
  ASSERT_TRUE(SystemFileSystem().ListFolderWithoutArchive(
      dir.path(), "", [&](const FolderEntry& e) { return plain.push_back(e), true; }, err));
  // The 3 are sub, link and dangling, which makes 1303 entries; the dangling link is listed too.
  ASSERT_EQ(full.size(), static_cast<size_t>(kFiles + 3));
  ASSERT_EQ(plain.size(), full.size());
  for (size_t i = 0; i < full.size(); ++i) {
    const FolderEntry& entry = full[i];
    SCOPED_TRACE(entry.name);
    // Both listings must agree position by position, however the threads finish. The test stops at
    // the first difference, as the checks below would compare two unrelated entries.
    ASSERT_EQ(plain[i].name, entry.name) << "listing order";
    // A target that is gone marks this one entry and does not fail the listing. The loop moves on
    // because there are no attributes to compare and Read would record a failure.
    if (entry.name == "dangling") {
      EXPECT_EQ(entry.statError, ENOENT);
      EXPECT_EQ(plain[i].statError, ENOENT);
      continue;
    }
    ASSERT_EQ(entry.statError, 0);
    FileAttributes own = Read(dir / entry.name);
    EXPECT_EQ(entry.attributes.archive, own.archive);
    EXPECT_EQ(entry.attributes.readOnly, own.readOnly);
    EXPECT_EQ(entry.attributes.size, own.size);
    EXPECT_EQ(entry.attributes.inode, own.inode);
    EXPECT_EQ(entry.attributes.isLink, own.isLink);
    EXPECT_EQ(entry.attributes.isFolder, own.isFolder);
    // Without the look-up every file counts as set, cleared or not, and so does the link to f1;
    // only the folder sub has it unset.
    EXPECT_EQ(plain[i].attributes.archive, !own.isFolder);
    EXPECT_EQ(plain[i].attributes.size, own.size);
    EXPECT_EQ(plain[i].attributes.mtimeNs, own.mtimeNs);
    // Checks the single look-up against the way the files were made, so that both sides being
    // wrong alike is noticed. The letter leaves out sub and link; f12 gives 12, which is cleared
    // (12 % 3 is 0) and writable (12 % 5 is 2).
    if (entry.name[0] == 'f') {
      int n = std::stoi(entry.name.substr(1));
      EXPECT_EQ(own.archive, n % 3 != 0);
      EXPECT_EQ(own.readOnly, n % 5 == 0);
    }
  }

  FileAttributes plainOne;
  // f0 was cleared above, 0 being divisible by 3, so the two look-ups must disagree on it.
  ASSERT_TRUE(SystemFileSystem().ReadAttributesWithoutArchive(dir / "f0", plainOne, err));
  EXPECT_TRUE(plainOne.archive);
  EXPECT_FALSE(Read(dir / "f0").archive);

  // A visitor that stops in the second batch is not called again.
  int visits = 0;
  // The visitor returns false on its 700th call. Stopping early is the visitor's choice and no
  // error, so the listing still returns true.
  EXPECT_TRUE(SystemFileSystem().ListFolder(dir.path(), "", [&](const FolderEntry&) { return ++visits < 700; }, err));
  EXPECT_EQ(visits, 700);
}

// A file system that keeps user attributes elsewhere (a test's) still sees its own calls broken:
// the listing and the look-up without the archive attribute go through ListFolder and
// ReadAttributes unless a file system has its own.
TEST(ArchiveAttribute, ListingWithoutArchiveGoesThroughABrokenListing) {
  class Broken : public ForwardingFileSystem {
   public:
    bool ListFolder(const std::string&, const std::string&, const EntryVisitor&, int& err) override {
      // The two overrides fail with different codes, so the checks below can tell which of them
      // each call went through.
      err = EACCES;
      return false;
    }
    bool ReadAttributes(const std::string&, FileAttributes&, int& err) override {
      err = EIO;
      return false;
    }
  } broken;
  TempDir dir;
  // The folder and the file really exist, so a call that went past the overrides to the disk would
  // succeed and fail the test.
  WriteFile(dir / "a", "x");
  int err = 0;
  EXPECT_FALSE(broken.ListFolderWithoutArchive(dir.path(), "", [](const FolderEntry&) { return true; }, err));
  EXPECT_EQ(err, EACCES);
  FileAttributes attributes;
  EXPECT_FALSE(broken.ReadAttributesWithoutArchive(dir / "a", attributes, err));
  EXPECT_EQ(err, EIO);
}

// The listing reads a link's archive attribute from the file it leads to, as a look-up of the link
// does; extended attributes that know only whole paths are asked for each file by its whole path.
TEST(ArchiveAttribute, ListingFollowsLinksAndAsksByWholePathWhereThatIsAllThereIs) {
  TempDir dir;
  if (!UserXattrsWork(dir.path())) GTEST_SKIP() << "the temporary folder refuses user extended attributes";
  WriteFile(dir / "Docs/cleared", "1");
  WriteFile(dir / "Docs/changed", "2");
  WriteFile(dir / "Elsewhere/far", "3");
  Clear(dir / "Docs/cleared");
  Clear(dir / "Elsewhere/far");
  ASSERT_EQ(symlink("cleared", (dir / "Docs/to-cleared").c_str()), 0);
  ASSERT_EQ(symlink("changed", (dir / "Docs/to-changed").c_str()), 0);
  // Leads out of the listed folder: from Docs it resolves to Elsewhere/far, so the stamp cannot be
  // found by looking in Docs alone.
  ASSERT_EQ(symlink("../Elsewhere/far", (dir / "Docs/to-far").c_str()), 0);
  // Each link has the value of its target: to-far is false because Elsewhere/far was cleared,
  // although far itself is not in the listing.
  const std::map<std::string, bool> expected = {
      {"changed", true}, {"cleared", false}, {"to-changed", true}, {"to-cleared", false}, {"to-far", false}};

  class WholePathXattrs : public ExtendedAttributes {
   public:
    bool Get(const std::string& path, const char* name, std::string& value, int& err) override {
      std::lock_guard<std::mutex> lock(m_mutex);  // the listing looks up on several threads
      // Kept as a set, so the check at the end is about which paths were asked for and not how
      // often or in what order.
      paths.insert(path);
      return SystemExtendedAttributes().Get(path, name, value, err);
    }
    bool Set(const std::string& path, const char* name, const std::string& value, int& err) override {
      return SystemExtendedAttributes().Set(path, name, value, err);
    }
    std::set<std::string> paths;

   private:
    std::mutex m_mutex;
  } wholePaths;
  std::unique_ptr<FileSystem> wholePathFs = MakeSystemFileSystem(wholePaths);

  // Both file systems must give the same answers, whichever way they reach the attributes.
  for (FileSystem* fs : {&SystemFileSystem(), wholePathFs.get()}) {
    SCOPED_TRACE(fs == wholePathFs.get() ? "whole paths" : "system");
    std::vector<FolderEntry> entries;
    int err = 0;
    ASSERT_TRUE(ListFolderEntries(dir / "Docs", "", entries, err, *fs));
    std::map<std::string, bool> archive;
    for (const FolderEntry& entry : entries) archive[entry.name] = entry.attributes.archive;
    EXPECT_EQ(archive, expected);
  }
  std::set<std::string> asked;
  for (const auto& [name, archive] : expected) asked.insert(dir / ("Docs/" + name));
  // The match is exact: a link is asked for under its own path, Docs/to-far and not Elsewhere/far,
  // and a bare name or a path outside Docs would fail.
  EXPECT_EQ(wholePaths.paths, asked);
}
