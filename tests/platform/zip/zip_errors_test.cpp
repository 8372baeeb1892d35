// What the component does with bad input and failing disks: damaged and truncated archives, bad
// CRCs, names that would leave the destination, wrong and missing passwords, sources that cannot
// be read, and errors of the disk injected through the file seam.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "platform/fs/file_system.h"
#include "platform/zip/zip_archive.h"
#include "support/faulty_file_system.h"
#include "support/test_tree.h"
#include "zip_test_tools.h"

using namespace testsupport;
using namespace ziptest;

namespace {

// The real file system, except for the one call a test breaks.
class CFailingZipIo : public CZipFileIo {
 public:
  // Writes fail once `bytes` more bytes have been written.
  void FailWritesAfter(long long bytes) { failWritesAfter = m_written + bytes; }
  // A total, compared with m_written, not a count of bytes still to come. FailWritesAfter turns
  // "so many more" into this total: with 60000 written, FailWritesAfter(100000) sets 160000. Any
  // negative value leaves writes alone.
  long long failWritesAfter = -1;  // total bytes that may be written before writes fail
  // The errno a refused write reports; a full disk unless a case sets another.
  int writeError = ENOSPC;
  // Zero lets the call through to the real file system; any other value is reported as its errno
  // and nothing is done. renameError and createTempError work the same way.
  int syncError = 0;
  int renameError = 0;
  int createTempError = 0;
  // At -1 no call fails, because m_reads starts at 0 and counts up.
  int failReadAtCall = -1;  // which Read call fails (counted from 0)
  int readError = EIO;

  // A block that would cross the limit is refused whole, and nothing of it reaches the file or the
  // count. With a limit of 100000 and 60000 written, a block of 50000 fails, while one of 40000
  // reaches exactly 100000 and still passes.
  bool Write(WritableFile& file, const void* data, size_t size, int& err) override {
    if (failWritesAfter >= 0 && m_written + static_cast<long long>(size) > failWritesAfter) {
      err = writeError;
      return false;
    }
    m_written += static_cast<long long>(size);
    return CZipFileIo::Write(file, data, size, err);
  }
  bool Sync(WritableFile& file, int& err) override {
    // The comma sets err first and then returns false; the overrides below use the same form.
    if (syncError) return err = syncError, false;
    return CZipFileIo::Sync(file, err);
  }
  bool Rename(const std::string& from, const std::string& to, int& err) override {
    if (renameError) return err = renameError, false;
    return CZipFileIo::Rename(from, to, err);
  }
  bool CreateTempBeside(const std::string& target, std::string& path, std::unique_ptr<WritableFile>& file,
                        int& err) override {
    if (createTempError) return err = createTempError, false;
    return CZipFileIo::CreateTempBeside(target, path, file, err);
  }
  bool Read(ReadableFile& file, void* data, size_t size, size_t& got, int& err) override {
    // The counter moves on even for the call that fails, so exactly one read fails and the reads
    // after it work again.
    if (m_reads++ == failReadAtCall) return err = readError, false;
    return CZipFileIo::Read(file, data, size, got, err);
  }

