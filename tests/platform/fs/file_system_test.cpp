// The file-system seam on real folders: listings, streams, copies, whole-file writes and the
// small operations, with faults injected through ForwardingFileSystem.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <map>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/fs/atomic_file.h"
#include "platform/fs/file_system.h"
#include "platform/services/platform_services.h"
#include "support/room_limited_file.h"
#include "support/test_tree.h"

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The tests below reach the real file system through this short name. The cache test at the end
// declares a local variable called fs, which hides it, and so calls SystemFileSystem() by its full
// name.
FileSystem& fs() { return SystemFileSystem(); }

// Collects a whole listing into a map, so a test can look up an entry by name and does not depend
// on the order in which the folder gives its entries. A failed listing is reported with EXPECT, so
// the caller still goes on with whatever was collected.
std::map<std::string, FolderEntry> ListByName(const std::string& folder, const std::string& pattern = "") {
  std::vector<FolderEntry> entries;
  int err = 0;
  EXPECT_TRUE(ListFolderEntries(folder, pattern, entries, err)) << SystemErrorText(err);
  std::map<std::string, FolderEntry> byName;
  for (const FolderEntry& e : entries) byName[e.name] = e;
  return byName;
}

// Names come out in byte order, with capitals before small letters. They come from
// ListFolderEntries, so a FIFO or socket in the folder does not show up here, which matters where
// a test uses this to look for leftovers.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : ListByName(folder)) names.push_back(name);
  return names;
}

// Uses lstat, so a link would give its own mode and not its target's. The mask drops the file type
// bits and keeps the permission, set-id and sticky bits, so results compare directly with octal
// modes such as 0644.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Binds a Unix socket at `path` (left open until the test ends).
int MakeSocket(const std::string& path) {
  // The caller owns the returned descriptor and must close it. The path has to fit into sun_path
  // with its terminating null, because snprintf cuts off anything longer and the socket would then
  // be bound under another name.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  return fd;
}

// A disk that fills up after `capacity` bytes of writing (counted over all files).
class FullDiskFileSystem : public ForwardingFileSystem {
 public:
  explicit FullDiskFileSystem(size_t capacity) : m_left(static_cast<long>(capacity)) {}

  bool OpenForWrite(const std::string& path, WriteMode mode, std::unique_ptr<WritableFile>& file,
                    int& err) override {
    // The real file is opened first, so an error in opening reaches the caller unchanged. Only a
    // file that did open is wrapped, which means a full disk shows in the file's later operations
    // and not in this call.
    std::unique_ptr<WritableFile> real;
    if (!ForwardingFileSystem::OpenForWrite(path, mode, real, err)) return false;
    file = std::make_unique<testsupport::RoomLimitedFile>(std::move(real), m_left);
    return true;
  }

 private:
  long m_left;
};

// Breaks only the step that puts a finished file in place. Everything before it still runs on the
// real disk, so an atomic write gets as far as a complete temporary file, which it then has to
// clean up.
class FailingRenameFileSystem : public ForwardingFileSystem {
 public:
  bool Rename(const std::string&, const std::string&, int& err) override {
    err = EIO;
    return false;
  }
};

}  // namespace

