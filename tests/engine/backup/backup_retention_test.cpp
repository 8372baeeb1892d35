// Retention: after a complete backup, the job's older backups beyond those it keeps are deleted,
// and nothing else: runs on a series of dates with a fixed clock, over real folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "engine/backup/backup_retention.h"
#include "engine/backup_test_fixture.h"
#include "store/job_extras.h"

using namespace backuptest;
using testsupport::Exists;

namespace {

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

struct BackupRetentionTest : BackupFixture {
  BackupRetentionTest() {
    WriteFile(src + "/a.txt", "alpha\n");
    WriteFile(src + "/sub/b.txt", "bravo\n");
    IncludeTree(src);
  }
  void WriteExtras(const std::string& lines) {
    WriteFile(home.data() + "00000007.dbx", "# Ostrana job settings\nversion = 1\n" + lines);
  }
  RunEnd RunAt(int month, int day, int hour = 10, CZipFileIo& io = DefaultZipFileIo()) {
    clock.Set(LocalDateTime{2026, month, day, hour, 0, 0});
    ClearLog();
    return RunBackup(io);
  }
};

LocalDateTime T(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return LocalDateTime{year, month, day, hour, minute, second};
}

bool SameTime(const LocalDateTime& a, const LocalDateTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second;
}

}  // namespace