 private:
  // Bytes let through over all files written with this object, temporary files included.
  long long m_written = 0;
  // Counts over all files read with this object. Assigning a fresh CFailingZipIo sets it back to
  // 0, which is how a test counts from a chosen moment.
  int m_reads = 0;
};

// Text of capital letters that looks random but is the same on each call, so a test can build the
// expected content again instead of keeping it. A shorter pattern is the beginning of a longer
// one.
std::string Pattern(size_t size) {
  std::string text(size, '\0');
  uint32_t seed = 1;
  for (auto& c : text) {
    seed = seed * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after a few steps. The
    // first seed is 1015568748, its top byte 60, and 60 % 26 = 8 gives 'I'.
    c = static_cast<char>('A' + (seed >> 24) % 26);
  }
  return text;
}

// Makes an empty folder by way of a file in it: WriteFile creates the folders on the path, and the
// file is then removed. False when that removal fails.
bool CreateFolderForTest(const std::string& path) {
  WriteFile(path + "/.keep", "");
  return std::remove((path + "/.keep").c_str()) == 0;
}

std::string Bytes(const std::string& path) { return ReadFile(path); }
void PutBytes(const std::string& path, const std::string& bytes) {
  // The old content is dropped first, so a shortened archive does not keep the tail of the longer
  // one.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Writes an archive with the component: each (name, content) at `level`.
void MakeArchive(const std::string& archive, const Tree& files, int level, const std::string& password = "") {
  // The sources get a folder of their own, so that the folder of the archive holds nothing a test
  // would have to leave out when it lists it.
  TempDir sources;
  CZipArchive zip;
  // A low limit lets small test files take both ways through the component: content up to 64 KiB
  // is compressed in memory, larger content is streamed.
  zip.SetInMemoryLimit(64 * 1024);
  zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
  if (!password.empty()) zip.UsePassword(password);
  for (const auto& [name, content] : files) {
    WriteFile(sources / name, content);
    // ASSERT needs a function that returns void, and a failure leaves this helper, not the test
    // that called it.
    ASSERT_TRUE(zip.AddFileEntry(sources / name, name, level));
  }
  // Closing is part of the work: the central directory is written and the temporary file renamed
  // to its final name here, and errors of either raise here.
  zip.CloseArchive();
}

// Opens `archive` and extracts every entry into `destination`; returns the exception's cause, or
// -1 when everything was extracted.
int OpenAndExtractAll(const std::string& archive, const std::string& destination, const std::string& password = "") {
  try {
    CZipArchive zip;
    zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
    if (!password.empty()) zip.UsePassword(password);
    for (int64_t i = 0; i < zip.EntryCount(); ++i) {
      // A false result is neither success nor an exception, so it gets a number of its own and
      // cannot pass for -1.
      if (!zip.ExtractEntry(i, destination, true, "")) return 100;
    }
    zip.CloseArchive();
  } catch (const CZipException& e) {
    // An exception without a text would leave the user with nothing to go by, so the helper checks
    // this for all tests that use it.
    EXPECT_FALSE(std::string(e.what()).empty());
    return e.GetCause();
  }
  return -1;
}

// As OpenAndExtractAll, but each entry is only read through and checked (TestEntry).
int OpenAndTestAll(const std::string& archive, const std::string& password = "") {
  try {
    CZipArchive zip;
    zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
    if (!password.empty()) zip.UsePassword(password);
    for (int64_t i = 0; i < zip.EntryCount(); ++i) {
      // 100 stands for an entry that has no name or whose check gives false without raising.
      if (zip.EntryName(i).empty() || !zip.TestEntry(i)) return 100;
    }
    // Indexes outside the archive must be answered quietly: the one just past the last entry gives
    // false with ENOENT, and -1 gives an empty name. 101 tells this failure from one of an entry.
    if (zip.TestEntry(zip.EntryCount()) || zip.LastErrorCode() != ENOENT || !zip.EntryName(-1).empty()) return 101;
  } catch (const CZipException& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
    return e.GetCause();
  }
  return -1;
}

// Everything below the folder, subfolders and hidden files included, as sorted paths that begin
// with "./". The folder itself is left out and has to exist, because the command first changes
// into it.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  std::string out;
  RunCommand("cd " + ShellQuote(folder) + " && find . -mindepth 1 | sort", &out);
  size_t start = 0;
  // Each path ends at a newline, the last one too. For "./a.txt\n./c.txt\n" the newlines are at 7
  // and 15, so start goes 0, 8, 16 and the loop ends at the size.
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    names.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Like std::string::find, but a miss is reported as a test failure at the search itself, so that a
// case does not go on to damage the wrong place unnoticed.
size_t Find(const std::string& bytes, const std::string& what, size_t from = 0) {
  size_t pos = bytes.find(what, from);
  EXPECT_NE(pos, std::string::npos);
  return pos;
}

// Each case writes a good archive of one entry, changes its bytes and expects the given cause from
// extraction and from checking alike. Damage to the structure is ZIP_BAD_ARCHIVE, damage to the
// content ZIP_BAD_DATA.
TEST(ZipBadArchive, DamageIsAnErrorNeverASuccessAndLeavesNoFile) {
  const std::string content = Pattern(5000);
  struct Case {
    const char* label;
    int level;
    const char* password;
    // Changes the bytes of the archive in place and may also shorten or replace them.
    std::function<void(std::string&)> damage;
    int cause;
  };
  // The signatures that begin a central record and a local header; the cases count their offsets
  // from them.
  const std::string central("PK\x01\x02", 4);
  const std::string local("PK\x03\x04", 4);
  // Offset 20 of a central record is the low byte of the compressed size. In a local header the
  // name begins at 30, so 30 + 8 passes the fixed part and "data.txt". Changes by XOR with a value
  // other than zero always alter the byte, whatever it was, where a fixed new value might happen
  // to equal the old one.
  const Case cases[] = {
      {"truncated to half", 0, "", [](std::string& b) { b.resize(b.size() / 2); }, CZipException::ZIP_BAD_ARCHIVE},
      {"end record cut short", 0, "", [](std::string& b) { b.resize(b.size() - 1); }, CZipException::ZIP_BAD_ARCHIVE},
      {"central directory overwritten", 0, "",
       [&](std::string& b) { b.replace(Find(b, central), 4, "XXXX"); }, CZipException::ZIP_BAD_ARCHIVE},
      {"central size differs from the local one", 0, "",
       [&](std::string& b) { b[Find(b, central) + 20] ^= 0x01; }, CZipException::ZIP_BAD_ARCHIVE},
      {"local header overwritten", 0, "", [&](std::string& b) { b.replace(Find(b, local), 4, "XXXX"); },
       CZipException::ZIP_BAD_ARCHIVE},
      {"stored data changed (bad CRC)", 0, "", [&](std::string& b) { b[Find(b, content.substr(0, 64)) + 100] ^= 0x20; },
       CZipException::ZIP_BAD_DATA},
      {"deflated data changed", 9, "", [&](std::string& b) { b[Find(b, local) + 30 + 8 + 9 + 200] ^= 0x55; },
       CZipException::ZIP_BAD_DATA},
      {"encrypted data changed", 0, "pw", [&](std::string& b) { b[Find(b, local) + 30 + 8 + 9 + 12 + 100] ^= 0x01; },
       CZipException::ZIP_BAD_DATA},
      {"not an archive at all", 0, "", [&](std::string& b) { b = Pattern(3000); }, CZipException::ZIP_BAD_ARCHIVE},
      {"empty file", 0, "", [&](std::string& b) { b.clear(); }, CZipException::ZIP_BAD_ARCHIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::string archive = dir / "x.zip";
    MakeArchive(archive, {{"data.txt", content}}, c.level, c.password);
    std::string bytes = Bytes(archive);
    c.damage(bytes);
    PutBytes(archive, bytes);
    // The folder is made beforehand because Listing needs it even when the archive fails to open
    // and nothing is ever extracted.
    ASSERT_TRUE(CreateFolderForTest(dir / "out"));
    EXPECT_EQ(OpenAndExtractAll(archive, dir / "out", c.password), c.cause);
    EXPECT_TRUE(Listing(dir / "out").empty()) << "nothing, not even a partial file, is left";
    // A check that only reads the entries finds the same damage.
    EXPECT_EQ(OpenAndTestAll(archive, c.password), c.cause);
  }
}

// A damaged local header is found when its entry is read, not when the archive is opened: the
// other entries of the archive still come out whole.
TEST(ZipBadArchive, DamagedLocalHeaderFailsItsEntryAlone) {
  // The damaged entry is the middle one, so the test sees that entries before and after it are
  // unharmed.
  const Tree files = {{"a.txt", Pattern(3000)}, {"b.txt", Pattern(4000)}, {"c.txt", Pattern(5000)}};
  struct Case {
    const char* label;
    size_t at;  // offset in the local header of b.txt
    // XORed into the header from that offset on. A zero byte ends it, so a mask cannot contain
    // one.
    const char* bytes;
  };
  // The offsets are those of the fields in a ZIP local header. As worked values, the name length 5
  // of "b.txt" becomes 5 ^ 7 = 2, and the first letter 'b' (0x62) becomes 0x62 ^ 0x78 = 0x1A.
  const Case cases[] = {
      {"signature", 0, "XXXX"},
      {"CRC", 14, "\x01"},
      {"compressed size", 18, "\x02"},
      {"size", 22, "\x03"},
      {"name length", 26, "\x07"},
      {"name", 30, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::string archive = dir / "x.zip";
    MakeArchive(archive, files, 0);
    std::string bytes = Bytes(archive);
    const std::string local("PK\x03\x04", 4);
    // The search goes on behind the first signature and so finds the second header. Stored content
    // cannot give a false match, since Pattern writes capital letters and the signature has bytes
    // 3 and 4.
    const size_t second = bytes.find(local, Find(bytes, local) + 4);
    ASSERT_NE(second, std::string::npos);
    for (size_t i = 0; c.bytes[i]; ++i) bytes[second + c.at + i] ^= c.bytes[i];
    PutBytes(archive, bytes);
    const std::string out = dir / "out";
    CZipArchive zip;
    // Opening must succeed for all the cases, even with the signature of a local header gone, as
    // the directory is intact.
    zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
    ASSERT_EQ(zip.EntryCount(), 3);
    EXPECT_TRUE(zip.ExtractEntry(zip.FindEntry("a.txt"), out));
    EXPECT_TRUE(zip.ExtractEntry(zip.FindEntry("c.txt"), out));
    try {
      zip.ExtractEntry(zip.FindEntry("b.txt"), out);
      ADD_FAILURE() << "no exception";
    } catch (const CZipException& e) {
      EXPECT_EQ(e.GetCause(), CZipException::ZIP_BAD_ARCHIVE) << e.what();
      // The message has to name the entry, because the user must learn which file of the archive
      // is lost.
      EXPECT_NE(std::string(e.what()).find("b.txt"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Listing(out), (std::vector<std::string>{"./a.txt", "./c.txt"}));
    EXPECT_EQ(Bytes(out + "/c.txt"), files.at("c.txt"));
  }
}

// Archives of other writers pass the check of each entry's local header: an archive comment,
// data descriptors after the data (written to a stream that cannot seek), ZIP64 fields in the
// local headers, and names in UTF-8.
TEST(ZipBadArchive, LocalHeadersOfOtherWritersAreAccepted) {
  TempDir dir;
  // The comment of comment.zip begins with the end record's signature, so a search from the end of
  // the file meets a false record first. Stream has no seek, which makes zipfile write data
  // descriptors. For offsets.zip each central record gets the offset 0xFFFFFFFF and a 12-byte
  // ZIP64 field with the real one. Three entries lengthen the directory by 36 bytes, so its size
  // in the end record is set anew; its start stays, since nothing before it moves.
  const std::string script =
      "import sys, zipfile\n"
      "class Stream:\n"
      "    def __init__(self, f): self.f = f\n"
      "    def write(self, b): return self.f.write(b)\n"
      "    def flush(self): self.f.flush()\n"
      "data = {'one.txt': b'one\\n' * 300, 'dir/tw\\u00f6.bin': bytes(range(256)) * 40, 'empty': b''}\n"
      "def fill(z, zip64=False):\n"
      "    for name, content in data.items():\n"
      "        with z.open(zipfile.ZipInfo(name), 'w', force_zip64=zip64) as f: f.write(content)\n"
      "with zipfile.ZipFile(sys.argv[1] + '/comment.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.comment = b'PK\\x05\\x06 a comment that looks like an end record'\n"
      "    fill(z)\n"
      "with open(sys.argv[1] + '/descriptor.zip', 'wb') as f:\n"
      "    with zipfile.ZipFile(Stream(f), 'w', zipfile.ZIP_DEFLATED) as z: fill(z)\n"
      "with zipfile.ZipFile(sys.argv[1] + '/zip64.zip', 'w', zipfile.ZIP_STORED) as z: fill(z, True)\n"
      "with zipfile.ZipFile(sys.argv[1] + '/many.zip', 'w') as z:\n"  // ZIP64 end records: too many entries
      "    for i in range(70000): z.writestr('n%05d' % i, str(i))\n"
      // The local header offsets moved into ZIP64 fields of the central records, as beyond 4 GiB.
      "import struct\n"
      "with zipfile.ZipFile(sys.argv[1] + '/offsets.zip', 'w') as z: fill(z)\n"
      "b = bytearray(open(sys.argv[1] + '/offsets.zip', 'rb').read())\n"
      "end = b.rfind(b'PK\\x05\\x06')\n"
      "size, start = struct.unpack('<II', b[end + 12:end + 20])\n"
      "cd, out, i = b[start:start + size], bytearray(), 0\n"
      "while i < len(cd):\n"
      "    n, m, k = struct.unpack('<HHH', cd[i + 28:i + 34])\n"
      "    r = bytearray(cd[i:i + 46 + n + m + k])\n"
      "    offset = struct.unpack('<I', r[42:46])[0]\n"
      "    r[42:46] = b'\\xff' * 4\n"
      "    r[30:32] = struct.pack('<H', m + 12)\n"
      "    out += r[:46 + n] + struct.pack('<HHQ', 1, 8, offset) + r[46 + n:]\n"
      "    i += 46 + n + m + k\n"
      "b = b[:start] + out + b[start + size:]\n"
      "end = b.rfind(b'PK\\x05\\x06')\n"
      "b[end + 12:end + 16] = struct.pack('<I', len(out))\n"
      "open(sys.argv[1] + '/offsets.zip', 'wb').write(b)\n";
  WriteFile(dir / "make.py", script);
  std::string out;
  ASSERT_EQ(RunCommand("/usr/bin/python3 " + ShellQuote(dir / "make.py") + " " + ShellQuote(dir.path()), &out), 0) << out;
  // Counts the opens of archives: the reader opens each once and follows its directory.
  struct CCountingFs : ForwardingFileSystem {
    int opens = 0;
    bool OpenForRead(const std::string& path, std::unique_ptr<ReadableFile>& file, int& err) override {
      // The length is tested first because size() - 4 would wrap around for a shorter path.
      if (path.size() > 4 && path.compare(path.size() - 4, 4, ".zip") == 0) ++opens;
      return ForwardingFileSystem::OpenForRead(path, file, err);
    }
  } counting;
  // Passes the component's file calls on to the counting file system. Both have to outlive the
  // archives opened with them.
  CZipFileIo countingIo(counting);
  for (const char* name : {"comment.zip", "descriptor.zip", "zip64.zip", "offsets.zip"}) {
    SCOPED_TRACE(name);
    const std::string destination = dir / (std::string("out-") + name);
    // One counter serves all the archives, so it starts again for each.
    counting.opens = 0;
    {
      // This object serves the count alone. OpenAndExtractAll below opens the archive with an
      // object of its own that does not go through countingIo.
      CZipArchive zip(countingIo);
      zip.OpenArchive(dir / name, CZipArchive::ZIP_OPEN_EXISTING);
      EXPECT_EQ(zip.EntryCount(), 3);
    }
    EXPECT_EQ(counting.opens, 1) << "followed the directory";
    EXPECT_EQ(OpenAndExtractAll(dir / name, destination), -1);
    // 300 times the four bytes "one\n"; the next size is 40 times the 256 byte values.
    EXPECT_EQ(Bytes(destination + "/one.txt").size(), 1200u);
    EXPECT_EQ(Bytes(destination + "/dir/tw\u00f6.bin").size(), 10240u);
    EXPECT_TRUE(Exists(destination + "/empty"));
  }
  counting.opens = 0;
  CZipArchive many(countingIo);
  many.OpenArchive(dir / "many.zip", CZipArchive::ZIP_OPEN_EXISTING);
  // 70000 is more than the 65535 that the 16-bit count of the plain end record can express, so the
  // number has to come from the ZIP64 records.
  ASSERT_EQ(many.EntryCount(), 70000);
  EXPECT_EQ(counting.opens, 1);
  // The first entry, the one at the 16-bit limit and the last.
  for (const char* name : {"n00000", "n65535", "n69999"}) {
    ASSERT_TRUE(many.ExtractEntry(many.FindEntry(name), dir / "many"));
    // The content is the number without leading zeros: atoi skips the 'n', so "n00000" gives "0".
    EXPECT_EQ(Bytes(dir / (std::string("many/") + name)), std::to_string(std::atoi(name + 1)));
  }
}

TEST(ZipBadArchive, MissingArchiveRaises) {
  TempDir dir;
  CZipArchive zip;
  try {
    zip.OpenArchive(dir / "none.zip", CZipArchive::ZIP_OPEN_EXISTING);
    FAIL() << "no exception";
  } catch (const CZipException& e) {
    EXPECT_EQ(e.GetCause(), CZipException::ZIP_BAD_ARCHIVE);
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
  // After a failed open the object is simply closed. Searching and extracting answer with -1 and
  // false instead of raising.
  EXPECT_FALSE(zip.IsOpen());
  EXPECT_EQ(zip.FindEntry("a"), -1);
  EXPECT_FALSE(zip.ExtractEntry(0, dir / "out", true, ""));
  // -1 is what FindEntry gives for an unknown name, so its result may be handed on unchecked.
  EXPECT_FALSE(zip.ExtractEntry(-1, dir / "out", true, ""));
}

TEST(ZipBadArchive, NamesThatLeaveTheDestinationAreRefusedUnlessRenamed) {
  TempDir dir;
  std::string archive = dir / "evil.zip";
  // An absolute path inside the test's own folder: if it were ever written to, the listing at the
  // end would show it and nothing outside would be touched.
  std::string absolute = dir / "abs-evil.txt";
  std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    for name in ['../evil.txt', sys.argv[2], 'sub/../../evil2.txt', 'a/b/../../../evil3.txt', '..',"
      " 'good.txt']:\n"
      "        z.writestr(name, 'payload ' + name)\n";
  WriteFile(dir / "make.py", script);
  std::string out;
  ASSERT_EQ(RunCommand("/usr/bin/python3 " + ShellQuote(dir / "make.py") + " " + ShellQuote(archive) + " " +
                           ShellQuote(absolute),
                       &out),
            0)
      << out;
  // The destination lies two levels down so that an escape by one level still lands in the test's
  // folder. "../evil.txt" would become deep/evil.txt, and so would the longer names, which climb
  // one level more than they go down.
  std::string destination = dir / "deep/dest";
  WriteFile(destination + "/.keep", "");

  CZipArchive zip;
  zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
  ASSERT_EQ(zip.EntryCount(), 6);
  // Entries 0 to 4 have the bad names; entry 5 is good.txt.
  for (int64_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(zip.ExtractEntry(i, destination, true, ""));
    EXPECT_EQ(zip.LastErrorCode(), EINVAL);
    // Refused with either value of the third argument.
    EXPECT_FALSE(zip.ExtractEntry(i, destination, false, ""));
  }
  EXPECT_TRUE(zip.ExtractEntry(5, destination, true, ""));
  // Under a name the caller chose, the same entries are written inside the destination.
  EXPECT_TRUE(zip.ExtractEntry(0, destination, true, "renamed.txt"));
  // The whole folder of the test is listed, not just the destination, because a file that escaped
  // would be next to it or above it.
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"./deep", "./deep/dest", "./deep/dest/.keep",
                                                           "./deep/dest/good.txt", "./deep/dest/renamed.txt",
                                                           "./evil.zip", "./make.py"}));
  // The new name changes where the entry goes, not which content it has.
  EXPECT_EQ(ReadFile(destination + "/renamed.txt"), "payload ../evil.txt");
}

TEST(ZipPassword, WrongOrMissingPasswordRaisesAndLeavesNothing) {
  struct Case {
    const char* label;
    const char* password;  // given on extraction
  };
  // The empty password means that UsePassword is not called at all, while a single space is a
  // password like others and is simply wrong.
  const Case cases[] = {{"wrong", "wrong"}, {"missing", ""}, {"empty-ish", " "}};
  TempDir dir;
  // One entry compressed in memory and one streamed, by the component; one by Info-ZIP.
  std::string ours = dir / "ours.zip";
  MakeArchive(ours, {{"small.txt", Pattern(1000)}, {"large.txt", Pattern(200000)}}, 9, "right");
  WriteFile(dir / "src/theirs.txt", Pattern(3000));
  std::string theirs = dir / "theirs.zip";
  std::string out;
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir / "src") + " && zip -q -P right " + ShellQuote(theirs) + " theirs.txt", &out),
            0);
  for (const std::string& archive : {ours, theirs}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(archive + " " + c.label);
      CZipArchive zip;
      zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
      // Tests the first character, which is the terminating zero for the empty password.
      if (*c.password) zip.UsePassword(c.password);
      std::string destination = dir / "out";
      for (int64_t i = 0; i < zip.EntryCount(); ++i) {
        try {
          zip.ExtractEntry(i, destination, true, "");
          ADD_FAILURE() << "extracted with a bad password";
        } catch (const CZipException& e) {
          // A wrong password passes the header's check byte once in 256 tries; the data then fails.
          EXPECT_TRUE(e.GetCause() == CZipException::ZIP_BAD_PASSWORD || e.GetCause() == CZipException::ZIP_BAD_DATA)
              << e.what();
          // Without a password nothing is left to chance: no check byte can match by luck, so the
          // cause has to be exactly ZIP_BAD_PASSWORD.
          if (!*c.password) {
            EXPECT_EQ(e.GetCause(), CZipException::ZIP_BAD_PASSWORD);
          }
          EXPECT_EQ(std::string(e.what()).find("right"), std::string::npos) << "never the password in a message";
        }
      }
      EXPECT_FALSE(Exists(destination + "/small.txt"));
      EXPECT_FALSE(Exists(destination + "/large.txt"));
      EXPECT_FALSE(Exists(destination + "/theirs.txt"));
      // The destination may not have been created at all, and Listing cannot enter a folder that
      // does not exist.
      if (Exists(destination)) {
        EXPECT_TRUE(Listing(destination).empty());
      }
    }
  }
  // The cross-check: with the right password the same archives read well, so the failures above
  // came from the password and not from the archives.
  EXPECT_EQ(OpenAndExtractAll(ours, dir / "good", "right"), -1);
  EXPECT_EQ(OpenAndTestAll(ours, "right"), -1);
  EXPECT_EQ(OpenAndTestAll(theirs, "right"), -1);
  EXPECT_EQ(OpenAndTestAll(ours), CZipException::ZIP_BAD_PASSWORD);
  EXPECT_EQ(ReadFile(dir / "good/large.txt"), Pattern(200000));
}

TEST(ZipDiskErrors, ErrorsWhileWritingRaiseWithTheSystemTextAndLeaveNoArchive) {
  struct Case {
    const char* label;
    // Sets the fault on the io object the archive already uses, at the moment the case calls for.
    std::function<void(CFailingZipIo&)> arm;
    bool failsInAdd;  // armed before adding and fails there; else armed before CloseArchive
    const char* text;
  };
  // The limit of 1500000 is reached inside big.bin even when it is compressed: 26 letters need
  // about 4.7 bits each, so 6 MiB shrink to some 3.7 MB at best.
  const Case cases[] = {
      {"full disk while adding", [](CFailingZipIo& io) { io.FailWritesAfter(0); }, true, "No space left on device"},
      {"full disk half-way through a file", [](CFailingZipIo& io) { io.FailWritesAfter(1500000); }, true,
       "No space left on device"},
      {"write error at the central directory",
       [](CFailingZipIo& io) { io.FailWritesAfter(0), io.writeError = EIO; }, false, "Input/output error"},
      {"flush to disk fails", [](CFailingZipIo& io) { io.syncError = EIO; }, false, "Input/output error"},
      {"rename refused", [](CFailingZipIo& io) { io.renameError = EACCES; }, false, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    WriteFile(dir / "src/big.bin", Pattern(6 * 1024 * 1024));  // several times the 1 MiB write buffer
    WriteFile(dir / "src/small.txt", "small");
    std::string archive = dir / "out/x.zip";
    WriteFile(dir / "out/.keep", "");
    CFailingZipIo io;
    {
      CZipArchive zip(io);
      zip.SetInMemoryLimit(64 * 1024);
      zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
      // Armed after OpenArchive, so that creating the temporary file succeeds and the error
      // belongs to the adding.
      if (c.failsInAdd) c.arm(io);
      try {
        // Succeeds even on a full disk, since so few bytes stay in the write buffer; the fault
        // shows when big.bin fills it.
        ASSERT_TRUE(zip.AddFileEntry(dir / "src/small.txt", "small.txt", -1));
        zip.AddFileEntry(dir / "src/big.bin", "big.bin", -1);
        // Reached when adding raised nothing, which is right for the cases that fail on closing.
        EXPECT_FALSE(c.failsInAdd) << "no exception while adding";
        c.arm(io);
        zip.CloseArchive();
        ADD_FAILURE() << "no exception";
      } catch (const CZipException& e) {
        EXPECT_EQ(e.GetCause(), CZipException::ZIP_DISK_ERROR);
        EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(archive), std::string::npos) << e.what();
      }
      // After a disk error the object stays failed. Adding and closing raise again, so a caller
      // that ignored the first exception cannot end up with an archive that lacks entries.
      if (c.failsInAdd) {
        EXPECT_THROW(zip.AddFileEntry(dir / "src/small.txt", "again.txt", -1), CZipException);
        EXPECT_THROW(zip.CloseArchive(), CZipException);
      }
    }
    // Looked at after the block above has ended, because the destructor also takes part in
    // removing the temporary file.
    EXPECT_EQ(Listing(dir / "out"), std::vector<std::string>{"./.keep"}) << "no archive, no temporary file";
  }
}

TEST(ZipDiskErrors, ArchiveThatCannotBeCreatedRaises) {
  TempDir dir;
  CFailingZipIo io;
  io.createTempError = EACCES;
  CZipArchive zip(io);
  try {
    zip.OpenArchive(dir / "x.zip", CZipArchive::ZIP_CREATE_NEW);
    FAIL() << "no exception";
  } catch (const CZipException& e) {
    EXPECT_EQ(e.GetCause(), CZipException::ZIP_DISK_ERROR);
    EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos) << e.what();
  }
  // The failed open leaves no archive to add to, and this is misuse that raises, not a false
  // result.
  EXPECT_THROW(zip.AddFileEntry(dir / "x.zip", "x", -1), CZipException);
  // Here the real file system refuses: the component does not create missing folders for an
  // archive.
  EXPECT_THROW(CZipArchive().OpenArchive(dir / "no/such/folder/x.zip", CZipArchive::ZIP_CREATE_NEW), CZipException);
}

