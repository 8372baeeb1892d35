// Compression ahead of the writer: an archive written from files compressed on several threads is
// the archive that adding the files one by one writes; failures, a stop and the memory bound
// behave as the writer's caller needs them to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/executor.h"
#include "platform/zip/zip_archive.h"
#include "platform/zip/zip_compress_ahead.h"
#include "support/process_threads.h"
#include "support/test_tree.h"
#include "zip_test_tools.h"
#include "support/test_data.h"

using namespace testsupport;
using namespace ziptest;

using testsupport::PseudoNoise;
using testsupport::PseudoText;

namespace {

constexpr uint64_t kInMemoryLimit = 64 * 1024;

// Small and empty files, incompressible ones, files larger than the in-memory limit (streamed)
// compressible and not, and a non-ASCII name.
struct Corpus : ziptest::SourceFiles {
  Corpus() {
    Add("empty.txt", "");
    Add("one.txt", "x");
    for (int i = 0; i < 40; ++i) Add("src/f" + std::to_string(i) + ".txt", PseudoText(100 + 397 * i, i + 1));
    Add("noise/small.bin", PseudoNoise(5000, 7));
    Add("noise/medium.bin", PseudoNoise(60 * 1024, 8));
    Add("big/text.log", PseudoText(3 * kInMemoryLimit, 9));
    Add("big/noise.dat", PseudoNoise(2 * kInMemoryLimit + 3, 10));
    Add("dokumentы/žluť.txt", PseudoText(3000, 11));
    Add("last.txt", PseudoText(30000, 12));
  }
};

std::string Entries(const std::string& archive, const std::string& password, bool sizes) {
  int rc = 0;
  std::string out =
      Run("/usr/bin/python3 " + ShellQuote(std::string(OSTRANA_SOURCE_DIR) + "/tests/platform/zip/zip_entries.py") + " " +
              ShellQuote(archive) + (password.empty() ? "" : " --pwd " + ShellQuote(password)) +
              (sizes ? " --sizes" : ""),
          &rc);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

// Adds every file one by one, as a backup without compression ahead does.
void WriteOneByOne(const Corpus& corpus, const std::string& archive, int level, const std::string& password) {
  CZipArchive zip;
  zip.SetInMemoryLimit(kInMemoryLimit);
  zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
  if (!password.empty()) zip.UsePassword(password);
  for (size_t i = 0; i < corpus.paths.size(); ++i) ASSERT_TRUE(zip.AddFileEntry(corpus.paths[i], corpus.names[i], level));
  zip.CloseArchive();
}

ZipCompressAheadSettings Settings(unsigned threads) {
  ZipCompressAheadSettings settings;
  settings.nThreads = threads;
  settings.nInMemoryLimit = kInMemoryLimit;
  settings.nWindowFiles = 8;
  return settings;
}

void WriteFrom(CZipCompressAhead& ahead, const Corpus& corpus, const std::string& archive, const std::string& password) {
  CZipArchive zip;
  zip.SetInMemoryLimit(kInMemoryLimit);
  zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
  if (!password.empty()) zip.UsePassword(password);
  for (size_t i = 0; i < ahead.Count(); ++i) {
    ZipPreparedEntry entry = ahead.Next();
    ASSERT_EQ(entry.source.strSourcePath, corpus.paths[i]);
    ASSERT_TRUE(zip.AddPreparedEntry(entry, corpus.names[i])) << corpus.names[i];
  }
  zip.CloseArchive();
}

void WriteAhead(const Corpus& corpus, const std::string& archive, int level, const std::string& password,
                unsigned threads) {
  CZipCompressAhead ahead(corpus.paths, level, Settings(threads));
  WriteFrom(ahead, corpus, archive, password);
}

// The real file system, except that one source cannot be opened and another fails while read.
class CBreakingIo : public CZipFileIo {
 public:
  std::string openFails;
  int openError = EACCES;
  std::string readFails;
  std::string secondOpenFails;  // opened once to be looked at, then refused to the writer

  bool OpenSource(const std::string& path, std::unique_ptr<ReadableFile>& file, FileAttributes& attributes,
                  int& err) override {
    if (path == openFails) return err = openError, false;
    if (path == secondOpenFails) {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_secondOpenSeen++ > 0) return err = openError, false;
    }
    if (!CZipFileIo::OpenSource(path, file, attributes, err)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (path == readFails) m_badFiles.insert(file.get());
    return true;
  }
  bool Read(ReadableFile& file, void* data, size_t size, size_t& got, int& err) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_badFiles.count(&file)) return err = EIO, false;
    }
    return CZipFileIo::Read(file, data, size, got, err);
  }
  void CloseSource(std::unique_ptr<ReadableFile>& file) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_badFiles.erase(file.get());
    }
    CZipFileIo::CloseSource(file);
  }

 private:
  std::mutex m_mutex;
  std::set<const ReadableFile*> m_badFiles;
  int m_secondOpenSeen = 0;
};

}  // namespace

