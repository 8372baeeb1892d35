// Archives written by the component, read by Info-ZIP unzip, 7-Zip and Python's zipfile; archives
// written by Info-ZIP zip and 7-Zip, read and extracted by the component.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "platform/zip/zip_archive.h"
#include "support/test_tree.h"
#include "zip_test_tools.h"

using namespace testsupport;
using namespace ziptest;

namespace {

// Files above this size are streamed into the archives of these tests, the smaller ones are
// compressed in memory first: both forms of entry are in every archive.
constexpr uint64_t kStreamFrom = 64 * 1024;

struct SourceFile {
  std::string name;  // relative path, also the entry name
  std::string content;
  mode_t mode;
  time_t mtime;
};

std::string Pseudorandom(size_t size, uint32_t seed) {
  std::string text(size, '\0');
  for (auto& c : text) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return text;
}

std::string Prose(size_t size) {
  static const char* words[] = {"backup ", "archive ", "restore ", "the ", "of ", "files ", "folder\n", "zip "};
  std::string text;
  uint32_t seed = 7;
  while (text.size() < size) {
    seed = seed * 1664525u + 1013904223u;
    text += words[(seed >> 16) % 8];
  }
  text.resize(size);
  return text;
}

// A small tree with the cases that matter to readers: non-ASCII names, an empty file, a file with
// no extension, incompressible data, files large enough to be streamed (kStreamFrom), and unusual
// modes.
std::vector<SourceFile> SampleFiles() {
  std::string mixed = Prose(300000) + Pseudorandom(300000, 99);
  return {
      {"docs/letter.txt", Prose(20000), 0644, 1084802707},               // odd second
      {"docs/\xC3\x9C" "bersicht \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC.txt", Prose(3000), 0644, 1300000000},
      {"empty.dat", "", 0644, 1200000000},
      {"README", "no extension\n", 0644, 1200000002},
      {"bin/random.bin", Pseudorandom(200000, 5), 0640, 1500000000},
      {"big/stream.bin", mixed, 0644, 1600000001},
      {"tools/run.sh", "#!/bin/sh\necho hi\n", 0755, 1400000000},
      {"secret.txt", "private\n", 0600, 1400000010},
      {"readonly.txt", "do not touch\n", 0444, 1400000020},
      {"old/1965.txt", "from before 1970\n", 0644, -140000001},  // 25 July 1965, an odd second
  };
}

void SetModeAndTime(const std::string& path, mode_t mode, time_t mtime) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void MakeSources(const std::string& root, const std::vector<SourceFile>& files) {
  for (const SourceFile& f : files) {
    WriteFile(root + "/" + f.name, f.content);
    SetModeAndTime(root + "/" + f.name, f.mode, f.mtime);
  }
}

// What the DOS time of an entry holds for every earlier time: 1 January 1980, 00:00 local time.
time_t FirstMomentOf1980() {
  struct tm first {};
  first.tm_year = 80;
  first.tm_mday = 1;
  first.tm_isdst = -1;
  return mktime(&first);
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// Extracts every entry of `files` from `archive` with the component and compares the results.
// `exactTime` false allows the two-second steps of DOS time (archives without a Unix time field),
// and its first moment for earlier times.
void ExpectComponentExtracts(const std::string& archive, const std::string& password,
                             const std::vector<SourceFile>& files, const std::string& destination, bool checkMode,
                             bool exactTime) {
  CZipArchive zip;
  zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
  if (!password.empty()) zip.UsePassword(password);
  for (const SourceFile& f : files) {
    SCOPED_TRACE(f.name);
    int64_t index = zip.FindEntry(f.name);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(zip.ExtractEntry(index, destination + "/", true, std::string(), CZipArchive::ZIP_BUFFER_SIZE));
    std::string target = destination + "/" + f.name;
    EXPECT_EQ(ReadFile(target), f.content);
    struct stat st = StatOf(target);
    if (checkMode) {
      EXPECT_EQ(st.st_mode & 07777, f.mode);
    }
    if (exactTime) {
      EXPECT_EQ(st.st_mtime, f.mtime);
    } else if (f.mtime < FirstMomentOf1980()) {
      EXPECT_EQ(st.st_mtime, FirstMomentOf1980());
    } else {
      EXPECT_LE(std::abs(static_cast<long>(st.st_mtime - f.mtime)), 2);
    }
  }
  zip.CloseArchive();
}

struct WriteCase {
  int level;
  const char* password;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << "level " << c.level << (*c.password ? ", password" : ""); }

class ZipWrittenArchive : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ZipWrittenArchive, EveryToolReadsItAndTheComponentExtractsIt) {
  const WriteCase c = GetParam();
  TempDir dir;
  std::vector<SourceFile> files = SampleFiles();
  MakeSources(dir / "src", files);
  std::string archive = dir / "out.zip";

