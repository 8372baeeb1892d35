// AES-256 entries (WinZip's AE-2): archives written here are read by 7-Zip with the right password
// and refused with a wrong one; archives 7-Zip encrypted are read here; a wrong password or a
// changed byte is an error, never a wrong file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/zip/internal/zip_format.h"
#include "platform/zip/zip_archive.h"
#include "platform/zip/zip_compress_ahead.h"
#include "support/test_data.h"
#include "support/test_tree.h"
#include "zip_test_tools.h"

using namespace testsupport;
using namespace ziptest;

namespace {

// Small enough that the corpus can cross it cheaply: the two big files are sized as multiples of
// it, 5 * 65536 + 17 = 327697 and 3 * 65536 + 3 = 196611 bytes, so they stay above it if it
// changes.
constexpr uint64_t kInMemoryLimit = 64 * 1024;
const std::string kPassword = "c0rrect horse";

// Stored, deflated, empty, incompressible and streamed (above kInMemoryLimit) entries.
struct Corpus : SourceFiles {
  Corpus() {
    // Keep the empty file first: the header test reads the archive's first entry and expects its
    // real method to be 0, stored, even at a deflating level.
    Add("empty.txt", "");
    Add("one.txt", "x");
    Add("docs/letter.txt", PseudoText(20000, 1));
    Add("noise/small.bin", PseudoNoise(5000, 2));
    Add("big/text.log", PseudoText(5 * kInMemoryLimit + 17, 3));
    Add("big/noise.dat", PseudoNoise(3 * kInMemoryLimit + 3, 4));
    // A name with two-byte UTF-8 characters, so that comparing the extracted files also checks
    // that such names survive the round trip.
    Add("dokumenty/\xC5\xBElu\xC5\xA5.txt", PseudoText(3000, 5));
  }
};

bool Has7z() { return HaveProgram("7z"); }

// 7-Zip's listing of the archive's methods: "AES-256" for every entry when it is AES-encrypted.
std::string SevenZipMethods(const std::string& archive) {
  // Returns the method values in listing order, each followed by a semicolon, or an empty string
  // when the listing has none.
  std::string out = Run("7z l -slt " + ShellQuote("-p" + kPassword) + " " + ShellQuote(archive));
  std::string methods;
  // The marker is 10 characters long with its leading newline, so the value starts at `at + 10`
  // and runs to the next newline. With the marker at 100 and the newline at 123, the 13 characters
  // of "AES-256 Store" are taken. The leading newline keeps the match to the start of a line.
  for (size_t at = out.find("\nMethod = "); at != std::string::npos; at = out.find("\nMethod = ", at + 1))
    methods += out.substr(at + 10, out.find('\n', at + 1) - at - 10) + ";";
  return methods;
}

// Extracts with 7-Zip and compares every file with its source.
void ExpectSevenZipExtracts(const Corpus& corpus, const std::string& archive) {
  TempDir out;
  int rc = 0;
  // -y answers 7-Zip's questions, so the run cannot stop to wait for input.
  std::string said = ziptest::Run("7z x -y " + ShellQuote("-p" + kPassword) + " " + ShellQuote("-o" + out.path()) + " " +
                             ShellQuote(archive),
                         &rc);
  ASSERT_EQ(rc, 0) << said;
  for (size_t i = 0; i < corpus.names.size(); ++i)
    EXPECT_EQ(ReadFile(out / corpus.names[i]), ReadFile(corpus.paths[i])) << corpus.names[i];
}

// `names` and `sources` run in parallel: entry names[i] must hold the bytes of the file
// sources[i].
void ExpectOstranaExtracts(const std::string& archive, const std::vector<std::string>& names,
                           const std::vector<std::string>& sources, const std::string& password = kPassword) {
  CZipArchive zip;
  zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
  zip.UsePassword(password);
  TempDir out;
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const int64_t index = zip.FindEntry(names[i]);
    ASSERT_GE(index, 0);
    // Only an empty file may be unencrypted, since it has no content to protect. For any other
    // entry this catches an archive that was written without encryption, whose content would still
    // compare equal.
    EXPECT_TRUE(zip.IsEncryptedEntry(index) || ReadFile(sources[i]).empty());
    ASSERT_TRUE(zip.ExtractEntry(index, out.path()));
    EXPECT_EQ(ReadFile(out / names[i]), ReadFile(sources[i]));
  }
}

