// ZIP64: more than 65535 entries, files of 4 GiB and more, and an archive past 4 GiB, read back by
// every tool. The big files are sparse files of zeros, so the test costs disk writes of the
// archive only; it is still the slowest of the ZIP tests and lives in its own executable so that
// CTest runs it beside the others.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/zip/zip_archive.h"
#include "platform/zip/zip_compress_ahead.h"
#include "support/test_tree.h"
#include "zip_test_tools.h"

using namespace testsupport;
using namespace ziptest;

namespace {

long MaxResidentKiB() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

constexpr uint64_t kBigSize = (4ull << 30) + (1 << 20);

uint64_t FileSize(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return static_cast<uint64_t>(st.st_size);
}

TEST(ZipLarge, MoreThan65535Entries) {
  TempDir dir;
  const int count = 70000;
  WriteFile(dir / "src/one.txt", "the same small file\n");
  std::string archive = dir / "many.zip";
  Manifest manifest;
  {
    CZipArchive zip;
    zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
    char name[64];
    for (int i = 0; i < count; ++i) {
      snprintf(name, sizeof name, "d%03d/f%05d.txt", i / 1000, i);
      ASSERT_TRUE(zip.AddFileEntry(dir / "src/one.txt", name, 1));
      manifest.emplace_back(name, dir / "src/one.txt");
    }
    EXPECT_EQ(zip.EntryCount(), count);
    zip.CloseArchive();
  }
  EXPECT_EQ(UnzipTest(archive), "");
  EXPECT_EQ(SevenZipTest(archive), "");
  EXPECT_EQ(PythonCheck(archive, manifest, "", false), "");

  CZipArchive zip;
  zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
  ASSERT_EQ(zip.EntryCount(), count);
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(zip.FindEntry(manifest[i].first), i) << manifest[i].first;
  }
  ASSERT_TRUE(zip.ExtractEntry(count - 1, dir / "out", true, ""));
  EXPECT_EQ(ReadFile(dir / ("out/" + manifest.back().first)), "the same small file\n");
}

// A sparse file of zeros of 4 GiB and 1 MiB.
std::string MakeBigZeros(const TempDir& dir) {
  std::string zeros = dir / "src/zeros.bin";
  WriteFile(zeros, "");
  EXPECT_EQ(truncate(zeros.c_str(), static_cast<off_t>(kBigSize)), 0);
  return zeros;
}

// A stored entry past 4 GiB makes the archive itself larger than 4 GiB, so the entry after it
// needs a ZIP64 offset, and the central directory the ZIP64 end record.
TEST(ZipLarge, ArchiveBeyond4GiB) {
  TempDir dir;
  struct statvfs disk {};
  if (statvfs(dir.path().c_str(), &disk) == 0 &&
      static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize < kBigSize + (2ull << 30)) {
    GTEST_SKIP() << "the temporary folder has too little free space for a 4 GiB archive";
  }
  std::string zeros = MakeBigZeros(dir);
  WriteFile(dir / "src/before.txt", "before the big one\n");
  WriteFile(dir / "src/after.txt", "after the big one, past 4 GiB\n");
  std::string archive = dir / "big.zip";
  Manifest manifest{
      {"before.txt", dir / "src/before.txt"}, {"zeros.bin", zeros}, {"after.txt", dir / "src/after.txt"}};
  long residentBefore = MaxResidentKiB();
  {
    CZipArchive zip;
    zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
    ASSERT_TRUE(zip.AddFileEntry(dir / "src/before.txt", "before.txt", 1));
    ASSERT_TRUE(zip.AddFileEntry(zeros, "zeros.bin", 0));
    ASSERT_TRUE(zip.AddFileEntry(dir / "src/after.txt", "after.txt", 1));
    zip.CloseArchive();
  }
  EXPECT_LT(MaxResidentKiB() - residentBefore, 64 * 1024) << "memory grew with the size of the file";
  EXPECT_GT(FileSize(archive), kBigSize);

  EXPECT_EQ(UnzipTest(archive), "");
  EXPECT_EQ(SevenZipTest(archive), "");
  EXPECT_EQ(PythonCheck(archive, manifest, "", false), "");

  CZipArchive zip;
  zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
  ASSERT_EQ(zip.EntryCount(), 3);
  ASSERT_TRUE(zip.ExtractEntry(zip.FindEntry("after.txt"), dir / "out", true, ""));
  EXPECT_EQ(ReadFile(dir / "out/after.txt"), "after the big one, past 4 GiB\n");
}

// A deflated file past 4 GiB: ZIP64 sizes in a small archive, written and read back.
TEST(ZipLarge, FileBeyond4GiB) {
  TempDir dir;
  std::string zeros = MakeBigZeros(dir);
  std::string archive = dir / "big.zip";
  Manifest manifest{{"zeros.bin", zeros}};
  long residentBefore = MaxResidentKiB();
  {
    CZipArchive zip;
    zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
    ASSERT_TRUE(zip.AddFileEntry(zeros, "zeros.bin", 1));
    zip.CloseArchive();
  }
  EXPECT_LT(MaxResidentKiB() - residentBefore, 64 * 1024) << "memory grew with the size of the file";

  EXPECT_EQ(UnzipTest(archive), "");
  EXPECT_EQ(SevenZipTest(archive), "");
  EXPECT_EQ(PythonCheck(archive, manifest, "", false), "");

  CZipArchive zip;
  zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
  // Reading the whole entry checks its CRC; a mismatch would raise.
  ASSERT_TRUE(zip.ExtractEntry(zip.FindEntry("zeros.bin"), dir / "out", true, ""));
  EXPECT_EQ(FileSize(dir / "out/zeros.bin"), kBigSize);
}

// The same file streamed with its blocks deflated on several threads: memory still stays flat.
TEST(ZipLarge, FileBeyond4GiBDeflatedInBlocks) {
  TempDir dir;
  std::string zeros = MakeBigZeros(dir);
  std::string archive = dir / "big.zip";
  const std::vector<std::string> paths{zeros};
  long residentBefore = MaxResidentKiB();
  {
    CZipArchive zip;
    zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
    ZipCompressAheadSettings settings;
    settings.nThreads = 6;
    CZipCompressAhead ahead(paths, 1, settings);
    ZipPreparedEntry entry = ahead.Next();
    ASSERT_TRUE(zip.AddPreparedEntry(entry, "zeros.bin"));
    zip.CloseArchive();
  }
  EXPECT_LT(MaxResidentKiB() - residentBefore, 64 * 1024) << "memory grew with the size of the file";
  EXPECT_EQ(UnzipTest(archive), "");
  EXPECT_EQ(SevenZipTest(archive), "");
  EXPECT_EQ(PythonCheck(archive, Manifest{{"zeros.bin", zeros}}, "", false), "");
}

}  // namespace
