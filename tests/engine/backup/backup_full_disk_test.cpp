// A backup whose destination fills up: a real tmpfs of a few hundred KiB under the backup. The run
// still closes (closing block, program after the job, stored times), the log never claims a file
// that is in no archive, its counts agree with its lines, and the previous backup stays.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <random>
#include <regex>

#include "engine/backup_test_fixture.h"
#include "platform/zip/zip_test_tools.h"
#include "support/tmpfs_mount.h"

using namespace backuptest;
using testsupport::Exists;
using testsupport::ReadTree;
using testsupport::ShellQuote;

namespace {

constexpr uint64_t kDiskBytes = 512 * 1024;
constexpr size_t kBigFile = 96 * 1024;  // six of them fill the disk; five fit in their own archives

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

// The paths after `prefix` on the lines that begin with it.
std::vector<std::string> LinesAfter(const std::string& log, const std::string& prefix) {
  std::vector<std::string> found;
  size_t at = 0;
  while ((at = log.find("\n" + prefix, at)) != std::string::npos) {
    at += 1 + prefix.size();
    found.push_back(log.substr(at, log.find('\n', at) - at));
  }
  return found;
}

size_t Count(const std::string& log, const std::string& linePrefix) { return LinesAfter(log, linePrefix).size(); }

// The number after `label` in the closing block, or -1.
long ClosingCount(const std::string& log, const std::string& label) {
  const size_t at = log.rfind("\n" + label);
  return at == std::string::npos ? -1 : std::stol(log.substr(at + 1 + label.size()));
}

uint64_t FreeBytes(const std::string& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

struct FullDiskBackup : BackupFixture {
  testsupport::TmpfsMount disk{kDiskBytes};
  std::string marker = work / "after-ran";

  void SetUp() override {
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    SetFieldText(settings->szFirstFolder, disk / "dest");
    testsupport::MakeTree(src, {{"a.txt", "alpha\n"}});
    IncludeTree(src);
    settings->dwActions = ACT_RUN_AFTER | ACT_WAIT_AFTER;
    SetFieldText(settings->szProgramAfter, "touch " + marker);
  }
  std::string DiskBase() const { return disk / "dest/Docs"; }

  // Files too big for the disk together.
  void AddBigFiles() {
    for (unsigned i = 0; i < 6; ++i) WriteFile(src + "/big" + std::to_string(i) + ".bin", RandomBytes(kBigFile, i));
  }

  // What every run on the full disk shows: the error, the closing block whose counts agree with
  // the lines above it, the program after the job, the stored times.
  void ExpectClosedRun(const std::string& log) {
    const size_t errorLines = Count(log, "** Error");
    const size_t compressed = Count(log, "   Compress ");
    const size_t cannotCopy = Count(log, "** Cannot copy ");
    EXPECT_GE(errorLines + cannotCopy, 1u) << log;
    const std::string end = "Job finished at 05/17/2026 02:30 PM with * ERRORS *\n\n";
    ASSERT_GE(log.size(), end.size());
    EXPECT_EQ(log.substr(log.size() - end.size()), end) << log;
    // A file's "   Compress " line stands only when no later line takes it back.
    size_t saved = 0;
    for (const std::string& file : LinesAfter(log, "   Compress ")) {
      if (log.find("\n** Cannot copy " + file + " ==> ") == std::string::npos) ++saved;
    }
    EXPECT_LE(saved, compressed);
    EXPECT_EQ(ClosingCount(log, "Files processed: "), static_cast<long>(saved)) << log;
    EXPECT_EQ(ClosingCount(log, "Files with errors: "), static_cast<long>(cannotCopy + errorLines)) << log;
    EXPECT_TRUE(Exists(marker)) << "the program after the job did not run";
    EXPECT_TRUE(entry->dtLastRun.IsValid());
  }
};

}  // namespace

TEST_F(FullDiskBackup, SingleArchiveThatFillsTheDiskNamesEveryFileAsNotSavedAndKeepsThePreviousBackup) {
  UseMode(BACKUP_MODE_SINGLE_ZIP);
  ASSERT_EQ(RunBackup(), RunEnd::Success) << Log();
  const std::string previousArchive = ReadFile(DiskBase() + ".zip");
  const std::string previousIndex = ReadFile(DiskBase() + ".oix");
  const uint64_t freeBefore = FreeBytes(disk.path());

  AddBigFiles();
  UseMode(BACKUP_MODE_SINGLE_ZIP, JOBOPT_DELETE_SOURCE);
  ClearLog();
  std::remove(marker.c_str());
  EXPECT_EQ(RunBackup(), RunEnd::Failed);
  const std::string log = Log();
  ExpectClosedRun(log);
  EXPECT_EQ(Count(log, "** Error : "), 1u) << log;
  EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
  // Every file logged as compressed is named again as not copied: none is in any archive.
  const std::vector<std::string> compressed = LinesAfter(log, "   Compress ");
  EXPECT_GE(compressed.size(), 1u) << log;
  for (const std::string& file : compressed) {
    SCOPED_TRACE(file);
    EXPECT_NE(log.find("\n** Cannot copy " + file + " ==> src/" + file.substr(src.size() + 1) +
                       " \t **Reason:The archive could not be completed\n"),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(ClosingCount(log, "Files processed: "), 0);
  // The error comes first, then what it cost.
  EXPECT_LT(log.find("** Error : "), log.find("** Cannot copy "));

  // The previous backup is whole, nothing of the new one is left, and no source went.
  EXPECT_EQ(ReadFile(DiskBase() + ".zip"), previousArchive);
  EXPECT_EQ(ReadFile(DiskBase() + ".oix"), previousIndex);
  EXPECT_EQ(ziptest::UnzipTest(DiskBase() + ".zip"), "");
  EXPECT_EQ(TemporaryFilesIn(disk / "dest"), std::vector<std::string>{});
  EXPECT_EQ(FreeBytes(disk.path()), freeBefore);
  EXPECT_EQ(ReadTree(src).size(), 7u);
}

TEST_F(FullDiskBackup, ArchivesPerFileThatFillTheDiskLeaveEveryLoggedArchiveWhole) {
  AddBigFiles();
  UseMode(BACKUP_MODE_ZIP_PER_FILE);
  EXPECT_EQ(RunBackup(), RunEnd::Failed);
  const std::string log = Log();
  ExpectClosedRun(log);
  const std::vector<std::string> compressed = LinesAfter(log, "   Compress ");
  EXPECT_GE(compressed.size(), 1u) << log;
  for (const std::string& file : compressed) {
    SCOPED_TRACE(file);
    const std::string name = file.substr(file.rfind('/') + 1);
    const std::string archive = DiskBase() + "/src/" + std::regex_replace(name, std::regex("\\."), "_") + ".zip";
    EXPECT_EQ(ziptest::PythonCheck(archive, {{name, file}}), "");
  }
  EXPECT_EQ(TemporaryFilesIn(DiskBase() + "/src"), std::vector<std::string>{});
}