TEST(ZipDiskErrors, ErrorsWhileExtractingRaiseAndLeaveNoTarget) {
  struct Case {
    const char* label;
    std::function<void(CFailingZipIo&)> arm;
    const char* text;
  };
  // The entry has 500000 bytes, so the limit of 100000 strikes when part of the target has been
  // written, and the unfinished file has to go.
  const Case cases[] = {
      {"full disk", [](CFailingZipIo& io) { io.FailWritesAfter(100000); }, "No space left on device"},
      {"target cannot be created", [](CFailingZipIo& io) { io.createTempError = EACCES; }, "Permission denied"},
      {"flush fails", [](CFailingZipIo& io) { io.syncError = EIO; }, "Input/output error"},
      {"rename refused", [](CFailingZipIo& io) { io.renameError = EPERM; }, "Operation not permitted"},
  };
  TempDir dir;
  std::string archive = dir / "x.zip";
  MakeArchive(archive, {{"data.bin", Pattern(500000)}}, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CFailingZipIo io;
    CZipArchive zip(io);
    zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
    // Armed once the archive is open, so that the fault meets the extraction.
    c.arm(io);
    std::string destination = dir / "out";
    WriteFile(destination + "/.keep", "");
    try {
      zip.ExtractEntry(0, destination, true, "");
      ADD_FAILURE() << "no exception";
    } catch (const CZipException& e) {
      EXPECT_EQ(e.GetCause(), CZipException::ZIP_DISK_ERROR);
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
    // Neither the target nor its temporary file may remain; .keep shows that the rest of the
    // folder is untouched.
    EXPECT_EQ(Listing(destination), std::vector<std::string>{"./.keep"});
  }
}

TEST(ZipSource, SourcesThatCannotBeAddedGiveFalseAndLeaveTheArchiveIntact) {
  TempDir dir;
  WriteFile(dir / "src/good.txt", "good");
  WriteFile(dir / "src/streamed.bin", Pattern(3 * 1024 * 1024));
  // 30000 bytes fit the 64 KiB limit set below and are read into memory, while the 3 MiB file is
  // streamed.
  WriteFile(dir / "src/buffered.txt", Pattern(30000));
  ASSERT_EQ(mkfifo((dir / "src/fifo").c_str(), 0644), 0);
  ASSERT_TRUE(CreateFolderForTest(dir / "src/folder"));

  struct Case {
    const char* source;
    const char* name;
    // Counted from 0 for this case alone, so 2 breaks the third read of the source.
    int failReadAtCall;  // -1: reads succeed
    int error;
  };
  const Case cases[] = {
      {"src/missing.txt", "missing.txt", -1, ENOENT},
      {"src/folder", "folder", -1, EISDIR},
      {"src/fifo", "fifo", -1, EINVAL},  // never opened for reading, so never blocks
      {"src/streamed.bin", "streamed.bin", 2, EIO},
      {"src/streamed.bin", "streamed.bin", 40, EIO},  // after the archive's buffer went to the disk
      {"src/buffered.txt", "buffered.txt", 0, EIO},
      {"src/good.txt", "../escape.txt", -1, EINVAL},
      {"src/good.txt", "/absolute.txt", -1, EINVAL},
      {"src/good.txt", "", -1, EINVAL},
  };
  std::string archive = dir / "x.zip";
  CFailingZipIo io;
  CZipArchive zip(io);
  zip.SetInMemoryLimit(64 * 1024);
  zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
  // An entry from before the failures, to show that they do not harm what the archive already
  // holds.
  ASSERT_TRUE(zip.AddFileEntry(dir / "src/good.txt", "first.txt", 9));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // The archive goes on using this same object; the assignment clears its faults and counters in
    // place.
    io = CFailingZipIo();  // counts reads from this call on
    io.failReadAtCall = c.failReadAtCall;
    EXPECT_FALSE(zip.AddFileEntry(dir / c.source, c.name, 9));
    EXPECT_EQ(zip.LastErrorCode(), c.error);
    EXPECT_EQ(zip.LastErrorText(), SystemErrorText(c.error));
    // Finishing after a failed add has to be harmless, since a caller may do it without looking at
    // the result.
    zip.FinishEntry();
  }
  io = CFailingZipIo();
  ASSERT_TRUE(zip.AddFileEntry(dir / "src/streamed.bin", "last.bin", 9));
  // first.txt and last.bin; the nine failures left no entry, not even those that broke off after
  // data had been written.
  EXPECT_EQ(zip.EntryCount(), 2);
  zip.CloseArchive();

  Manifest manifest{{"first.txt", dir / "src/good.txt"}, {"last.bin", dir / "src/streamed.bin"}};
  // Three other readers check the archive, because bytes left over from a broken entry might go
  // unnoticed by the component's own reader.
  EXPECT_EQ(UnzipTest(archive), "");
  EXPECT_EQ(SevenZipTest(archive), "");
  EXPECT_EQ(PythonCheck(archive, manifest), "");
}

