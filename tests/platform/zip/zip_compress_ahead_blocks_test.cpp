// Files deflated in blocks on several threads, whether read ahead into memory or streamed by the
// writer: the archive holds what adding the files one by one writes, and a read error part way
// through a file fails that file alone, in its turn.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/zip/zip_archive.h"
#include "platform/zip/zip_compress_ahead.h"
#include "support/test_tree.h"
#include "zip_test_tools.h"
#include "support/test_data.h"

using namespace testsupport;
using namespace ziptest;

using testsupport::PseudoNoise;
using testsupport::PseudoText;

namespace {

constexpr uint64_t kInMemoryLimit = 1024 * 1024;
constexpr size_t kBlockBytes = 64 * 1024;

// Files read ahead in many blocks and streamed in many blocks, compressible and not, sizes on
// and next to a block's edge, between small and empty ones.
struct Corpus : ziptest::SourceFiles {
  Corpus() {
    Add("a.txt", PseudoText(3000, 1));
    Add("memory/app.log", PseudoText(900 * 1024 + 7, 2));
    Add("memory/photo.raw", PseudoNoise(700 * 1024, 3));
    Add("memory/two-blocks.txt", PseudoText(2 * kBlockBytes, 4));
    Add("memory/one-block-and-a-byte.txt", PseudoText(kBlockBytes + 1, 5));
    Add("empty.txt", "");
    Add("stream/db.log", PseudoText(3 * kInMemoryLimit + 5, 6));
    Add("stream/media.bin", PseudoNoise(2 * kInMemoryLimit + 1, 7));
    Add("stream/exact.txt", PseudoText(20 * kBlockBytes, 8));
    Add("z.txt", PseudoText(500, 9));
  }
};

std::string Entries(const std::string& archive, const std::string& password) {
  int rc = 0;
  std::string out =
      Run("/usr/bin/python3 " + ShellQuote(std::string(OSTRANA_SOURCE_DIR) + "/tests/platform/zip/zip_entries.py") + " " +
              ShellQuote(archive) + (password.empty() ? "" : " --pwd " + ShellQuote(password)),
          &rc);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

// The real file system, except that reads of one file fail once `failAfter` bytes of it were read.
// Reads give at most one block, so a failure falls inside a file.
class CFailingReadIo : public CZipFileIo {
 public:
  std::map<std::string, size_t> failAfter;

  bool OpenSource(const std::string& path, std::unique_ptr<ReadableFile>& file, FileAttributes& attributes,
                  int& err) override {
    if (!CZipFileIo::OpenSource(path, file, attributes, err)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = failAfter.find(path);
    if (it != failAfter.end()) m_left[file.get()] = it->second;
    return true;
  }
  bool Read(ReadableFile& file, void* data, size_t size, size_t& got, int& err) override {
    size = std::min(size, kBlockBytes);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_left.find(&file);
    if (it == m_left.end()) return CZipFileIo::Read(file, data, size, got, err);
    if (it->second == 0) return err = EIO, false;
    if (!CZipFileIo::Read(file, data, std::min(size, it->second), got, err)) return false;
    it->second -= got;
    return true;
  }
  void CloseSource(std::unique_ptr<ReadableFile>& file) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_left.erase(file.get());
    }
    CZipFileIo::CloseSource(file);
  }

 private:
  std::mutex m_mutex;
  std::map<const ReadableFile*, size_t> m_left;
};

ZipCompressAheadSettings Settings(unsigned threads) {
  ZipCompressAheadSettings settings;
  settings.nThreads = threads;
  settings.nInMemoryLimit = kInMemoryLimit;
  settings.nBlockBytes = kBlockBytes;
  settings.nWindowFiles = 4;
  return settings;
}

// Adds every file, ahead on `threads` threads or (with `threads` 1) one by one as a backup without
// compression ahead does; gives the error of each file, 0 for the ones added.
std::vector<int> Write(const Corpus& corpus, const std::string& archive, int level, const std::string& password,
                       unsigned threads, CZipFileIo& io) {
  std::vector<int> errors;
  CZipArchive zip(io);
  zip.SetInMemoryLimit(kInMemoryLimit);
  zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
  if (!password.empty()) zip.UsePassword(password);
  if (threads == 1) {
    for (size_t i = 0; i < corpus.paths.size(); ++i)
      errors.push_back(zip.AddFileEntry(corpus.paths[i], corpus.names[i], level) ? 0 : zip.LastErrorCode());
  } else {
    CZipCompressAhead ahead(corpus.paths, level, Settings(threads), io);
    for (size_t i = 0; i < ahead.Count(); ++i) {
      ZipPreparedEntry entry = ahead.Next();
      EXPECT_EQ(entry.source.strSourcePath, corpus.paths[i]);
      errors.push_back(zip.AddPreparedEntry(entry, corpus.names[i]) ? 0 : zip.LastErrorCode());
    }
  }
  zip.CloseArchive();
  return errors;
}

Manifest Added(const Corpus& corpus, const std::vector<int>& errors) {
  Manifest manifest;
  for (size_t i = 0; i < corpus.paths.size(); ++i)
    if (errors[i] == 0) manifest.emplace_back(corpus.names[i], corpus.paths[i]);
  return manifest;
}

}  // namespace