TEST(FileSystemListing, ReportsFilesFoldersAndLinksAndLeavesOutSpecialFiles) {
  TempDir dir;
  WriteFile(dir / "file.txt", "abc");
  WriteFile(dir / ".hidden", "");
  WriteFile(dir / "sub/inner", "");
  // The link targets cover each way a link can resolve: to a file, a folder, nothing, and a FIFO.
  // The link to the FIFO may be made before the FIFO itself, since symlink does not check its
  // target.
  symlink((dir / "file.txt").c_str(), (dir / "link-to-file").c_str());
  symlink((dir / "sub").c_str(), (dir / "link-to-folder").c_str());
  symlink((dir / "gone").c_str(), (dir / "dangling").c_str());
  symlink((dir / "fifo").c_str(), (dir / "link-to-fifo").c_str());
  mkfifo((dir / "fifo").c_str(), 0600);
  int socketFd = MakeSocket(dir / "socket");

  auto entries = ListByName(dir.path());
  close(socketFd);
  std::vector<std::string> names;
  for (const auto& [name, entry] : entries) names.push_back(name);
  // Leaving out fifo and socket is not enough: link-to-fifo must be missing too, so a link is
  // judged by what it leads to. The dangling link leads to nothing and is still listed.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "dangling", "file.txt", "link-to-file", "link-to-folder",
                                             "sub"}));
  EXPECT_EQ(entries["file.txt"].attributes.size, 3u);
  EXPECT_TRUE(entries["file.txt"].attributes.IsRegularFile());
  EXPECT_TRUE(entries[".hidden"].attributes.hidden);
  EXPECT_TRUE(entries["sub"].attributes.IsWalkableFolder());
  EXPECT_TRUE(entries["link-to-file"].attributes.IsRegularFile());
  EXPECT_EQ(entries["link-to-file"].attributes.size, 3u);
  // A link to a folder counts as a folder but not as one to walk into. A recursive walk that
  // relies on IsWalkableFolder therefore cannot leave the tree or run in circles through links.
  EXPECT_TRUE(entries["link-to-folder"].attributes.isFolder);
  EXPECT_FALSE(entries["link-to-folder"].attributes.IsWalkableFolder());
  EXPECT_EQ(entries["dangling"].statError, ENOENT) << "kept, so that the caller can say so";
  EXPECT_TRUE(entries["dangling"].attributes.isLink);
  for (const auto& [name, entry] : entries) {
    if (name != "dangling") {
      EXPECT_EQ(entry.statError, 0) << name;
    }
  }
}

TEST(FileSystemListing, PatternsAndEarlyStop) {
  TempDir dir;
  testsupport::MakeTree(dir.path(), {{"a.txt", ""}, {"b.txt", ""}, {"c.doc", ""}, {"README", ""}});
  auto names = [&](const std::string& pattern) {
    std::vector<std::string> result;
    for (const auto& [name, entry] : ListByName(dir.path(), pattern)) result.push_back(name);
    return result;
  };
  EXPECT_EQ(names("*.txt"), (std::vector<std::string>{"a.txt", "b.txt"}));
  // README has no dot and still matches, so "*.*" means every name here and is not taken
  // literally. It comes first because capitals sort before small letters.
  EXPECT_EQ(names("*.*"), (std::vector<std::string>{"README", "a.txt", "b.txt", "c.doc"}));
  EXPECT_EQ(names("?.doc"), (std::vector<std::string>{"c.doc"}));
  EXPECT_TRUE(names("*.zip").empty());

  int visits = 0;
  int err = 0;
  // The visitor returns true on the first visit (1 < 2) and false on the second (2 < 2), which
  // ends the listing with two of the four files unseen. Stopping early is the caller's choice, so
  // ListFolder still returns true.
  EXPECT_TRUE(fs().ListFolder(dir.path(), "", [&](const FolderEntry&) { return ++visits < 2; }, err));
  EXPECT_EQ(visits, 2);
}

