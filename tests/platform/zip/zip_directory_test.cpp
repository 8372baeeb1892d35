// The reader's central directory: archives of other writers whose directories the writer never
// makes (names in other code pages, methods it cannot read), damaged directories, and readers of
// several threads that share one directory.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/zip/zip_archive.h"
#include "support/test_tree.h"
#include "zip_test_tools.h"

using namespace testsupport;
using namespace ziptest;

namespace {

uint32_t U32At(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}
void PutU16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v);
  b[at + 1] = static_cast<char>(v >> 8);
}
void PutU32(std::string& b, size_t at, uint32_t v) {
  PutU16(b, at, static_cast<uint16_t>(v));
  PutU16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

const std::string kCentral("PK\x01\x02", 4);
const std::string kEnd("PK\x05\x06", 4);

// Where the records are in an archive's bytes.
struct Places {
  std::vector<size_t> central;  // each central record
  size_t end = 0;               // the end record
};
Places Find(const std::string& b) {
  Places p;
  p.end = b.rfind(kEnd);
  for (size_t at = U32At(b, p.end + 16); at < p.end && b.compare(at, 4, kCentral) == 0;
       at += 46 + static_cast<uint8_t>(b[at + 28]) + 256 * static_cast<uint8_t>(b[at + 29]) +
             static_cast<uint8_t>(b[at + 30]) + 256 * static_cast<uint8_t>(b[at + 31]) +
             static_cast<uint8_t>(b[at + 32]) + 256 * static_cast<uint8_t>(b[at + 33]))
    p.central.push_back(at);
  return p;
}

// Opens the archive and reads every entry through; the cause of the exception raised, -1 for none.
int OpenAndTestAll(const std::string& archive) {
  try {
    CZipArchive zip;
    zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
    for (int64_t i = 0; i < zip.EntryCount(); ++i) zip.TestEntry(i);
  } catch (const CZipException& e) {
    return e.GetCause();
  }
  return -1;
}

// An archive of Info-ZIP's zip (stored, with its extra fields) of two files.
std::string InfoZipArchive(const TempDir& dir) {
  WriteFile(dir / "src/a.txt", std::string(300, 'a'));
  WriteFile(dir / "src/d.txt", std::string(500, 'd'));
  std::string out;
  EXPECT_EQ(RunCommand("cd " + ShellQuote(dir / "src") + " && zip -q -0 ../base.zip a.txt d.txt", &out), 0) << out;
  return ReadFile(dir / "base.zip");
}

TEST(ZipDirectory, DamagedDirectoriesAreRefusedWhenOpened) {
  struct Case {
    const char* label;
    std::function<void(std::string&, const Places&)> damage;
  };
  const Case cases[] = {
      {"the count says more than the directory holds",
       [](std::string& b, const Places& p) { PutU16(b, p.end + 8, 3), PutU16(b, p.end + 10, 3); }},
      {"the count says fewer", [](std::string& b, const Places& p) { PutU16(b, p.end + 8, 1), PutU16(b, p.end + 10, 1); }},
      {"the counts of this disk and of all differ", [](std::string& b, const Places& p) { PutU16(b, p.end + 8, 1); }},
      {"a count far beyond the directory's size",
       [](std::string& b, const Places& p) { PutU16(b, p.end + 8, 0xFFFE), PutU16(b, p.end + 10, 0xFFFE); }},
      {"the directory begins after the end record",
       [](std::string& b, const Places& p) { PutU32(b, p.end + 16, static_cast<uint32_t>(p.end + 1)); }},
      {"the directory runs past the end record",
       [](std::string& b, const Places& p) { PutU32(b, p.end + 12, U32At(b, p.end + 12) + 100); }},
      {"another disk", [](std::string& b, const Places& p) { PutU16(b, p.end + 4, 1); }},
      {"a name running past the directory", [](std::string& b, const Places& p) { PutU16(b, p.central[1] + 28, 300); }},
      {"an extra field running past its record",
       [](std::string& b, const Places& p) { PutU16(b, p.central[0] + 46 + 5 + 2, 0x4000); }},
      {"a local header inside the directory",
       [](std::string& b, const Places& p) { PutU32(b, p.central[1] + 42, U32At(b, p.end + 16)); }},
      {"a full offset without its ZIP64 value",
       [](std::string& b, const Places& p) { PutU32(b, p.central[1] + 42, 0xFFFFFFFF); }},
      {"a name flagged UTF-8 that is not",
       [](std::string& b, const Places& p) { b[p.central[0] + 9] |= 0x08, b[p.central[0] + 46] = '\xFF'; }},
      {"the AES method without its field", [](std::string& b, const Places& p) { PutU16(b, p.central[0] + 10, 99); }},
      {"a ZIP64 locator pointing at no ZIP64 end record",
       [](std::string& b, const Places& p) {
         std::string locator("PK\x06\x07", 4);
         locator += std::string(16, '\0');
         locator[16] = 1;  // one disk; the record it points at (offset 0) is a local header
         b.insert(p.end, locator);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::string bytes = InfoZipArchive(dir);
    const Places places = Find(bytes);
    ASSERT_EQ(places.central.size(), 2u);
    ASSERT_EQ(OpenAndTestAll(dir / "base.zip"), -1);
    c.damage(bytes, places);
    WriteFile(dir / "x.zip", bytes);
    try {
      CZipArchive zip;
      zip.OpenArchive(dir / "x.zip", CZipArchive::ZIP_OPEN_EXISTING);
      ADD_FAILURE() << "opened";
    } catch (const CZipException& e) {
      EXPECT_EQ(e.GetCause(), CZipException::ZIP_BAD_ARCHIVE) << e.what();
      EXPECT_NE(std::string(e.what()).find(dir / "x.zip"), std::string::npos) << e.what();
    }
  }
}

// Every byte of the directory and the end record changed in turn: the archive opens and reads or
// raises, and never reads outside what it holds (the suite runs under AddressSanitizer).
TEST(ZipDirectory, NoChangedByteOfTheDirectoryLeadsOutOfBounds) {
  TempDir dir;
  const std::string bytes = InfoZipArchive(dir);
  const Places places = Find(bytes);
  for (size_t at = places.central[0]; at < bytes.size(); ++at) {
    for (char value : {'\0', '\xFF', '\x7F'}) {
      std::string damaged = bytes;
      damaged[at] = value;
      WriteFile(dir / "x.zip", damaged);
      const int cause = OpenAndTestAll(dir / "x.zip");
      EXPECT_TRUE(cause == -1 || cause == CZipException::ZIP_BAD_ARCHIVE || cause == CZipException::ZIP_BAD_DATA ||
                  cause == CZipException::ZIP_BAD_PASSWORD)
          << "byte " << at << " set to " << int(value) << ": cause " << cause;
    }
  }
}

// Names of older writers, without the UTF-8 flag: the bytes of a name that is not UTF-8 are read
// as code page 437 and the entry is found by its stored bytes too; a UTF-8 name is taken as it is;
// an Info-ZIP Unicode path field whose CRC matches the stored name gives the name.
TEST(ZipDirectory, NamesOfOtherCodePagesAreDecodedAsOtherToolsDecodeThem) {
  struct Case {
    const char* label;
    std::string stored;
    std::string unicodeField;  // an Info-ZIP Unicode path field with this name, when not empty
    bool fieldOfStoredName;    // the field's CRC is of the stored name
    std::string name;
    bool foundByStoredBytes;
  };
  const Case cases[] = {
      {"code page 437", "caf\x82 \xB3\xE1.txt", "", true, "caf\u00e9 \u2502\u00df.txt", true},
      {"UTF-8 without its flag", "caf\xC3\xA9.txt", "", true, "caf\u00e9.txt", true},
      {"a Unicode path field", "\x84.txt", "\u00fc.txt", true, "\u00fc.txt", false},
      {"a Unicode path field of another name", "\x84.txt", "\u00fc.txt", false, "\u00e4.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    // Python's zipfile writes the entry under a placeholder of the stored name's length, whose
    // bytes are then put in place in the local header and the central record.
    const std::string placeholder(c.stored.size(), 'N');
    std::string hex;
    for (unsigned char ch : c.stored) hex += "\\x" + std::string(1, "0123456789abcdef"[ch >> 4]) + "0123456789abcdef"[ch & 15];
    const std::string script =
        "import sys, zipfile, struct, zlib\n"
        "stored = b'" + hex + "'\n"
        "uname = sys.argv[2].encode()\n"
        "info = zipfile.ZipInfo('" + placeholder + "')\n"
        "if uname:\n"
        "    field = b'\\x01' + struct.pack('<I', zlib.crc32(stored if sys.argv[3] == '1' else b'other')) + uname\n"
        "    info.extra = struct.pack('<HH', 0x7075, len(field)) + field\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr(info, b'content')\n"
        "b = open(sys.argv[1], 'rb').read().replace(b'" + placeholder + "', stored)\n"
        "open(sys.argv[1], 'wb').write(b)\n";
    WriteFile(dir / "make.py", script);
    std::string out;
    ASSERT_EQ(RunCommand("/usr/bin/python3 " + ShellQuote(dir / "make.py") + " " + ShellQuote(dir / "x.zip") + " " +
                             ShellQuote(c.unicodeField) + (c.fieldOfStoredName ? " 1" : " 0"), &out), 0) << out;
    CZipArchive zip;
    zip.OpenArchive(dir / "x.zip", CZipArchive::ZIP_OPEN_EXISTING);
    ASSERT_EQ(zip.EntryCount(), 1);
    EXPECT_EQ(zip.EntryName(0), c.name);
    EXPECT_EQ(zip.FindEntry(c.name), 0);
    EXPECT_EQ(zip.FindEntry(c.stored), c.foundByStoredBytes || c.stored == c.name ? 0 : -1);
    ASSERT_TRUE(zip.ExtractEntry(0, dir / "out"));
    EXPECT_EQ(ReadTree(dir / "out"), (Tree{{c.name, "content"}}));
  }
}

// Methods other than stored and deflate: the archive opens, the other entries come out, and the
// entry of the other method raises a clear error without leaving a file.
TEST(ZipDirectory, AnEntryOfAnotherMethodFailsAlone) {
  TempDir dir;
  WriteFile(dir / "src/plain.txt", std::string(3000, 'p'));
  WriteFile(dir / "src/other.txt", std::string(3000, 'o'));
  std::string out;
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir / "src") + " && zip -q ../x.zip plain.txt && zip -q -Z bzip2 ../x.zip other.txt",
                       &out), 0) << out;
  CZipArchive zip;
  zip.OpenArchive(dir / "x.zip", CZipArchive::ZIP_OPEN_EXISTING);
  ASSERT_TRUE(zip.ExtractEntry(zip.FindEntry("plain.txt"), dir / "out"));
  try {
    zip.ExtractEntry(zip.FindEntry("other.txt"), dir / "out");
    ADD_FAILURE() << "extracted";
  } catch (const CZipException& e) {
    EXPECT_EQ(e.GetCause(), CZipException::ZIP_BAD_ARCHIVE);
    EXPECT_NE(std::string(e.what()).find("other.txt is compressed with a method that cannot be read (method 12)"),
              std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadTree(dir / "out"), (Tree{{"plain.txt", std::string(3000, 'p')}}));
}

// Objects opened for more threads on one archive share its directory and read on their own; an
// archive put in place of the one that is open is read anew.
TEST(ZipDirectory, ReadersOfOneArchiveOnSeveralThreads) {
  TempDir dir;
  Tree files;
  for (int i = 0; i < 200; ++i) files["f" + std::to_string(i) + ".txt"] = std::string(100 + i * 37, char('a' + i % 26));
  MakeTree(dir / "src", files);
  std::string out;
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir / "src") + " && zip -q -r ../x.zip .", &out), 0) << out;
  CZipArchive first;
  first.OpenArchive(dir / "x.zip", CZipArchive::ZIP_OPEN_EXISTING);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      CZipArchive again;
      again.OpenArchive(dir / "x.zip", CZipArchive::ZIP_OPEN_EXISTING_AGAIN);
      for (int i = t; i < 200; i += 4) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        EXPECT_TRUE(again.ExtractEntry(again.FindEntry(name), dir / "out")) << name;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ReadTree(dir / "out"), files);

  // Another archive at the same path, while the first object still has the old one open.
  WriteFile(dir / "src2/new.txt", "new");
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir / "src2") + " && zip -q ../y.zip new.txt && mv ../y.zip ../x.zip", &out), 0)
      << out;
  CZipArchive again;
  again.OpenArchive(dir / "x.zip", CZipArchive::ZIP_OPEN_EXISTING_AGAIN);
  EXPECT_EQ(again.EntryCount(), 1);
  EXPECT_EQ(again.FindEntry("new.txt"), 0);
  EXPECT_EQ(first.EntryCount(), 200);
  EXPECT_TRUE(first.TestEntry(first.FindEntry("f199.txt")));
}

}  // namespace
