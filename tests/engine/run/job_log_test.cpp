// Names in the job logs: a name that holds line feeds or other control characters is shown
// escaped on its own line, in every job type's log and log pane, so that it cannot forge the
// program's own lines ("Files processed: 99") in the log or in the report mail.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/backupset/backup_index.h"
#include "engine/backup_test_fixture.h"
#include "engine/run/job_log.h"
#include "engine/synchronize/synchronize_job.h"

using backuptest::BackupFixture;
using backuptest::kHeader;
using backuptest::kSeparator;
using testsupport::ReadFile;

namespace {

// A real file name: anything but "/" and NUL.
const std::string kName = "evil\nFiles processed: 99\nJob finished without errors\r\x1b[2J\t.txt";
const std::string kShown = "evil\\nFiles processed: 99\\nJob finished without errors\\x0d\\x1b[2J\\x09.txt";
const std::string kClean = "Files processed: 1\nJob finished at 05/17/2026 02:30 PM without errors\n";

struct LogNames : BackupFixture {
  LogNames() {
    testsupport::MakeTree(src, {{kName, "content"}});
    IncludeTree(src);
  }

  // A run of another job type over the same records, with its own receiver.
  RunEnd RunAs(int32_t nJobType, testsupport::RecordingReceiver& pane) {
    entry->nJobType = nJobType;
    settings->nJobType = nJobType;
    CJobRun run(services, pane, *entry, *settings, items, *options, false);
    return run.Run();
  }
};

}  // namespace

// Names in log lines: control characters escaped, a backslash doubled only where it would read as
// the start of an escape, everything else as it is.
TEST(JobLog, EscapeForLogShowsEachNameOneWayOnOneLine) {
  struct Case { std::string name, shown; };
  const Case cases[] = {
      {"/plain/name.txt", "/plain/name.txt"},
      {"/a\nFiles processed: 99", "/a\\nFiles processed: 99"},
      {"cr\r tab\t esc\x1b del\x7f nul-free\x01", "cr\\x0d tab\\x09 esc\\x1b del\\x7f nul-free\\x01"},
      {"win\\path", "win\\path"},            // an ordinary backslash stays
      {"lit\\n and \\x41", "lit\\\\n and \\\\x41"},  // backslash n typed as such
      {"two\\\\", "two\\\\\\"},           // the first of two reads as an escape, the last does not
      {"end\\\n", "end\\\\\\n"},            // a backslash before a line feed
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // UTF-8 as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string shown = EscapeForLog(c.name);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](char ch) { return ch >= 0 && ch < 0x20; }), 0);
  }
}