TEST(FileSystemListing, FolderThatCannotBeListed) {
  TempDir dir;
  WriteFile(dir / "file", "");
  struct Case { std::string folder; int err; };
  const Case cases[] = {{dir / "missing", ENOENT}, {dir / "file", ENOTDIR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // Reset for each row, so that an error left by the row before cannot satisfy the check.
    int err = 0;
    EXPECT_FALSE(fs().ListFolder(c.folder, "", [](const FolderEntry&) { return true; }, err));
    EXPECT_EQ(err, c.err);
  }
}

TEST(FileSystemStreams, SmallAndLargeWritesAndReadsRoundTrip) {
  TempDir dir;
  std::string path = dir / "stream.bin";
  std::string expected;
  {
    std::unique_ptr<WritableFile> out;
    int err = 0;
    ASSERT_TRUE(fs().OpenForWrite(path, WriteMode::Truncate, out, err));
    std::string big(700 * 1024, '\0');
    // Neighbouring bytes differ and the pattern repeats only every 256 bytes, so a lost, doubled
    // or shifted byte shows up in the comparison. A block of one repeated character would hide a
    // shift.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    const std::string pieces[] = {"head", big, "x", std::string(200 * 1024, 'm'), "tail"};
    for (const std::string& piece : pieces) {
      ASSERT_TRUE(out->Write(piece.data(), piece.size(), err));
      expected += piece;
    }
    ASSERT_TRUE(out->Sync(err));
    ASSERT_TRUE(out->Close(err));
    // A write after Close must fail and must also leave the file alone: "late" is not added to
    // expected, so the comparison below would catch it.
    EXPECT_FALSE(out->Write("late", 4, err));
    EXPECT_EQ(err, EBADF);
  }
  EXPECT_EQ(ReadFile(path), expected);

  // The pieces add up to 921609 bytes. A buffer of 1000 bytes needs many reads and ends on a
  // partial one, while 1 MiB is larger than the whole file.
  for (size_t chunk : {size_t{1000}, size_t{1024 * 1024}}) {
    SCOPED_TRACE(chunk);
    std::unique_ptr<ReadableFile> in;
    int err = 0;
    ASSERT_TRUE(fs().OpenForRead(path, in, err));
    std::string back;
    std::vector<char> buffer(chunk);
    size_t got = 0;
    while (in->Read(buffer.data(), buffer.size(), got, err) && got > 0) back.append(buffer.data(), got);
    // The loop also ends when a read fails, so the comparison with expected is what proves that
    // the whole file was read.
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(back, expected);
  }
}

TEST(FileSystemStreams, OpenModes) {
  TempDir dir;
  std::string path = dir / "log";
  WriteFile(path, "old ");
  std::unique_ptr<WritableFile> out;
  int err = 0;
  // The refused open must not touch the file: the append below still finds "old " in front of its
  // own text.
  EXPECT_FALSE(fs().OpenForWrite(path, WriteMode::CreateNew, out, err));
  EXPECT_EQ(err, EEXIST);
  ASSERT_TRUE(fs().OpenForWrite(path, WriteMode::Append, out, err));
  ASSERT_TRUE(out->Write("more", 4, err) && out->Close(err));
  EXPECT_EQ(ReadFile(path), "old more");
  // Nothing is written before Close, so it is the opening itself that empties the file.
  ASSERT_TRUE(fs().OpenForWrite(path, WriteMode::Truncate, out, err));
  ASSERT_TRUE(out->Close(err));
  EXPECT_EQ(ReadFile(path), "");
}

TEST(FileSystemStreams, FoldersAndSpecialFilesAreNeverOpened) {
  TempDir dir;
  mkfifo((dir / "fifo").c_str(), 0600);
  std::unique_ptr<ReadableFile> in;
  std::unique_ptr<WritableFile> out;
  int err = 0;
  EXPECT_FALSE(fs().OpenForRead(dir.path(), in, err));
  EXPECT_EQ(err, EISDIR);
  // A plain open of a FIFO for reading waits until some process opens it for writing. None does
  // here, so an implementation that waited would hang the test instead of failing it.
  EXPECT_FALSE(fs().OpenForRead(dir / "fifo", in, err)) << "and it did not block";
  EXPECT_EQ(err, EINVAL);
  EXPECT_FALSE(fs().OpenForWrite(dir / "fifo", WriteMode::Truncate, out, err)) << "and it did not block";
  EXPECT_FALSE(fs().OpenForRead(dir / "missing", in, err));
  EXPECT_EQ(err, ENOENT);
}

TEST(FileSystemCopy, CopiesThroughLinksAndRefusesWhatIsNotAFile) {
  TempDir dir;
  WriteFile(dir / "empty", "");
  WriteFile(dir / "real", "content");
  symlink((dir / "real").c_str(), (dir / "link").c_str());
  mkfifo((dir / "fifo").c_str(), 0600);
  int err = 0;
  ASSERT_TRUE(fs().CopyFile(dir / "empty", dir / "empty.copy", false, err));
  EXPECT_EQ(ReadFile(dir / "empty.copy"), "");
  ASSERT_TRUE(fs().CopyFile(dir / "link", dir / "link.copy", false, err));
  EXPECT_EQ(ReadFile(dir / "link.copy"), "content");
  FileAttributes copied;
  ASSERT_TRUE(fs().ReadAttributes(dir / "link.copy", copied, err));
  EXPECT_FALSE(copied.isLink) << "the copy is a file, not a link";

  // The first three rows fail because of the source, the last two because of the destination.
  // ENOENT stands both for a missing source and for a missing destination folder. In the last row
  // the destination is a link, and its mere presence is enough for EEXIST.
  struct Case { std::string source, destination; bool failIfExists; int err; };
  const Case cases[] = {
      {dir / "fifo", dir / "out1", false, EINVAL},
      {dir.path(), dir / "out2", false, EISDIR},
      {dir / "missing", dir / "out3", false, ENOENT},
      {dir / "real", dir / "no-folder/out4", false, ENOENT},
      {dir / "real", dir / "link", true, EEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.destination);
    EXPECT_FALSE(fs().CopyFile(c.source, c.destination, c.failIfExists, err));
    EXPECT_EQ(err, c.err);
  }
  EXPECT_EQ(NamesIn(dir.path()),
            (std::vector<std::string>{"empty", "empty.copy", "link", "link.copy", "real"}))
      << "no temporary file is left behind (the FIFO is never listed)";
}

// A sparse file keeps its holes: the copy takes no more room than its data, has the same length
// and reads the same, whether its end is data or a hole, copied at once or prepared and committed.
TEST(FileSystemCopy, KeepsTheHolesOfASparseFile) {
  TempDir dir;
  constexpr uint64_t kGiB = 1024ull * 1024 * 1024;
  const std::string data(4096, 'd');
  struct Case { const char* name; std::map<uint64_t, std::string> pieces; };
  // Each piece is keyed by its offset. The middle one starts at an odd offset, away from any block
  // boundary, and the last 100 bytes end exactly at 1 GiB. The second case has data only from 8192
  // to 12288, so it starts with a hole as well as ending with one. The third has no data at all,
  // only a length.
  const Case cases[] = {
      {"data at both ends", {{0, data}, {kGiB / 2 + 123, "middle"}, {kGiB - 100, std::string(100, 'e')}}},
      {"hole at the end", {{8192, data}}},
      {"only a hole", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = dir / "sparse";
    testsupport::WriteSparseFile(source, kGiB, c.pieces);
    // Checks the source before the copies are judged: on a file system that fills holes, the
    // copies would fail the same limit through no fault of the copying. No case holds more than
    // 4202 bytes of data, so 1 MiB leaves ample room for block rounding and is still 1024 times
    // less than the length.
    ASSERT_LT(testsupport::AllocatedBytes(source), 1024u * 1024) << "the test folder keeps no holes";
    int err = 0;
    ASSERT_TRUE(fs().CopyFile(source, dir / "copy", false, err)) << SystemErrorText(err);
    PreparedFile prepared;
    ASSERT_TRUE(fs().PrepareCopy(source, dir / "prepared", false, prepared, err)) << SystemErrorText(err);
    ASSERT_TRUE(fs().CommitPreparedFile(prepared, dir / "prepared", false, err)) << SystemErrorText(err);
    for (const char* copy : {"copy", "prepared"}) {
      SCOPED_TRACE(copy);
      struct stat st {};
      ASSERT_EQ(stat((dir / copy).c_str(), &st), 0);
      EXPECT_EQ(static_cast<uint64_t>(st.st_size), kGiB);
      EXPECT_LT(testsupport::AllocatedBytes(dir / copy), 1024u * 1024);
      // Length and allocated room would also be right if a piece had landed at the wrong offset,
      // so the content is compared too.
      EXPECT_TRUE(testsupport::SameContent(source, dir / copy));
    }
  }
}

// A copy holds no more than the source's size as the caller saw it (and than the file held when
// it was opened); the prepared file tells when the source held more.
TEST(FileSystemCopy, HoldsNoMoreThanTheSizeTheCallerSaw) {
  TempDir dir;
  WriteFile(dir / "log", "first part|appended later");
  struct Case { const char* label; uint64_t expected; const char* copy; bool grew; };
  const Case cases[] = {
      {"grew since it was seen", 10, "first part", true},
      {"as seen", 26, "first part|appended later", false},
      {"shrank since it was seen", 1000, "first part|appended later", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PreparedFile prepared;
    // Has to be set before PrepareCopy, because that call does the copying. With 10, the copy
    // stops after "first part" and SourceGrew reports the rest. With 1000, it ends where the file
    // ends and is not padded.
    prepared.ExpectSourceSize(c.expected);
    int err = 0;
    ASSERT_TRUE(fs().PrepareCopy(dir / "log", dir / "copy", false, prepared, err)) << SystemErrorText(err);
    EXPECT_EQ(prepared.SourceGrew(), c.grew);
    ASSERT_TRUE(fs().CommitPreparedFile(prepared, dir / "copy", false, err));
    EXPECT_EQ(ReadFile(dir / "copy"), c.copy);
  }
}

TEST(FileSystemCopy, LongestNamesCanBeCopied) {
  TempDir dir;
  std::string name(255, 'n');  // NAME_MAX: the temporary name beside it must still fit
  WriteFile(dir / "source", "long");
  int err = 0;
  ASSERT_TRUE(fs().CopyFile(dir / "source", dir / name, false, err)) << SystemErrorText(err);
  EXPECT_EQ(ReadFile(dir / name), "long");
  // The long name exists by now, so this also covers replacing a file under such a name.
  ASSERT_TRUE(WriteFileAtomically(dir / name, "again", err)) << SystemErrorText(err);
  EXPECT_EQ(ReadFile(dir / name), "again");
}

TEST(FileSystemCopy, ReplacesAReadOnlyDestinationWhole) {
  TempDir dir;
  WriteFile(dir / "new", "new");
  WriteFile(dir / "old", "old");
  // Both modes are set explicitly so that the umask has no say. The result must have the source's
  // 0644: a copy brings its own mode along, unlike WriteFileAtomically, which keeps the mode of
  // the file it replaces.
  chmod((dir / "new").c_str(), 0644);
  chmod((dir / "old").c_str(), 0444);
  int err = 0;
  ASSERT_TRUE(fs().CopyFile(dir / "new", dir / "old", false, err));
  EXPECT_EQ(ReadFile(dir / "old"), "new");
  EXPECT_EQ(ModeOf(dir / "old"), 0644u);
}

TEST(AtomicFile, WritesAndReplacesKeepingTheMode) {
  TempDir dir;
  std::string path = dir / "00000000.dbo";
  int err = 0;
  ASSERT_TRUE(WriteFileAtomically(path, "first", err));
  EXPECT_EQ(ReadFile(path), "first");
  chmod(path.c_str(), 0600);
  // The length is passed because the text holds a null byte; without it the string would end after
  // "sec". Reading back all six bytes shows that neither direction treats the content as a C
  // string.
  ASSERT_TRUE(WriteFileAtomically(path, std::string("sec\0nd", 6), err));
  EXPECT_EQ(ReadFile(path), std::string("sec\0nd", 6));
  EXPECT_EQ(ModeOf(path), 0600u);
  std::string back;
  ASSERT_TRUE(ReadWholeFile(path, back, err));
  EXPECT_EQ(back, std::string("sec\0nd", 6));
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"00000000.dbo"});
}

TEST(AtomicFile, FailureLeavesTheOldFileWhole) {
  TempDir dir;
  std::string path = dir / "00000000.dbp";
  WriteFile(path, "old and whole");
  std::string large(2 * 1024 * 1024, 'n');
  {
    // The room runs out after 1000 of the 2097152 bytes, so the failure falls in the middle of
    // writing. The rename case below fails at the other end, once all the content is written.
    FullDiskFileSystem full(1000);
    int err = 0;
    EXPECT_FALSE(WriteFileAtomically(path, large, err, full));
    EXPECT_EQ(err, ENOSPC);
  }
  {
    FailingRenameFileSystem failing;
    int err = 0;
    EXPECT_FALSE(WriteFileAtomically(path, large, err, failing));
    EXPECT_EQ(err, EIO);
  }
  int err = 0;
  EXPECT_FALSE(WriteFileAtomically(dir / "no-folder/file", "x", err));
  EXPECT_EQ(err, ENOENT);
  // Checked once after all three failures, so neither of the two aimed at this path may have
  // changed the old file or left a temporary one beside it.
  EXPECT_EQ(ReadFile(path), "old and whole");
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"00000000.dbp"}) << "no temporary file is left";
}