// Files that grow while they are read ahead, deflated in one piece or in blocks, or streamed by
// the writer in blocks on the helper threads, are saved as they were when reading began.
TEST(ZipCompressAhead, FilesThatGrowWhileReadAreSavedAtTheirSizeWhenOpened) {
  ziptest::SourceFiles files;
  files.Add("small.log", PseudoText(5000, 1));
  files.Add("blocks.log", PseudoText(40 * 1024, 2));
  files.Add("streamed.log", PseudoText(3 * kInMemoryLimit, 3));
  files.Add("steady.txt", PseudoText(7000, 4));
  ziptest::SourceFiles expected;  // the files as they were before they grew
  for (size_t i = 0; i < files.paths.size(); ++i) {
    expected.Add("expected/" + files.names[i], ReadFile(files.paths[i]));
    // The copy carries the source's time, which is what the archive records when reading begins.
    std::filesystem::last_write_time(expected.paths[i], std::filesystem::last_write_time(files.paths[i]));
  }
  CGrowingZipIo io;
  io.growing = {files.paths[0], files.paths[1], files.paths[2]};
  io.extra = PseudoText(200000, 5);
  const std::string archive = files.dir / "grown.zip";
  CZipArchive zip(io);  // the writer streams the large file through the same reads
  zip.SetInMemoryLimit(kInMemoryLimit);
  zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
  ZipCompressAheadSettings settings = Settings(4);
  settings.nBlockBytes = 16 * 1024;
  CZipCompressAhead ahead(files.paths, -1, settings, io);
  Manifest manifest;
  for (size_t i = 0; i < ahead.Count(); ++i) {
    SCOPED_TRACE(files.names[i]);
    ZipPreparedEntry entry = ahead.Next();
    ASSERT_TRUE(zip.AddPreparedEntry(entry, files.names[i]));
    EXPECT_EQ(zip.SourceGrew(), io.growing.count(files.paths[i]) == 1);
    manifest.emplace_back(files.names[i], expected.paths[i]);
  }
  zip.CloseArchive();
  EXPECT_EQ(UnzipTest(archive), "");
  EXPECT_EQ(PythonCheck(archive, manifest), "");
}

// Three archives written at once with workers from one executor: together they are granted no
// more workers than its budget (the first takes them all, the others prepare their files
// themselves), and each is the archive that adding its files one by one writes.
TEST(ZipCompressAhead, WritersAtOnceShareTheWorkersAndWriteTheSameArchives) {
  Corpus corpus;
  const std::string oneByOne = corpus.dir / "one.zip";
  WriteOneByOne(corpus, oneByOne, -1, "");
  const std::string expected = Entries(oneByOne, "", true);
  CExecutor executor(3);
  ZipCompressAheadSettings settings = Settings(4);
  settings.pExecutor = &executor;
  std::vector<std::unique_ptr<CZipCompressAhead>> aheads;
  for (int i = 0; i < 3; ++i) aheads.push_back(std::make_unique<CZipCompressAhead>(corpus.paths, -1, settings));
  EXPECT_EQ(aheads[0]->ThreadCount(), 3u);
  EXPECT_EQ(aheads[1]->ThreadCount(), 0u);
  EXPECT_EQ(aheads[2]->ThreadCount(), 0u);
  std::vector<std::thread> writers;
  for (int i = 0; i < 3; ++i) {
    writers.emplace_back([&, i] { WriteFrom(*aheads[i], corpus, corpus.dir / ("ahead" + std::to_string(i) + ".zip"), ""); });
  }
  for (std::thread& writer : writers) writer.join();
  aheads.clear();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("writer " + std::to_string(i));
    const std::string archive = corpus.dir / ("ahead" + std::to_string(i) + ".zip");
    EXPECT_EQ(Entries(archive, "", true), expected);
    EXPECT_EQ(UnzipTest(archive), "");
  }
}