// Fatal assertions here only leave this helper; the calling test goes on. `level` is the deflate
// level: 0 stores, -1 is zlib's default.
void WriteAes(const Corpus& corpus, const std::string& archive, int level) {
  CZipArchive zip;
  zip.SetInMemoryLimit(kInMemoryLimit);
  zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
  zip.UsePassword(kPassword, ZIP_ENCRYPTION_AES256);
  for (size_t i = 0; i < corpus.paths.size(); ++i) ASSERT_TRUE(zip.AddFileEntry(corpus.paths[i], corpus.names[i], level));
  // The central directory comes after the entries, so the archive must be closed before anything
  // reads the file.
  zip.CloseArchive();
}

TEST(ZipAes, SevenZipReadsWhatWasWrittenAndRefusesAWrongPassword) {
  if (!Has7z()) GTEST_SKIP() << "7z is not installed";
  for (int level : {-1, 0, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    Corpus corpus;
    const std::string archive = corpus.dir / "aes.zip";
    WriteAes(corpus, archive, level);
    EXPECT_EQ(SevenZipTest(archive, kPassword), "");
    const std::string methods = SevenZipMethods(archive);
    EXPECT_EQ(methods.find("ZipCrypto"), std::string::npos) << methods;
    // One match is enough, because not every entry need use the same method: the empty file is
    // stored even when the level asks for deflate.
    EXPECT_NE(methods.find(level == 0 ? "AES-256 Store" : "AES-256 Deflate"), std::string::npos) << methods;
    ExpectSevenZipExtracts(corpus, archive);
    EXPECT_NE(SevenZipTest(archive, "not the password"), "");
    ExpectOstranaExtracts(archive, corpus.names, corpus.paths);
  }
}

TEST(ZipAes, HeadersSayAe2WithCrcZeroAndMethod99) {
  Corpus corpus;
  const std::string archive = corpus.dir / "aes.zip";
  WriteAes(corpus, archive, -1);
  const std::string bytes = ReadFile(archive);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  // The first entry's local header and its central record.
  ASSERT_EQ(zipformat::ReadU32(p), zipformat::kLocalHeaderSignature);
  // Method is at offset 8 and CRC at 14 in a local header; the central record has them at 10 and
  // 16. AE-2 leaves the CRC zero because the authentication code vouches for the data.
  EXPECT_EQ(zipformat::ReadU16(p + 8), 99);
  EXPECT_EQ(zipformat::ReadU32(p + 14), 0u);
  const size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  EXPECT_EQ(zipformat::ReadU16(p + central + 10), 99);
  EXPECT_EQ(zipformat::ReadU32(p + central + 16), 0u);
  // The AES extra field: AE-2, "AE", strength 3, and the real method (empty files are stored).
  const size_t extra = bytes.find(std::string("\x01\x99\x07\x00\x02\x00" "AE\x03", 9));
  ASSERT_NE(extra, std::string::npos);
  // The nine bytes matched are the field's id (2), size (2), version (2), vendor (2) and strength
  // (1), so the real method follows at offset 9. The first match belongs to empty.txt, hence 0.
  EXPECT_EQ(zipformat::ReadU16(p + extra + 9), 0);
}

TEST(ZipAes, ArchivesSevenZipEncryptedAreRestored) {
  if (!Has7z()) GTEST_SKIP() << "7z is not installed";
  // Stored and deflated; a large file crosses many of the reader's buffers.
  for (const char* level : {"-mx=0", "-mx=5"}) {
    SCOPED_TRACE(level);
    SourceFiles files;
    files.Add("empty.txt", "");
    files.Add("small.txt", "hello, world\n");
    files.Add("text/large.txt", PseudoText(3 * 1024 * 1024 + 5, 7));
    files.Add("noise.bin", PseudoNoise(700 * 1024, 8));
    const std::string archive = files.dir / "7z.zip";
    std::string names;
    for (const std::string& name : files.names) names += " " + ShellQuote(name);
    int rc = 0;
    // 7-Zip runs inside the source tree so that the entries get the relative names that are looked
    // up later. The inner command is quoted again as a whole because it is a single argument of sh
    // -c.
    std::string said = ziptest::Run("sh -c " + ShellQuote("cd " + ShellQuote(files.dir / "src-tree") +
                                                          " && 7z a -tzip -mem=AES256 " + level + " " +
                                                          ShellQuote("-p" + kPassword) + " " + ShellQuote(archive) + names),
                                    &rc);
    ASSERT_EQ(rc, 0) << said;
    ExpectOstranaExtracts(archive, files.names, files.paths);

    // A wrong password is refused before any file is made.
    CZipArchive zip;
    zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
    zip.UsePassword("wrong");
    TempDir out;
    try {
      zip.ExtractEntry(zip.FindEntry("small.txt"), out.path());
      // Reached only when nothing was thrown; without it a wrong password that was accepted would
      // pass unnoticed.
      ADD_FAILURE() << "a wrong password was taken";
    } catch (const CZipException& e) {
      EXPECT_EQ(e.GetCause(), CZipException::ZIP_BAD_PASSWORD) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(out / "small.txt"));
  }
}

// The offset of the first entry's data, and its size as stored, from its local header.
void FirstEntryData(const std::string& bytes, size_t& start, size_t& size) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  // Data follows the fixed header, the name and the extra field, whose lengths are at offsets 26
  // and 28. With the 30-byte header, an 8-byte name and an 11-byte extra field it starts at 49.
  start = zipformat::kLocalHeaderSize + zipformat::ReadU16(p + 26) + zipformat::ReadU16(p + 28);
  // For an AES entry this size covers more than the ciphertext: a 16-byte salt and 2-byte verifier
  // come before it, and a 10-byte authentication code after it.
  size = zipformat::ReadU32(p + 18);
}