  CZipArchive zip;
  zip.SetInMemoryLimit(kStreamFrom);
  zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
  if (*c.password) zip.UsePassword(c.password);
  EXPECT_EQ(zip.ArchivePath(), archive);
  Manifest manifest;
  for (const SourceFile& f : files) {
    ASSERT_TRUE(zip.AddFileEntry(dir / ("src/" + f.name), f.name, c.level, CZipArchive::ZIP_BUFFER_SIZE)) << f.name;
    manifest.emplace_back(f.name, dir / ("src/" + f.name));
  }
  EXPECT_FALSE(Exists(archive)) << "the archive appears only when it is complete";
  zip.CloseArchive();
  ASSERT_TRUE(Exists(archive));

  EXPECT_EQ(UnzipTest(archive, c.password), "");
  EXPECT_EQ(SevenZipTest(archive, c.password), "");
  EXPECT_EQ(PythonCheck(archive, manifest, c.password), "");
  ExpectComponentExtracts(archive, c.password, files, dir / "out", true, true);

  // unzip itself restores the permission bits and times it finds.
  std::string out;
  ASSERT_EQ(RunCommand("unzip -q " + (*c.password ? "-P " + ShellQuote(c.password) + " " : std::string()) +
                           ShellQuote(archive) + " -d " + ShellQuote(dir / "unzipped") + " </dev/null",
                       &out),
            0)
      << out;
  // It leaves an extended timestamp before 1970 unread and takes the DOS time instead.
  for (const SourceFile& f : files) {
    struct stat st = StatOf(dir / ("unzipped/" + f.name));
    EXPECT_EQ(st.st_mode & 0777, f.mode) << f.name;
    EXPECT_EQ(st.st_mtime, f.mtime >= 0 ? f.mtime : FirstMomentOf1980()) << f.name;
  }
}

INSTANTIATE_TEST_SUITE_P(LevelsAndPasswords, ZipWrittenArchive,
                         ::testing::Values(WriteCase{9, ""}, WriteCase{-1, ""}, WriteCase{1, ""}, WriteCase{0, ""},
                                           WriteCase{9, "s3cret pass!"}, WriteCase{-1, "s3cret pass!"},
                                           WriteCase{1, "s3cret pass!"}, WriteCase{0, "s3cret pass!"}),
                         [](const ::testing::TestParamInfo<WriteCase>& info) {
                           std::string level = info.param.level < 0 ? "Default" : std::to_string(info.param.level);
                           return "Level" + level + (*info.param.password ? "WithPassword" : "");
                         });

struct ForeignCase {
  const char* label;
  const char* command;  // run in the source folder; %s is the archive path
  const char* password;
  bool keepsMode;
  bool keepsExactTime;
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.label; }

class ZipForeignArchive : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ZipForeignArchive, ComponentFindsAndExtractsEveryFile) {
  const ForeignCase c = GetParam();
  TempDir dir;
  std::vector<SourceFile> files = SampleFiles();
  MakeSources(dir / "src", files);
  std::string archive = dir / "foreign.zip";
  std::string command = c.command;
  command.replace(command.find("%s"), 2, ShellQuote(archive));
  std::string out;
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir / "src") + " && " + command + " </dev/null", &out), 0) << out;

  ExpectComponentExtracts(archive, c.password, files, dir / "out", c.keepsMode, c.keepsExactTime);

  // Every entry by index, folder entries included, gives the same tree.
  CZipArchive zip;
  zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
  if (*c.password) zip.UsePassword(c.password);
  for (int64_t i = 0; i < zip.EntryCount(); ++i) ASSERT_TRUE(zip.ExtractEntry(i, dir / "all", true, "")) << i;
  Tree expected;
  for (const SourceFile& f : files) expected[f.name] = f.content;
  EXPECT_EQ(ReadTree(dir / "all"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ZipForeignArchive,
    ::testing::Values(ForeignCase{"InfoZip", "zip -r -q %s .", "", true, true},
                      ForeignCase{"InfoZipStored", "zip -r -q -0 %s .", "", true, true},
                      ForeignCase{"InfoZipPassword", "zip -r -q -P 'pa ss' %s .", "pa ss", true, true},
                      ForeignCase{"SevenZip", "7z a -tzip -bso0 %s .", "", true, false},
                      ForeignCase{"SevenZipPassword", "7z a -tzip -bso0 -p'pa ss' %s .", "pa ss", true, false}),
    [](const ::testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.label); });