// Its workers are helpers of the executor that every job shares: making it starts no thread.
TEST(ZipCompressAhead, StartsNoThreadOfItsOwn) {
  Corpus corpus;
  std::make_unique<CZipCompressAhead>(corpus.paths, -1, Settings(4)).reset();  // whatever is made once is there
  const size_t threads = ProcessThreadCount();
  CZipCompressAhead ahead(corpus.paths, -1, Settings(4));
  EXPECT_GT(ahead.ThreadCount(), 0u);
  EXPECT_EQ(ProcessThreadCount(), threads);
}

TEST(ZipCompressAhead, ArchiveIsTheOneThatAddingFilesOneByOneWrites) {
  Corpus corpus;
  struct Case { int level; const char* password; };
  const Case cases[] = {{-1, ""}, {9, ""}, {1, ""}, {0, ""}, {-1, "secret"}, {0, "secret"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + (c.password[0] ? " with a password" : ""));
    const bool sizes = c.password[0] == '\0';  // encrypted data differs by its random header only
    const std::string oneByOne = corpus.dir / "one.zip";
    WriteOneByOne(corpus, oneByOne, c.level, c.password);
    const std::string expected = Entries(oneByOne, c.password, sizes);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(PythonCheck(oneByOne, corpus.Entries(corpus.paths.size()), c.password), "");
    for (unsigned threads : {1u, 4u, 0u}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      const std::string archive = corpus.dir / "ahead.zip";
      WriteAhead(corpus, archive, c.level, c.password, threads);
      EXPECT_EQ(Entries(archive, c.password, sizes), expected);
      EXPECT_EQ(UnzipTest(archive, c.password), "");
    }
  }
}

// Many small files, each quicker to prepare than to wake a worker for: whatever the window and
// the number of workers, idle workers are woken in time and every file comes, in its order.
TEST(ZipCompressAhead, ManySmallFilesComeInOrderWhateverTheWindow) {
  ziptest::SourceFiles files;
  for (int i = 0; i < 300; ++i) files.Add("f" + std::to_string(i) + ".txt", PseudoText(50 + 7 * i, i + 1));
  struct Case { unsigned threads; size_t window; };
  const Case cases[] = {{2, 2}, {3, 5}, {8, 3}, {8, 64}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("threads " + std::to_string(c.threads) + ", window " + std::to_string(c.window));
    ZipCompressAheadSettings settings;
    settings.nThreads = c.threads;
    settings.nWindowFiles = c.window;
    CZipCompressAhead ahead(files.paths, -1, settings);
    const std::string archive = files.dir / "x.zip";
    CZipArchive zip;
    zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
    for (size_t i = 0; i < ahead.Count(); ++i) {
      ZipPreparedEntry entry = ahead.Next();
      ASSERT_EQ(entry.source.strSourcePath, files.paths[i]);
      ASSERT_TRUE(zip.AddPreparedEntry(entry, files.names[i]));
    }
    zip.CloseArchive();
    EXPECT_EQ(PythonCheck(archive, files.Entries(files.paths.size())), "");
  }
}

// Deflate that does not make a file smaller is not kept, whether the file is compressed in
// memory or streamed; everything else stays deflated.
TEST(ZipCompressAhead, EntriesThatDeflateCannotShrinkAreStored) {
  Corpus corpus;
  const std::string archive = corpus.dir / "x.zip";
  WriteAhead(corpus, archive, -1, "", 4);
  std::map<std::string, std::string> methods;
  const std::string listing = Entries(archive, "", false);
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    std::string line = listing.substr(start, end - start);
    size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1), tab3 = line.find('\t', tab2 + 1);
    methods[line.substr(0, tab1)] = line.substr(tab2 + 1, tab3 - tab2 - 1);
    start = end + 1;
  }
  const std::map<std::string, std::string> expected = {
      {"empty.txt", "0"}, {"one.txt", "0"},          {"noise/small.bin", "0"}, {"noise/medium.bin", "0"},
      {"big/noise.dat", "0"}, {"big/text.log", "8"}, {"last.txt", "8"},        {"src/f5.txt", "8"}};
  for (const auto& [name, method] : expected) {
    SCOPED_TRACE(name);
    EXPECT_EQ(methods[name], method);
  }
  EXPECT_EQ(SevenZipTest(archive), "");
}