TEST(ZipAes, AChangedByteIsAnErrorAndLeavesNoFile) {
  struct Case {
    const char* what;
    int level;
    std::string content;
    size_t (*where)(size_t size);  // offset in the stored data
  };
  const std::string text = PseudoText(40000, 3);
  const std::string noise = PseudoNoise(40000, 4);  // deflate keeps it stored
  // For 40000 bytes stored, the entry's data is 16 + 2 + 40000 + 10 = 40028 bytes. Offset 17 is
  // the verifier's second byte, 18 + 100 lies in the ciphertext, size - 11 = 40017 is its last
  // byte, and size - 3 = 40025 falls in the authentication code.
  const Case cases[] = {
      {"stored data", 0, text, [](size_t size) { return size / 2; }},
      {"deflated data", 9, text, [](size_t size) { return size / 2; }},
      {"incompressible data in a deflated entry", -1, noise, [](size_t) { return size_t{18 + 100}; }},
      {"last data byte", 0, text, [](size_t size) { return size - 11; }},
      {"authentication code", 0, text, [](size_t size) { return size - 3; }},
      {"verifier", 0, text, [](size_t) { return size_t{17}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SourceFiles files;
    files.Add("file.txt", c.content);
    const std::string archive = files.dir / "aes.zip";
    {
      CZipArchive zip;
      zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
      zip.UsePassword(kPassword, ZIP_ENCRYPTION_AES256);
      ASSERT_TRUE(zip.AddFileEntry(files.paths[0], "file.txt", c.level));
      zip.CloseArchive();
    }
    std::string bytes = ReadFile(archive);
    size_t start = 0, size = 0;
    FirstEntryData(bytes, start, size);
    // XOR flips one bit, so the byte differs whatever its value was; writing a fixed value could
    // leave it unchanged.
    bytes[start + c.where(size)] ^= 0x20;
    WriteFile(archive, bytes);

    CZipArchive zip;
    zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
    zip.UsePassword(kPassword);
    TempDir out;
    try {
      zip.ExtractEntry(0, out.path());
      ADD_FAILURE() << "a changed entry was extracted";
    } catch (const CZipException& e) {
      // Both causes are accepted, since a changed verifier looks just like a wrong password.
      EXPECT_TRUE(e.GetCause() == CZipException::ZIP_BAD_DATA || e.GetCause() == CZipException::ZIP_BAD_PASSWORD)
          << e.what();
    }
    // ls -A also lists hidden names, so a temporary file left behind fails the test as well as a
    // finished one.
    EXPECT_EQ(ziptest::Run("ls -A " + ShellQuote(out.path())), "");
  }
}

// AE-1 entries carry the CRC beside the authentication code: it is checked too. Made from an AE-2
// archive by setting the vendor version and the CRC in both headers.
TEST(ZipAes, Ae1EntriesHaveTheirCrcChecked) {
  const std::string content = PseudoText(30000, 9);
  const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                                   static_cast<uInt>(content.size())));
  // The second value differs from the right CRC in a single bit. The right one proves that the
  // patched archive is otherwise readable, so the failure of the other comes from the CRC alone.
  for (uint32_t stored : {crc, crc ^ 0x00010000u}) {
    SCOPED_TRACE(stored == crc ? "right CRC" : "wrong CRC");
    SourceFiles files;
    files.Add("file.txt", content);
    const std::string archive = files.dir / "ae1.zip";
    {
      CZipArchive zip;
      zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
      zip.UsePassword(kPassword, ZIP_ENCRYPTION_AES256);
      ASSERT_TRUE(zip.AddFileEntry(files.paths[0], "file.txt", -1));
      zip.CloseArchive();
    }
    std::string bytes = ReadFile(archive);
    // Zip fields are little-endian: 0x12345678 is written as 78 56 34 12.
    auto putU32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
    };
    const size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    // The only entry's local header starts the file, so its CRC is at 14 without any base offset.
    putU32(14, stored);
    putU32(central + 16, stored);
    int fields = 0;
    for (size_t at = bytes.find(std::string("\x01\x99\x07\x00\x02\x00", 6)); at != std::string::npos;
         at = bytes.find(std::string("\x01\x99\x07\x00\x02\x00", 6), at + 1)) {
      // Changes the low byte of the version from 2 to 1. The field occurs once in the local header
      // and once in the central record, and both must agree; the count below proves that both were
      // found.
      bytes[at + 4] = 1;
      ++fields;
    }
    ASSERT_EQ(fields, 2);
    WriteFile(archive, bytes);

    CZipArchive zip;
    zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
    zip.UsePassword(kPassword);
    TempDir out;
    if (stored == crc) {
      ASSERT_TRUE(zip.ExtractEntry(0, out.path()));
      EXPECT_EQ(ReadFile(out / "file.txt"), content);
    } else {
      try {
        zip.ExtractEntry(0, out.path());
        ADD_FAILURE() << "a wrong CRC was taken";
      } catch (const CZipException& e) {
        EXPECT_EQ(e.GetCause(), CZipException::ZIP_BAD_DATA);
        // The encrypted bytes and their authentication code are untouched, so the message must
        // name the CRC to show which check refused the entry.
        EXPECT_NE(std::string(e.what()).find("CRC"), std::string::npos) << e.what();
      }
      EXPECT_FALSE(std::filesystem::exists(out / "file.txt"));
    }
  }
}