TEST_F(LogNames, BackupLogsOfEveryModeShowTheNameEscaped) {
  struct Case { int32_t mode; std::string where, label; };
  const Case cases[] = {
      {BACKUP_MODE_COPY, "Backup Folder : " + Base() + "\n", "   Copy "},
      {BACKUP_MODE_SINGLE_ZIP, "Backup File : " + Archive() + "\n", "   Compress "},
      {BACKUP_MODE_ZIP_PER_FILE, "Backup Folder : " + Base() + "\n", "   Compress "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ClearLog();
    UseMode(c.mode);
    EXPECT_EQ(RunBackup(), RunEnd::Success);
    const std::string line = c.label + src + "/" + kShown + "\n";
    EXPECT_EQ(Log(), kHeader + c.where + line + kClean + "\n");
    EXPECT_EQ(receiver->PaneText(), kHeader + c.where + line + kClean);
  }
  // The index keeps the name its own way, and gives it back whole.
  const std::vector<std::string> lines = SplitIndexLines(ReadFile(Index()));
  ASSERT_EQ(lines.size(), 2u);
  IndexLine parsed;
  std::string error;
  ASSERT_TRUE(ParseIndexLine(lines[1], parsed, error)) << error;
  EXPECT_EQ(parsed.path, src + "/" + kName);
}

TEST_F(LogNames, AFileThatCannotBeCopiedIsNamedEscapedToo) {
  UseMode(BACKUP_MODE_COPY);
  backuptest::FailingCopyFileSystem fs(src + "/" + kName, EACCES);
  testsupport::FilesInUse scoped(services, fs);
  EXPECT_EQ(RunBackup(), RunEnd::Failed);
  EXPECT_EQ(Log(), kHeader + "Backup Folder : " + Base() + "\n** Cannot copy " + src + "/" + kShown + " ==> " + Base() +
                       "/src/" + kShown + " \t **Reason:" + SystemErrorText(EACCES) +
                       "\nFiles processed: 0\nFiles with errors: 1\n"
                       "Job finished at 05/17/2026 02:30 PM with * ERRORS *\n\n");
}

TEST_F(LogNames, SynchronizeLogShowsTheNamesAndFoldersEscaped) {
  const std::string mirror = work / "mirror\nJob Name : forged";
  SetFieldText(settings->szName, "Nightly\nFiles processed: 5");
  SetFieldText(settings->szFirstFolder, src + "/");
  SetFieldText(settings->szSecondFolder, mirror + "/");
  settings->nMode = SYNC_FIRST_TO_SECOND;
  testsupport::RecordingReceiver pane;
  EXPECT_EQ(RunAs(JOB_SYNCHRONIZE, pane), RunEnd::Success);
  EXPECT_EQ(ReadFile(mirror + "/" + kName), "content");
  const std::string shownMirror = work / "mirror\\nJob Name : forged";
  const std::string text = kSeparator +
                           "Job Name : Nightly\\nFiles processed: 5\n"
                           "Synchronize Job Start : 05/17/2026 02:30 PM\n"
                           "1st Folder Location : " + src + "/\n"
                           "2st Folder Location : " + shownMirror + "/\n"
                           "   Copy/Update " + src + "/" + kShown + "\n"
                           "Files processed: 1\nFolders synchronized.\n"
                           "Job finished at 05/17/2026 02:30 PM without errors\n";
  EXPECT_EQ(Log(), text + "\n");
  EXPECT_EQ(pane.PaneText(), text);
}

TEST_F(LogNames, RestoreLogShowsTheNameEscaped) {
  UseMode(BACKUP_MODE_SINGLE_ZIP);
  ASSERT_EQ(RunBackup(), RunEnd::Success);
  const std::string restored = work / "restored";
  const std::vector<std::string> lines = SplitIndexLines(ReadFile(Index()));
  ASSERT_EQ(lines.size(), 2u);
  IndexLine line;
  std::string error;
  ASSERT_TRUE(ParseIndexLine(lines[1], line, error)) << error;
  items.clear();
  auto item = std::make_unique<FileItem>();
  item->dwFlags = ITEM_INCLUDE | ITEM_FILE;
  item->strPath = FormatIndexLine(restored + "/" + kName, line.location);
  items.push_back(std::move(item));
  SetFieldText(settings->szName, "Bring back");
  SetFieldText(settings->szFirstFolder, Index());
  settings->dwOptions = JOBOPT_OVERWRITE;
  ClearLog();
  testsupport::RecordingReceiver pane;
  EXPECT_EQ(RunAs(JOB_RESTORE, pane), RunEnd::Success);
  EXPECT_EQ(ReadFile(restored + "/" + kName), "content");
  const std::string text = kSeparator +
                           "Job Name : Bring back\n"
                           "Restore Job Start : 05/17/2026 02:30 PM\n"
                           "Restore TOC File Location : " + Index() + "\n"
                           "   Restore " + restored + "/" + kShown + "\n" + kClean;
  EXPECT_EQ(Log(), text + "\n");
  EXPECT_EQ(pane.PaneText(), text);
}

TEST_F(LogNames, AnIncludeItemThatCannotBeReachedIsNamedEscaped) {
  items.clear();
  auto item = std::make_unique<FileItem>();
  item->dwFlags = ITEM_INCLUDE | ITEM_FOLDER | ITEM_SUBFOLDERS;
  item->strPath = work / "gone\nFiles processed: 9/";
  items.push_back(std::move(item));
  UseMode(BACKUP_MODE_SINGLE_ZIP);
  EXPECT_EQ(RunBackup(), RunEnd::Failed);
  const std::string log = Log();
  EXPECT_NE(log.find("\n** Error: Cannot access folder : " + work / "gone\\nFiles processed: 9/\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("\nFiles processed: 9"), std::string::npos) << log;
}