// A file that grows while it is read is saved as it was when it was opened, not read on to its
// new end: in memory and streamed, deflated in one piece or in blocks, stored, encrypted or not.
TEST(ZipSource, FileThatGrowsWhileItIsReadIsSavedAtItsSizeWhenOpened) {
  struct Case {
    const char* label;
    size_t size;
    int level;
    const char* password;
  };
  // Against the limit of 64 KiB, 5000 bytes go through memory and 300000 are streamed.
  const Case cases[] = {
      {"in memory", 5000, 9, ""},
      {"in memory, stored, encrypted", 5000, 0, "pw"},
      {"streamed", 300000, -1, ""},
      {"streamed, encrypted", 300000, 1, "pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string original = Pattern(c.size);
    WriteFile(dir / "grows.log", original);
    // A second copy keeps the original content, since grows.log itself no longer has it after the
    // add.
    WriteFile(dir / "expected.log", original);
    // The copy also takes over the modification time, and must do so before the add, as growing
    // changes the time of grows.log.
    std::filesystem::last_write_time(dir / "expected.log", std::filesystem::last_write_time(dir / "grows.log"));
    WriteFile(dir / "steady.txt", "steady");
    CGrowingZipIo io;
    io.growing = {dir / "grows.log"};
    // More than either size, so the source at least doubles and reading on to the new end would
    // show clearly.
    io.extra = std::string(700000, 'x');
    const std::string archive = dir / "x.zip";
    CZipArchive zip(io);
    zip.SetInMemoryLimit(64 * 1024);
    zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
    zip.UsePassword(c.password);
    ASSERT_TRUE(zip.AddFileEntry(dir / "grows.log", "grows.log", c.level));
    EXPECT_TRUE(zip.SourceGrew());
    ASSERT_TRUE(zip.AddFileEntry(dir / "steady.txt", "steady.txt", c.level));
    // The answer is about the file added last: the steady file sets it back to false.
    EXPECT_FALSE(zip.SourceGrew());
    zip.CloseArchive();
    EXPECT_EQ(UnzipTest(archive, c.password), "");
    EXPECT_EQ(PythonCheck(archive, {{"grows.log", dir / "expected.log"}, {"steady.txt", dir / "steady.txt"}},
                          c.password),
              "");
  }
}

TEST(ZipSource, WrongUseRaises) {
  TempDir dir;
  WriteFile(dir / "a.txt", "a");
  CZipArchive zip;
  EXPECT_THROW(zip.AddFileEntry(dir / "a.txt", "a.txt", 9), CZipException);
  zip.OpenArchive(dir / "x.zip", CZipArchive::ZIP_CREATE_NEW);
  // Levels end at 9. A level outside the range is a mistake of the caller and raises, unlike a
  // source that cannot be read, which gives false.
  EXPECT_THROW(zip.AddFileEntry(dir / "a.txt", "a.txt", 10), CZipException);
  EXPECT_EQ(zip.FindEntry("a.txt"), -1);
  EXPECT_FALSE(zip.ExtractEntry(0, dir / "out", true, ""));
  zip.CloseArchive();
  zip.CloseArchive();  // closing twice does nothing
  zip.OpenArchive(dir / "x.zip", CZipArchive::ZIP_OPEN_EXISTING);
  // An archive closed without entries is still valid and opens with a count of 0.
  EXPECT_EQ(zip.EntryCount(), 0);
  // An archive opened for reading takes no new entries.
  EXPECT_THROW(zip.AddFileEntry(dir / "a.txt", "a.txt", 9), CZipException);
}

// A fault put into the file system reaches the component: it reads sources, writes archives and
// reads them, and extracts entries through the file system only.
TEST(ZipThroughTheFileSystem, FaultsOfTheFileSystemReachArchives) {
  TempDir dir;
  WriteFile(dir / "a.txt", Pattern(5000));
  const std::string archive = dir / "a.zip";
  MakeArchive(archive, {{"a.txt", Pattern(5000)}}, 9);
  // Made before the tree is recorded, so that extracting into it does not count as a change.
  ASSERT_TRUE(CreateFolderForTest(dir / "out"));
  const Tree before = ReadTree(dir.path());

  // Each step gives false (LastErrorCode tells why) or raises.
  using Step = std::function<bool(CZipArchive& zip)>;
  // Gives false for a source that cannot be read and lets disk errors raise. The archive is
  // discarded after a failed add, so no b.zip appears.
  const Step addSource = [&](CZipArchive& zip) {
    zip.OpenArchive(dir / "b.zip", CZipArchive::ZIP_CREATE_NEW);
    const bool added = zip.AddFileEntry(dir / "a.txt", "a.txt", 9);
    if (added) zip.CloseArchive();
    zip.DiscardArchive();
    return added;
  };
  const Step open = [&](CZipArchive& zip) {
    zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
    return true;
  };
  // Opening raises when it fails, so a false result here comes from the extraction.
  const Step extract = [&](CZipArchive& zip) { return open(zip) && zip.ExtractEntry(0, dir / "out", true, ""); };
  struct Case {
    const char* name;
    std::string openFails;
    int openError, writeError, renameError;
    // Refers to one of the steps above, which therefore have to live as long as the cases.
    const Step& step;
    int cause;  // of the exception raised; -1 for a false result
    int err;
  };
  const Case cases[] = {
      {"a source that cannot be opened", dir / "a.txt", EACCES, 0, 0, addSource, -1, EACCES},
      {"a full disk", "", 0, ENOSPC, 0, addSource, CZipException::ZIP_DISK_ERROR, ENOSPC},
      {"a rename refused", "", 0, 0, EROFS, addSource, CZipException::ZIP_DISK_ERROR, EROFS},
      {"an archive that cannot be read", archive, EIO, 0, 0, open, CZipException::ZIP_BAD_ARCHIVE, EIO},
      {"an entry that cannot be written out", dir / "out", EROFS, 0, 0, extract, CZipException::ZIP_DISK_ERROR, EROFS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyFileSystem faulty;
    faulty.openFails = c.openFails;
    faulty.openError = c.openError;
    faulty.writeError = c.writeError;
    faulty.renameError = c.renameError;
    // The archive below is given no io object and so takes the default services. The order
    // matters: faulty has to exist before it is put in place, and zip has to be created after
    // that. They are taken down in the reverse order.
    ScopedDefaultServices use(SystemServices().WithFiles(faulty));
    CZipArchive zip;
    int cause = -1;
    int err = 0;
    try {
      // An error may come as a false result or as an exception. Both are brought into cause and
      // err, so one pair of checks serves all the cases; -1 remains as the cause when nothing was
      // raised.
      EXPECT_FALSE(c.step(zip));
      err = zip.LastErrorCode();
    } catch (const CZipException& e) {
      cause = e.GetCause();
      err = e.GetSystemError();
    }
    EXPECT_EQ(cause, c.cause);
    EXPECT_EQ(err, c.err);
  }
  // Compares the whole folder after all the cases, so a stray b.zip, temporary file or extracted
  // entry from any of them fails the test.
  EXPECT_EQ(ReadTree(dir.path()), before) << "a failed write leaves nothing behind";
}

}  // namespace
