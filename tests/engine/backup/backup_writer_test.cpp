// What every way of saving a file does with a file that grows while the backup reads it: it is
// saved at the size it had when the backup saw it, counted as saved, and named in the log.
#include "engine/backup/backup_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "engine/backup_test_fixture.h"
#include "platform/zip/zip_test_tools.h"
#include "store/run_state.h"

using namespace backuptest;

namespace {

const std::string kListed = "the part the selection saw|";
const std::string kExtra(300000, 'g');

void Append(const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::app) << kExtra; }

// Copies where one source grows once, right before its copy is made (after the selection).
class GrowingCopyFileSystem : public ForwardingFileSystem {
 public:
  explicit GrowingCopyFileSystem(std::string growing) : m_growing(std::move(growing)) {}
  bool PrepareCopy(const std::string& source, const std::string& destination, bool failIfExists, PreparedFile& out,
                   int& err) override {
    Grow(source);
    return ForwardingFileSystem::PrepareCopy(source, destination, failIfExists, out, err);
  }
  bool CopyFile(const std::string& source, const std::string& destination, bool failIfExists, int& err) override {
    Grow(source);
    return ForwardingFileSystem::CopyFile(source, destination, failIfExists, err);
  }

 private:
  void Grow(const std::string& source) {
    if (source == m_growing && !m_grown.exchange(true)) Append(source);
  }
  std::string m_growing;
  std::atomic<bool> m_grown{false};
};

struct GrowingFileTest : BackupFixture {
  GrowingFileTest() {
    IncludeTree(src);
    options->dwLogFlags |= LOG_DETAILED;
    WriteFile(work / "expected.log", kListed);
    SetMtime(work / "expected.log", 1700000000);
  }
};

TEST_F(GrowingFileTest, AFileThatGrowsWhileItIsReadIsSavedAsItWasSeenInEveryMode) {
  struct Case { int32_t mode; const char* name; const char* label; };
  const Case modes[] = {{BACKUP_MODE_COPY, "copy", "   Copy "},
                        {BACKUP_MODE_SINGLE_ZIP, "single zip", "   Compress "},
                        {BACKUP_MODE_ZIP_PER_FILE, "zip per file", "   Compress "}};
  for (const Case& m : modes) {
    for (unsigned threads : {1u, 4u}) {  // in turn, and ahead on helper threads
      SCOPED_TRACE(std::string(m.name) + " on " + std::to_string(threads) + " threads");
      std::filesystem::remove_all(src);
      std::filesystem::remove_all(dest);
      ClearLog();
      WriteFile(src + "/app.log", kListed);
      WriteFile(src + "/other.txt", "other");
      const std::string log = src + "/app.log";
      SetMtime(log, 1700000000);  // the entry's time, and the expected file's
      UseMode(m.mode);
      GrowingCopyFileSystem copies(log);
      ziptest::CGrowingZipIo reads;
      reads.growing = {log};
      reads.extra = kExtra;
      {
        testsupport::FilesInUse use(services, copies);
        ASSERT_EQ(RunBackup(reads, threads), RunEnd::Success) << Log();
      }
      const std::string text = Log();
      EXPECT_NE(text.find(m.label + log + "\n" + "** File grew while it was read, saved at its earlier size : " + log +
                          "\n" + m.label + src + "/other.txt\n"),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("Files processed: 2\nJob finished at 05/17/2026 02:30 PM without errors\n"),
                std::string::npos)
          << text;
      switch (m.mode) {
        case BACKUP_MODE_COPY: EXPECT_EQ(ReadFile(Base() + "/src/app.log"), kListed); break;
        case BACKUP_MODE_SINGLE_ZIP:
          EXPECT_EQ(ziptest::UnzipTest(Archive()), "");
          EXPECT_EQ(ziptest::PythonCheck(Archive(), {{"src/app.log", work / "expected.log"},
                                                     {"src/other.txt", src + "/other.txt"}}),
                    "");
          break;
        default:
          EXPECT_EQ(ziptest::UnzipTest(Base() + "/src/app_log.zip"), "");
          EXPECT_EQ(ziptest::PythonCheck(Base() + "/src/app_log.zip", {{"app.log", work / "expected.log"}}), "");
      }
    }
  }
}

// A move must not delete a file whose copy holds less than the file: the part it grew by is in no
// backup. Nor may the file be marked as saved.
TEST_F(GrowingFileTest, AMoveKeepsAFileThatGrewBeforeItWasReadInEveryMode) {
  const int32_t modes[] = {BACKUP_MODE_COPY, BACKUP_MODE_SINGLE_ZIP, BACKUP_MODE_ZIP_PER_FILE};
  for (int32_t mode : modes) {
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " on " + std::to_string(threads) + " threads");
      std::filesystem::remove_all(src);
      std::filesystem::remove_all(dest);
      ClearLog();
      WriteFile(src + "/app.log", kListed);
      WriteFile(src + "/other.txt", "other");
      const std::string log = src + "/app.log";
      UseMode(mode);
      settings->dwOptions |= JOBOPT_DELETE_SOURCE;
      GrowingCopyFileSystem copies(log);
      ziptest::CGrowingZipIo reads;
      reads.growing = {log};
      reads.extra = kExtra;
      {
        testsupport::FilesInUse use(services, copies);
        RunBackup(reads, threads);
      }
      settings->dwOptions &= ~JOBOPT_DELETE_SOURCE;
      const std::string text = Log();
      ASSERT_TRUE(testsupport::Exists(log)) << text;
      EXPECT_EQ(ReadFile(log), kListed + kExtra);
      EXPECT_NE(text.find("** Source kept, it changed during the backup : " + log + "\n"), std::string::npos) << text;
      EXPECT_FALSE(testsupport::Exists(src + "/other.txt")) << text;  // the other file was moved
    }
  }
}

}  // namespace