TEST(ZipCompressAheadBlocks, ArchiveHoldsWhatAddingFilesOneByOneWrites) {
  Corpus corpus;
  struct Case { int level; const char* password; };
  const Case cases[] = {{-1, ""}, {9, ""}, {1, ""}, {-1, "secret"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + (c.password[0] ? " with a password" : ""));
    const std::string oneByOne = corpus.dir / "one.zip";
    Write(corpus, oneByOne, c.level, c.password, 1, DefaultZipFileIo());
    const std::string expected = Entries(oneByOne, c.password);
    ASSERT_FALSE(expected.empty());
    for (unsigned threads : {3u, 0u}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      const std::string archive = corpus.dir / "ahead.zip";
      const std::vector<int> errors = Write(corpus, archive, c.level, c.password, threads, DefaultZipFileIo());
      EXPECT_EQ(errors, std::vector<int>(corpus.paths.size(), 0));
      EXPECT_EQ(Entries(archive, c.password), expected);
      EXPECT_EQ(PythonCheck(archive, Added(corpus, errors), c.password), "");
      EXPECT_EQ(UnzipTest(archive, c.password), "");
      EXPECT_EQ(SevenZipTest(archive, c.password), "");
    }
  }
}

TEST(ZipCompressAheadBlocks, AReadErrorInsideAFileFailsThatFileAloneInItsTurn) {
  Corpus corpus;
  CFailingReadIo io;
  io.failAfter[corpus.paths[1]] = 5 * kBlockBytes + 100;  // read ahead into memory
  io.failAfter[corpus.paths[6]] = 9 * kBlockBytes;        // streamed
  io.failAfter[corpus.paths[8]] = 0;                      // streamed, its first block
  std::vector<int> expected(corpus.paths.size(), 0);
  expected[1] = expected[6] = expected[8] = EIO;
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const std::string archive = corpus.dir / "x.zip";
    const std::vector<int> errors = Write(corpus, archive, -1, "", threads, io);
    EXPECT_EQ(errors, expected);
    EXPECT_EQ(PythonCheck(archive, Added(corpus, errors)), "");
    EXPECT_EQ(UnzipTest(archive), "");
    EXPECT_EQ(SevenZipTest(archive), "");
  }
}

// Files made in one piece and files made in blocks, many times the budget in all: what the work
// ahead holds never goes beyond the budget and the one file that may always start.
TEST(ZipCompressAheadBlocks, MemoryStaysWithinTheBudget) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 120; ++i) {
    paths.push_back(dir / ("f" + std::to_string(i)));
    WriteFile(paths.back(), i % 10 == 0 ? PseudoText(6 * kBlockBytes, i) : PseudoText(40 * 1024, i));
  }
  ZipCompressAheadSettings settings = Settings(4);
  settings.nBudgetBytes = 1024 * 1024;
  settings.nWindowFiles = 32;
  CZipArchive zip;
  zip.OpenArchive(dir / "x.zip", CZipArchive::ZIP_CREATE_NEW);
  CZipCompressAhead ahead(paths, -1, settings);
  Manifest manifest;
  for (size_t i = 0; i < paths.size(); ++i) {
    ZipPreparedEntry entry = ahead.Next();
    ASSERT_TRUE(zip.AddPreparedEntry(entry, "f" + std::to_string(i)));
    manifest.emplace_back("f" + std::to_string(i), paths[i]);
  }
  zip.CloseArchive();
  EXPECT_LE(ahead.PeakHeldBytes(), settings.nBudgetBytes + ZipPrepareReservation(6 * kBlockBytes, -1));
  EXPECT_EQ(PythonCheck(dir / "x.zip", manifest), "");
}