TEST(AtomicFile, ReadWholeFileOfALargeAndAMissingFile) {
  TempDir dir;
  // 614403 bytes is an odd number, so the file cannot be read in whole buffers of an even size and
  // the last part is a short one.
  std::string content(600 * 1024 + 3, 'r');
  WriteFile(dir / "big", content);
  std::string back;
  int err = 0;
  ASSERT_TRUE(ReadWholeFile(dir / "big", back, err));
  EXPECT_EQ(back, content);
  EXPECT_FALSE(ReadWholeFile(dir / "missing", back, err));
  EXPECT_EQ(err, ENOENT);
}

TEST(FileSystemOperations, SmallCallsDoWhatTheySay) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  WriteFile(dir / "target", "keep");
  symlink((dir / "target").c_str(), (dir / "link").c_str());
  int err = 0;

  ASSERT_TRUE(fs().SetMode(dir / "file", 0444, err));
  EXPECT_EQ(ModeOf(dir / "file"), 0444u);
  ASSERT_TRUE(fs().ClearReadOnly(dir / "file", err));
  EXPECT_EQ(ModeOf(dir / "file"), 0644u);

  ASSERT_TRUE(fs().MakeFolder(dir / "folder", err));
  ASSERT_TRUE(fs().SetMode(dir / "folder", 0444, err));
  ASSERT_TRUE(fs().ClearReadOnly(dir / "folder", err));
  // 0444 gains the owner's write bit (0200) and, being a folder, the owner's search bit (0100),
  // which gives 0744. The file above gained only 0200. Group and others get nothing new in either
  // case.
  EXPECT_EQ(ModeOf(dir / "folder"), 0744u) << "a folder gets search permission with write";

  // The value is 1084800000 seconds and 123456789 nanoseconds. Since every digit is in use,
  // rounding to seconds or microseconds anywhere on the way would show.
  ASSERT_TRUE(fs().SetModificationTime(dir / "file", 1084800000123456789, err));
  FileAttributes attributes;
  ASSERT_TRUE(fs().ReadAttributes(dir / "file", attributes, err));
  EXPECT_EQ(attributes.mtimeNs, 1084800000123456789);

  ASSERT_TRUE(fs().Unlink(dir / "link", err));
  EXPECT_EQ(ReadFile(dir / "target"), "keep") << "unlink removes the link, not its target";
  ASSERT_TRUE(fs().Rename(dir / "target", dir / "renamed", err));
  EXPECT_TRUE(Exists(dir / "renamed"));
  ASSERT_TRUE(fs().SyncPath(dir / "renamed", err));
  ASSERT_TRUE(fs().SyncPath(dir.path(), err));
  ASSERT_TRUE(fs().RemoveFolder(dir / "folder", err));

  // These rows rely on what the steps above left behind: link is unlinked, target is now renamed,
  // and folder is removed. Changing those steps changes which error a row meets.
  struct Failure { const char* what; std::function<bool(int&)> call; int err; };
  const Failure failures[] = {
      {"mkdir existing", [&](int& e) { return fs().MakeFolder(dir / "renamed", e); }, EEXIST},
      {"rmdir missing", [&](int& e) { return fs().RemoveFolder(dir / "folder", e); }, ENOENT},
      {"rmdir of a file", [&](int& e) { return fs().RemoveFolder(dir / "renamed", e); }, ENOTDIR},
      {"unlink missing", [&](int& e) { return fs().Unlink(dir / "link", e); }, ENOENT},
      {"rename missing", [&](int& e) { return fs().Rename(dir / "link", dir / "x", e); }, ENOENT},
      {"chmod missing", [&](int& e) { return fs().SetMode(dir / "link", 0644, e); }, ENOENT},
      {"sync missing", [&](int& e) { return fs().SyncPath(dir / "missing", e); }, ENOENT},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    int e = 0;
    EXPECT_FALSE(f.call(e));
    EXPECT_EQ(e, f.err);
  }
}