TEST(RetentionStamp, OnlyWhatTheNamingRuleWritesIsRead) {
  struct Case {
    int format;
    const char* text;
    bool ok;
    LocalDateTime earliest, latest;
  };
  const Case cases[] = {
      {1, "2026_05_17_02_05_09 PM", true, T(2026, 5, 17, 14, 5, 9), T(2026, 5, 17, 14, 5, 9)},
      {1, "2026_05_17_12_00_00 AM", true, T(2026, 5, 17, 0, 0, 0), T(2026, 5, 17, 0, 0, 0)},
      {1, "2026_05_17_00_00_00 AM", false, {}, {}},
      {1, "2026_05_17_02_05_09 XM", false, {}, {}},
      {2, "2026_05_17_1405", true, T(2026, 5, 17, 14, 5, 0), T(2026, 5, 17, 14, 5, 59)},
      {2, "2026_05_17_2405", false, {}, {}},
      {3, "2026_05_17_14", true, T(2026, 5, 17, 14), T(2026, 5, 17, 14, 59, 59)},
      {4, "2024_02_29", true, T(2024, 2, 29), T(2024, 2, 29, 23, 59, 59)},
      {4, "2026_02_29", false, {}, {}},
      {4, "2026_04_31", false, {}, {}},
      {4, "2026_4_01", false, {}, {}},
      {4, "2026_04_01 copy", false, {}, {}},
      {4, "2026_04_0a", false, {}, {}},
      {5, "2026_02", true, T(2026, 2, 1), T(2026, 2, 28, 23, 59, 59)},
      {5, "2026_13", false, {}, {}},
      {5, "", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LocalDateTime earliest, latest;
    ASSERT_EQ(ParseTimeStamp(TimeStampPattern(c.format), c.text, earliest, latest), c.ok);
    if (!c.ok) continue;
    EXPECT_TRUE(SameTime(earliest, c.earliest));
    EXPECT_TRUE(SameTime(latest, c.latest));
  }
}

TEST(RetentionRuleTest, WhichBackupsGo) {
  // Newest first: the current one, then one a day older each, at noon.
  std::vector<FoundBackup> backups;
  for (int day = 10; day >= 1; --day) {
    FoundBackup b;
    b.path = "/b/" + std::to_string(day);
    b.time = b.latest = T(2026, 5, day, 12);
    backups.push_back(b);
  }
  struct Case {
    const char* what;
    RetentionRule rule;
    std::vector<size_t> doomed;
  };
  const Case cases[] = {
      {"keep 3", {3, 0, 1}, {3, 4, 5, 6, 7, 8, 9}},
      {"keep 1: only the new one", {1, 0, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"keep more than there are", {20, 0, 1}, {}},
      {"keep 8, none older than 3 days", {8, 3, 1}, {4, 5, 6, 7, 8, 9}},
      {"keep 8, 1 day, but never fewer than 5", {8, 1, 5}, {5, 6, 7, 8, 9}},
      {"the minimum never outgrows keep", {2, 1, 5}, {2, 3, 4, 5, 6, 7, 8, 9}},
      {"minimum 0 still keeps the new one", {8, 1, 0}, {2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BackupsToDelete(backups, c.rule, T(2026, 5, 10, 12), "/b/10"), c.doomed);
  }
  // The clock went back: the backup just made is kept although newer names sort above it, and so
  // is the newest of those (the clock may have been wrong then, or now).
  RetentionRule one{1, 0, 1};
  EXPECT_EQ(BackupsToDelete(backups, one, T(2026, 5, 3, 12), "/b/3"), (std::vector<size_t>{1, 2, 3, 4, 5, 6, 8, 9}));
}

TEST_F(BackupRetentionTest, ArchivesBeyondTheNewestNGoWithTheirIndexAndNothingElseDoes) {
  UseMode(BACKUP_MODE_SINGLE_ZIP);
  settings->nTimeStampFormat = 4;  // yyyy_mm_dd
  WriteExtras("retention.keep = 3\n");
  // An older backup of the job, and names that are none of its backups.
  WriteFile(dest + "/Docs_2026_04_20.zip", "old archive");
  WriteFile(dest + "/Docs_2026_04_20.oix", "old index");
  const std::set<std::string> strangers = {
      "Other_2026_04_01.zip",     "Other_2026_04_01.oix",    "Docs_2026_04_31.zip",     "Docs_2026_4_01.zip",
      "Docs_2026_04_01 copy.zip", "Docs_2026_04_01.zip.part", "Docs_2026_04_02",        "Docs_2026_04_03.zip",
      "Docs.zip",                 "Docs_2026_04_04.oix",
  };
  for (const std::string& name : strangers) {
    if (name == "Docs_2026_04_02") std::filesystem::create_directories(dest + "/" + name);
    else if (name != "Docs_2026_04_03.zip") WriteFile(dest + "/" + name, name);
  }
  WriteFile(work / "elsewhere.zip", "not a backup");
  std::filesystem::create_symlink(work / "elsewhere.zip", dest + "/Docs_2026_04_03.zip");

  const auto expectBackups = [&](std::set<std::string> backups) {
    std::set<std::string> expected = strangers;
    for (const std::string& b : backups) {
      expected.insert(b + ".zip");
      expected.insert(b + ".oix");
    }
    EXPECT_EQ(NamesIn(dest), expected);
  };

  ASSERT_EQ(RunAt(5, 1), RunEnd::Success) << Log();
  expectBackups({"Docs_2026_04_20", "Docs_2026_05_01"});
  ASSERT_EQ(RunAt(5, 2), RunEnd::Success) << Log();
  expectBackups({"Docs_2026_04_20", "Docs_2026_05_01", "Docs_2026_05_02"});
  ASSERT_EQ(RunAt(5, 3), RunEnd::Success) << Log();
  expectBackups({"Docs_2026_05_01", "Docs_2026_05_02", "Docs_2026_05_03"});
  // Each deletion on its own line, before the closing block.
  const std::string log = Log();
  const std::string lines = "   Deleted old backup " + dest + "/Docs_2026_04_20.zip\n" +
                            "   Deleted old backup " + dest + "/Docs_2026_04_20.oix\n";
  ASSERT_NE(log.find(lines), std::string::npos) << log;
  EXPECT_LT(log.find(lines), log.find("Files processed: ")) << log;
  // A second run on the same day replaces that day's backup and deletes nothing.
  ASSERT_EQ(RunAt(5, 3, 18), RunEnd::Success) << Log();
  expectBackups({"Docs_2026_05_01", "Docs_2026_05_02", "Docs_2026_05_03"});
  EXPECT_EQ(Log().find("Deleted old backup"), std::string::npos) << Log();
  ASSERT_EQ(RunAt(5, 6), RunEnd::Success) << Log();
  expectBackups({"Docs_2026_05_02", "Docs_2026_05_03", "Docs_2026_05_06"});
  EXPECT_EQ(ReadFile(work / "elsewhere.zip"), "not a backup");
}

TEST_F(BackupRetentionTest, FoldersOlderThanTheDaysGoButNeverBelowTheMinimum) {
  UseMode(BACKUP_MODE_COPY);
  settings->nTimeStampFormat = 2;  // yyyy_mm_dd_hhmm
  WriteExtras("retention.days = 3\nretention.keep = 10\nretention.minimum = 2\n");
  for (int day : {1, 2, 3}) ASSERT_EQ(RunAt(5, day), RunEnd::Success) << Log();
  // A folder of a copy backup holds files of its own; it goes whole.
  EXPECT_TRUE(Exists(dest + "/Docs_2026_05_01_1000/src/sub/b.txt"));
  ASSERT_EQ(RunAt(5, 6), RunEnd::Success) << Log();
  // Day 3 at 10:00 is exactly three days old: kept.
  EXPECT_EQ(NamesIn(dest), (std::set<std::string>{"Docs_2026_05_03_1000", "Docs_2026_05_06_1000"}));
  // Both are older than three days now, but two are always kept.
  ASSERT_EQ(RunAt(5, 20), RunEnd::Success) << Log();
  EXPECT_EQ(NamesIn(dest), (std::set<std::string>{"Docs_2026_05_06_1000", "Docs_2026_05_20_1000"}));
  EXPECT_NE(Log().find("   Deleted old backup " + dest + "/Docs_2026_05_03_1000\n"), std::string::npos) << Log();
}

TEST_F(BackupRetentionTest, ABackupThatDidNotCompleteDeletesNothing) {
  UseMode(BACKUP_MODE_SINGLE_ZIP);
  settings->nTimeStampFormat = 4;
  WriteExtras("retention.keep = 1\n");
  ASSERT_EQ(RunAt(5, 1), RunEnd::Success) << Log();
  const std::set<std::string> before = NamesIn(dest);

  // One source cannot be read: the new backup misses a file.
  HookedZipIo io;
  io.beforeOpen = [&](const std::string& path, int& err) {
    if (path != src + "/sub/b.txt") return true;
    err = EACCES;
    return false;
  };
  EXPECT_EQ(RunAt(5, 2, 10, io), RunEnd::Failed);
  std::set<std::string> expected = before;
  expected.insert({"Docs_2026_05_02.zip", "Docs_2026_05_02.oix"});
  EXPECT_EQ(NamesIn(dest), expected);
  EXPECT_NE(Log().find("Old backups were kept: this backup did not complete\n"), std::string::npos) << Log();

  // Settings that cannot be used delete nothing either, and say so.
  WriteExtras("retention.keep = 0\n");
  EXPECT_EQ(RunAt(5, 3), RunEnd::Failed);
  EXPECT_NE(Log().find("** Error : The retention settings cannot be used, no old backup was deleted : retention.keep = 0\n"),
            std::string::npos)
      << Log();
  EXPECT_EQ(NamesIn(dest).size(), expected.size() + 2);

  // An incremental job needs every older backup: none is deleted.
  WriteExtras("retention.keep = 1\n");
  settings->nBackupType = BACKUP_INCREMENTAL;
  WriteFile(src + "/a.txt", "changed\n");
  EXPECT_EQ(RunAt(5, 5), RunEnd::Failed);
  EXPECT_NE(Log().find("** Error : The retention settings cannot be used, no old backup was deleted : each incremental"),
            std::string::npos)
      << Log();
  EXPECT_EQ(NamesIn(dest).size(), expected.size() + 4);
  settings->nBackupType = BACKUP_FULL;

  // No retention keys: every backup stays.
  WriteExtras("other.key = 1\n");
  ASSERT_EQ(RunAt(5, 4), RunEnd::Success) << Log();
  EXPECT_EQ(NamesIn(dest).size(), expected.size() + 6);
  EXPECT_EQ(Log().find("old backup"), std::string::npos) << Log();
}