TEST(ZipArchive, ExtractUnderANewNameOrWithoutTheStoredPath) {
  TempDir dir;
  WriteFile(dir / "src/a/b/c.txt", "content");
  std::string archive = dir / "x.zip";
  {
    CZipArchive zip;
    zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
    ASSERT_TRUE(zip.AddFileEntry(dir / "src/a/b/c.txt", "a/b/c.txt", -1));
    zip.CloseArchive();
  }
  struct Case {
    bool keepStoredPath;
    const char* newName;
    const char* expected;  // relative to the destination
  };
  const Case cases[] = {
      {true, "", "a/b/c.txt"},
      {false, "", "c.txt"},
      {true, "renamed.txt", "renamed.txt"},
      {true, "deeper/renamed.txt", "deeper/renamed.txt"},
      {false, "deeper/renamed.txt", "renamed.txt"},
  };
  CZipArchive zip;
  zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
  EXPECT_EQ(zip.EntryCount(), 1);
  EXPECT_EQ(zip.FindEntry("a/b/C.txt"), -1) << "names compare exactly";
  EXPECT_EQ(zip.FindEntry("c.txt"), -1);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string destination = dir / ("out" + std::to_string(n++));
    ASSERT_TRUE(zip.ExtractEntry(zip.FindEntry("a/b/c.txt"), destination, c.keepStoredPath, c.newName));
    EXPECT_EQ(ReadTree(destination), (Tree{{c.expected, "content"}}));
  }
  // An existing target is replaced.
  WriteFile(dir / "out0/a/b/c.txt", "old");
  ASSERT_TRUE(zip.ExtractEntry(0, dir / "out0/", true, ""));
  EXPECT_EQ(ReadFile(dir / "out0/a/b/c.txt"), "content");
}

// Linux file names need not be UTF-8: such a name is stored as it is, without the UTF-8 flag, and
// found again under the same bytes.
TEST(ZipArchive, NamesThatAreNotUtf8AreKeptAsTheyAre) {
  TempDir dir;
  const std::string name = "latin1-\xFC.txt";
  WriteFile(dir / "src.txt", "bytes");
  std::string archive = dir / "x.zip";
  CZipArchive zip;
  zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
  ASSERT_TRUE(zip.AddFileEntry(dir / "src.txt", name, 6));
  zip.CloseArchive();
  EXPECT_EQ(UnzipTest(archive), "");
  EXPECT_EQ(SevenZipTest(archive), "");
  zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
  int64_t index = zip.FindEntry(name);
  ASSERT_EQ(index, 0);
  ASSERT_TRUE(zip.ExtractEntry(index, dir / "out", true, name));
  EXPECT_EQ(ReadFile(dir / ("out/" + name)), "bytes");
}

TEST(ZipArchive, OneObjectServesArchivesOneAfterAnother) {
  TempDir dir;
  WriteFile(dir / "a.txt", "first");
  WriteFile(dir / "b.txt", "second");
  CZipArchive zip;
  for (const char* name : {"a", "b"}) {
    zip.OpenArchive(dir / (std::string(name) + ".zip"), CZipArchive::ZIP_CREATE_NEW);
    zip.UsePassword("pw");
    ASSERT_TRUE(zip.AddFileEntry(dir / (std::string(name) + ".txt"), std::string(name) + ".txt", 9));
    zip.CloseArchive();
  }
  EXPECT_FALSE(zip.IsOpen());
  EXPECT_EQ(zip.ArchivePath(), "");
  for (const char* name : {"a", "b"}) {
    std::string archive = dir / (std::string(name) + ".zip");
    EXPECT_EQ(UnzipTest(archive, "pw"), "");
    zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
    zip.UsePassword("pw");
    ASSERT_TRUE(zip.ExtractEntry(zip.FindEntry(std::string(name) + ".txt"), dir / "out", true, ""));
    zip.CloseArchive();
  }
  EXPECT_EQ(ReadTree(dir / "out"), (Tree{{"a.txt", "first"}, {"b.txt", "second"}}));
}

TEST(ZipArchive, DestructorFinishesAnArchiveLeftOpen) {
  TempDir dir;
  WriteFile(dir / "a.txt", "kept");
  {
    CZipArchive zip;
    zip.OpenArchive(dir / "left.zip", CZipArchive::ZIP_CREATE_NEW);
    ASSERT_TRUE(zip.AddFileEntry(dir / "a.txt", "a.txt", -1));
  }
  EXPECT_EQ(UnzipTest(dir / "left.zip"), "");
  EXPECT_EQ(ReadTree(dir.path()).size(), 2u) << "no temporary file is left behind";
}

}  // namespace