TEST(ZipCompressAhead, FailuresComeBackForTheirOwnFileInOrder) {
  Corpus corpus;
  CBreakingIo io;
  io.openFails = corpus.paths[4];        // no access
  io.readFails = corpus.paths[9];        // an error of the disk while it is read
  std::remove(corpus.paths[6].c_str());  // vanished after the listing
  // Streamed by the writer itself, which finds it locked.
  const size_t streamed = 44;
  ASSERT_EQ(corpus.names[streamed], "big/text.log");
  io.secondOpenFails = corpus.paths[streamed];
  const std::map<size_t, int> failures = {{4, EACCES}, {6, ENOENT}, {9, EIO}, {streamed, EACCES}};

  const std::string archive = corpus.dir / "x.zip";
  CZipArchive zip(io);
  zip.SetInMemoryLimit(kInMemoryLimit);
  zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
  CZipCompressAhead ahead(corpus.paths, 6, Settings(4), io);
  Manifest written;
  for (size_t i = 0; i < ahead.Count(); ++i) {
    SCOPED_TRACE(corpus.names[i]);
    ZipPreparedEntry entry = ahead.Next();
    const bool added = zip.AddPreparedEntry(entry, corpus.names[i]);
    const int expectedError = failures.count(i) ? failures.at(i) : 0;
    EXPECT_EQ(added, expectedError == 0);
    EXPECT_EQ(zip.LastErrorCode(), expectedError);
    if (added) written.emplace_back(corpus.names[i], corpus.paths[i]);
    zip.FinishEntry();
  }
  zip.CloseArchive();
  EXPECT_EQ(PythonCheck(archive, written), "");
  EXPECT_EQ(UnzipTest(archive), "");
}

TEST(ZipCompressAhead, NamesThatAreNotSafeAreRefusedAsAddFileEntryRefusesThem) {
  Corpus corpus;
  CZipArchive zip;
  zip.OpenArchive(corpus.dir / "x.zip", CZipArchive::ZIP_CREATE_NEW);
  CZipCompressAhead ahead(corpus.paths, -1, Settings(2));
  const char* const names[] = {"../escape.txt", "/absolute.txt", "folder/"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ZipPreparedEntry entry = ahead.Next();
    EXPECT_FALSE(zip.AddPreparedEntry(entry, name));
    EXPECT_EQ(zip.LastErrorCode(), EINVAL);
  }
  EXPECT_EQ(zip.EntryCount(), 0);
}

TEST(ZipCompressAhead, AStopAfterFileKLeavesExactlyTheFilesUpToK) {
  Corpus corpus;
  for (size_t k : {size_t{0}, size_t{10}, size_t{41}}) {
    SCOPED_TRACE("stop after file " + std::to_string(k));
    const std::string archive = corpus.dir / "x.zip";
    CZipArchive zip;
    zip.SetInMemoryLimit(kInMemoryLimit);
    zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
    {
      CZipCompressAhead ahead(corpus.paths, -1, Settings(4));
      for (size_t i = 0; i <= k; ++i) {
        ZipPreparedEntry entry = ahead.Next();
        ASSERT_TRUE(zip.AddPreparedEntry(entry, corpus.names[i]));
      }
      ahead.Stop();
    }
    zip.CloseArchive();
    EXPECT_EQ(PythonCheck(archive, corpus.Entries(k + 1)), "");
  }
}

// Many files that each take a large part of the budget: the work ahead never holds more than the
// budget and the one file that may always start.
TEST(ZipCompressAhead, MemoryStaysWithinTheBudget) {
  TempDir dir;
  std::vector<std::string> paths;
  const size_t size = 3 * 1024 * 1024;
  for (int i = 0; i < 16; ++i) {
    paths.push_back(dir / ("f" + std::to_string(i) + ".bin"));
    WriteFile(paths.back(), PseudoNoise(size, i + 100));
  }
  ZipCompressAheadSettings settings;
  settings.nThreads = 6;
  settings.nBudgetBytes = 16 * 1024 * 1024;
  const std::string archive = dir / "x.zip";
  CZipArchive zip;
  zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
  CZipCompressAhead ahead(paths, -1, settings);
  // As many as asked for, unless the machine has fewer cores to share.
  EXPECT_EQ(ahead.ThreadCount(), std::min<size_t>(6, CExecutor::Shared().Budget()));
  Manifest manifest;
  for (size_t i = 0; i < paths.size(); ++i) {
    ZipPreparedEntry entry = ahead.Next();
    ASSERT_TRUE(zip.AddPreparedEntry(entry, "f" + std::to_string(i)));
    manifest.emplace_back("f" + std::to_string(i), paths[i]);
  }
  zip.CloseArchive();
  EXPECT_GT(ahead.PeakHeldBytes(), size);
  EXPECT_LE(ahead.PeakHeldBytes(), settings.nBudgetBytes + ZipPrepareReservation(size, -1));
  EXPECT_LT(ahead.PeakHeldBytes(), paths.size() * size);
  EXPECT_EQ(PythonCheck(archive, manifest), "");
}