TEST(FileSystemSeam, OverrideIsScoped) {
  // Declared outside the inner block so that it outlives the scope that makes it the default. The
  // checks compare addresses because a forwarding file system behaves just like the real one.
  ForwardingFileSystem forwarding;
  EXPECT_EQ(&DefaultServices().Files(), &SystemFileSystem());
  {
    ScopedDefaultServices use(SystemServices().WithFiles(forwarding));
    EXPECT_EQ(&DefaultServices().Files(), &forwarding);
  }
  EXPECT_EQ(&DefaultServices().Files(), &SystemFileSystem());
  EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
}

namespace {

// Pages of `path` held in the page cache, by mincore over a mapping that touches none of them.
size_t CachedPages(const std::string& path) {
  // Returns 0 also when the file is missing, empty or cannot be mapped, so a zero means something
  // only if an earlier call on the same file gave more.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) return 0;
  void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  // One byte for each page, rounded up so that a partly filled last page counts: with pages of
  // 4096 bytes, 1 MiB needs 256 entries. mincore defines only the lowest bit of each, which is why
  // the count below masks the rest.
  std::vector<unsigned char> resident((static_cast<size_t>(st.st_size) + page - 1) / page);
  size_t count = 0;
  if (::mincore(map, static_cast<size_t>(st.st_size), resident.data()) == 0)
    count = static_cast<size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
  ::munmap(map, static_cast<size_t>(st.st_size));
  return count;
}

}  // namespace

// What a check of written data reads afterwards comes from the disk, also for data not yet written
// out when it was asked.
TEST(FileSystemCache, DroppedDataIsWrittenOutAndLeavesTheCache) {
  TempDir dir;
  struct statfs fs {};
  ASSERT_EQ(::statfs(dir.path().c_str(), &fs), 0);
  if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "the cache of tmpfs is its storage";
  const std::string path = dir / "data.bin";
  WriteFile(path, std::string(1 << 20, 'x'));  // not synced: dirty pages in the cache
  // Without pages in the cache to begin with, the zero after the drop would prove nothing.
  ASSERT_GT(CachedPages(path), 0u);
  int err = 0;
  ASSERT_TRUE(SystemFileSystem().DropCachedData(path, err)) << SystemErrorText(err);
  // Must come before the file is read again, since reading brings its pages back into the cache.
  // The kernel does not discard pages that are still dirty, so a count of zero also shows that the
  // data was written out first.
  EXPECT_EQ(CachedPages(path), 0u);
  EXPECT_EQ(ReadFile(path), std::string(1 << 20, 'x'));

  EXPECT_FALSE(SystemFileSystem().DropCachedData(dir / "missing", err));
  EXPECT_EQ(err, ENOENT);
}