TEST(ZipAes, CompressAheadOnSeveralThreadsGivesArchivesSevenZipReads) {
  if (!Has7z()) GTEST_SKIP() << "7z is not installed";
  Corpus corpus;
  // Sizes run from 200 to 9219 bytes, so entries take different times to prepare. With the
  // corpus's own 7 files this makes 37 entries, well beyond the window of 8.
  for (int i = 0; i < 30; ++i) corpus.Add("many/f" + std::to_string(i) + ".txt", PseudoText(200 + 311 * i, 20 + i));
  const std::string archive = corpus.dir / "ahead.zip";
  ZipCompressAheadSettings settings;
  settings.nThreads = 4;
  settings.nInMemoryLimit = kInMemoryLimit;
  settings.nBlockBytes = 16 * 1024;  // the large files are deflated in blocks on several threads
  settings.nWindowFiles = 8;
  // The password is given here as well as to the archive below, as entries are prepared before the
  // archive sees them.
  settings.strAesPassword = kPassword;
  {
    CZipCompressAhead ahead(corpus.paths, -1, settings);
    CZipArchive zip;
    zip.SetInMemoryLimit(kInMemoryLimit);
    zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
    zip.UsePassword(kPassword, ZIP_ENCRYPTION_AES256);
    for (size_t i = 0; i < ahead.Count(); ++i) {
      ZipPreparedEntry entry = ahead.Next();
      // Entries must come back in the order of corpus.paths, whichever thread finishes first,
      // because names[i] is paired with the i-th one.
      ASSERT_TRUE(zip.AddPreparedEntry(entry, corpus.names[i])) << corpus.names[i];
    }
    zip.CloseArchive();
  }
  EXPECT_EQ(SevenZipTest(archive, kPassword), "");
  ExpectSevenZipExtracts(corpus, archive);
  // Every entry has a salt of its own: no two entries begin their data alike.
  const std::string bytes = ReadFile(archive);
  std::set<std::string> salts;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t at = bytes.find("PK\x03\x04"); at != std::string::npos; at = bytes.find("PK\x03\x04", at + 4)) {
    // Passes over any signature match whose method field is not 99, the AES marker.
    if (zipformat::ReadU16(p + at + 8) != 99) continue;
    const size_t data = at + zipformat::kLocalHeaderSize + zipformat::ReadU16(p + at + 26) + zipformat::ReadU16(p + at + 28);
    // The first 16 bytes of an AES-256 entry's data are its salt. The set drops duplicates, so two
    // entries sharing one would make it smaller than the number of names.
    salts.insert(bytes.substr(data, 16));
  }
  EXPECT_EQ(salts.size(), corpus.names.size());
}

}  // namespace
