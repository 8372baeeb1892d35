// The rules of job values that the editor and ostrana-cli share: each broken rule is named by its
// field, and a job that keeps every rule passes.
#include <functional>

#include <gtest/gtest.h>

#include "store/job_rules.h"
#include "support/test_tree.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Builds the smallest job of each type that passes CheckJob, so that a test can break one rule and
// know the cause. The start date is needed even though the schedule is off, because CheckJob
// refuses a job without one.
std::unique_ptr<JobSettingsRecord> Valid(int32_t type) {
  auto s = NewZeroRecord<JobSettingsRecord>();
  s->nJobType = type;
  SetFieldText(s->szName, "Job");
  s->dtScheduleStart = DateTimeStamp::FromParts(LocalDateTime{2026, 5, 4, 9, 30, 0, 0});
  s->dwActions = ACT_EMAIL_ON_ERROR;
  if (type == JOB_BACKUP) {
    // Mode 1 is the mode that needs a file title, so the title has to be filled in for the job to
    // pass.
    s->nMode = 1;
    SetFieldText(s->szFirstFolder, "/backups");
    SetFieldText(s->szFileName, "Docs");
  } else if (type == JOB_RESTORE) {
    s->nMode = 1;
    SetFieldText(s->szFirstFolder, "/backups/Docs.oix");
  } else {
    SetFieldText(s->szFirstFolder, "/one");
    SetFieldText(s->szSecondFolder, "/two");
  }
  return s;
}

// The list suits a backup to "/backups": the destination appears only as an excluded item, which
// the rules allow.
FileItemList Items() {
  FileItemList items;
  items.push_back(std::make_unique<FileItem>(FileItem{ITEM_INCLUDE | ITEM_FOLDER | ITEM_SUBFOLDERS, "/home/me/Docs/"}));
  items.push_back(std::make_unique<FileItem>(FileItem{ITEM_FOLDER, "/backups/"}));  // an exclude may name it
  return items;
}

// Every case first passes unchanged and then fails after a single change, so the one reported
// problem must come from that change. A change that broke two rules would fail the size check.
TEST(JobRules, EachBrokenRuleNamesItsField) {
  struct Case {
    const char* what;
    int32_t type;
    std::function<void(JobSettingsRecord&, FileItemList&)> change;
    JobField field;
    std::string rule;
  };
  // Range messages give the allowed range and the value found, so a change to a range must be
  // carried over to these texts.
  const Case cases[] = {
      {"blank name", JOB_BACKUP, [](auto& s, auto&) { SetFieldText(s.szName, "  "); }, JobField::Name, RULE_ENTER_NAME},
      {"no items", JOB_BACKUP, [](auto&, auto& i) { i.clear(); }, JobField::Items, RULE_SELECT_ITEMS},
      {"blank destination", JOB_BACKUP, [](auto& s, auto&) { SetFieldText(s.szFirstFolder, " "); }, JobField::Destination,
       RULE_ENTER_FOLDER},
      {"destination included", JOB_BACKUP, [](auto& s, auto&) { SetFieldText(s.szFirstFolder, "/home/me/Docs"); },
       JobField::Destination, RULE_DESTINATION_INCLUDED},
      {"single zip without title", JOB_BACKUP, [](auto& s, auto&) { SetFieldText(s.szFileName, " "); },
       JobField::FileTitle, RULE_ENTER_TITLE},
      {"mode 3", JOB_BACKUP, [](auto& s, auto&) { s.nMode = 3; }, JobField::Mode, "must be 0 to 2, not 3"},
      {"level -1", JOB_BACKUP, [](auto& s, auto&) { s.nCompressionLevel = -1; }, JobField::CompressionLevel,
       "must be 0 to 3, not -1"},
      {"stamp 6", JOB_BACKUP, [](auto& s, auto&) { s.nTimeStampFormat = 6; }, JobField::TimeStampFormat,
       "must be 0 to 5, not 6"},
      {"backup type 3", JOB_BACKUP, [](auto& s, auto&) { s.nBackupType = 3; }, JobField::BackupType,
       "must be 0 to 2, not 3"},
      {"protected without password", JOB_BACKUP, [](auto& s, auto&) { s.dwOptions = JOBOPT_PASSWORD; },
       JobField::Password, RULE_ENTER_PASSWORD},
      {"protected copy", JOB_BACKUP,
       [](auto& s, auto&) {
         // Protection needs a ZIP mode, and mode 0 is not one. The password is filled in so that
         // the missing-password rule does not add a second problem.
         s.nMode = 0;
         s.dwOptions = JOBOPT_PASSWORD;
         SetFieldText(s.szPassword, "pw");
       },
       JobField::Options, RULE_PROTECTION_NEEDS_ZIP},
      {"blank index", JOB_RESTORE, [](auto& s, auto&) { SetFieldText(s.szFirstFolder, ""); }, JobField::IndexFile,
       RULE_ENTER_INDEX},
      {"protected restore without password", JOB_RESTORE, [](auto& s, auto&) { s.dwOptions = 0x81; },
       JobField::Password, RULE_ENTER_PASSWORD},
      {"protected restore with blanks for a password", JOB_RESTORE,
       [](auto& s, auto&) {
         // For a restore, a password of blanks counts as none. A backup accepts the same three
         // blanks, as WhatThePagesAcceptPasses shows.
         s.dwOptions = 0x81;
         SetFieldText(s.szPassword, "   ");
       },
       JobField::Password, RULE_ENTER_PASSWORD},
      {"blank first", JOB_SYNCHRONIZE, [](auto& s, auto&) { SetFieldText(s.szFirstFolder, ""); }, JobField::FirstFolder,
       RULE_ENTER_FIRST},
      {"blank second", JOB_SYNCHRONIZE, [](auto& s, auto&) { SetFieldText(s.szSecondFolder, ""); },
       JobField::SecondFolder, RULE_ENTER_SECOND},
      {"same folders", JOB_SYNCHRONIZE, [](auto& s, auto&) { SetFieldText(s.szSecondFolder, "/one/"); },
       JobField::FirstFolder, RULE_FOLDERS_SAME},
      {"orphans with both", JOB_SYNCHRONIZE,
       [](auto& s, auto&) {
         // Mode 2 synchronizes both folders, and the orphan option is refused only in that
         // combination.
         s.nMode = 2;
         s.dwOptions = JOBOPT_DELETE_ORPHANS;
       },
       JobField::Options, "deleting orphans cannot be chosen when both folders are synchronized"},
      {"sync flag 2", JOB_SYNCHRONIZE, [](auto& s, auto&) { s.dwOptions = 2; }, JobField::Options,
       "holds flags that this job type does not have"},
      {"kind 5", JOB_SYNCHRONIZE, [](auto& s, auto&) { s.nScheduleKind = 5; }, JobField::ScheduleKind,
       "must be 0 to 4, not 5"},
      {"hours 1000", JOB_SYNCHRONIZE, [](auto& s, auto&) { s.nIntervalHours = 1000; }, JobField::IntervalHours,
       "must be 0 to 999, not 1000"},
      {"mask bit 0", JOB_SYNCHRONIZE, [](auto& s, auto&) { s.dwDayMask = 1; }, JobField::DayMask, "bit 0 is never used"},
      {"no start", JOB_SYNCHRONIZE, [](auto& s, auto&) { s.dtScheduleStart = DateTimeStamp::NoDate(); },
       JobField::ScheduleStart, "is not a date and time"},
      {"type 3", JOB_SYNCHRONIZE, [](auto& s, auto&) { s.nJobType = 3; }, JobField::JobType, "must be 0 to 2, not 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto settings = Valid(c.type);
    // The same list goes to all three job types. Restore and synchronize jobs pass with it, and
    // they also pass with an empty one.
    FileItemList items = Items();
    JobRuleProblems problems;
    // Passing first proves that the starting job is valid and leaves the problem list empty for
    // the count below.
    EXPECT_TRUE(CheckJob(*settings, items, problems));
    c.change(*settings, items);
    EXPECT_FALSE(CheckJob(*settings, items, problems));
    // Exactly one problem is expected, and the test stops here otherwise, because the next lines
    // read the first element.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].field, c.field);
    EXPECT_EQ(problems[0].rule, c.rule);
  }
}

TEST(JobRules, WhatThePagesAcceptPasses) {
  // An empty title outside the single-file mode, a schedule switched on that never falls due (the
  // schedule page refuses nothing), a password not at hand for a job made from an export.
  auto copy = Valid(JOB_BACKUP);
  // Mode 0 does not need a title, whereas the same empty title in mode 1 would be refused.
  copy->nMode = 0;
  SetFieldText(copy->szFileName, "");
  auto never = Valid(JOB_SYNCHRONIZE);
  never->bUseSchedule = 1;
  // The intervals and the day mask stay zero, so this custom schedule has nothing that would make
  // it fall due, and it must still pass.
  never->nScheduleKind = SCHEDULE_CUSTOM;
  auto imported = Valid(JOB_RESTORE);
  imported->dwOptions = JOBOPT_OVERWRITE | JOBOPT_PASSWORD;
  auto blanks = Valid(JOB_BACKUP);  // blanks are characters of a new password
  blanks->dwOptions = JOBOPT_PASSWORD;
  SetFieldText(blanks->szPassword, "   ");
  auto backslash = Valid(JOB_BACKUP);  // "\" is a character of a name, not a separator
  // The text ends in a backslash, so it is a different path from the included "/home/me/Docs/" and
  // is accepted. Were "\" treated as a separator, this destination would be refused as an included
  // item.
  SetFieldText(backslash->szFirstFolder, "/home/me/Docs\\");
  JobRuleProblems problems;
  EXPECT_TRUE(CheckJob(*copy, Items(), problems));
  EXPECT_TRUE(CheckJob(*blanks, Items(), problems));
  EXPECT_TRUE(CheckJob(*backslash, Items(), problems));
  // Only a backup needs items, so the synchronize and restore jobs are checked with an empty list.
  EXPECT_TRUE(CheckJob(*never, {}, problems));
  // The context value false lets a protected restore pass without its password. With the default
  // context the missing password is refused, as the protected restore cases above show.
  EXPECT_TRUE(CheckJob(*imported, {}, problems, JobRuleContext{false}));
  EXPECT_TRUE(problems.empty());
}

TEST(JobRules, TextLimitsCountUtf8Bytes) {
  struct Case {
    JobField field;
    size_t fits;
    const char* caption;
  };
  // Each entry pairs the longest text that fits, in bytes, with the caption that begins the
  // message. The limits are all odd, which the two-byte text below makes use of.
  for (const Case c : {Case{JobField::Name, 59, "The Job Name"}, Case{JobField::FileTitle, 59, "The File Title"},
                       Case{JobField::Destination, 259, "The Folder Location"},
                       Case{JobField::ProgramAfter, 259, "The program to run after the job"},
                       Case{JobField::Password, 19, "The password"}}) {
    SCOPED_TRACE(c.fits);
    JobRuleProblems problems;
    // Text of exactly the limit passes and leaves the list empty, so the later count of one
    // belongs to the longer text.
    EXPECT_TRUE(CheckJobFieldText(c.field, std::string(c.fits, 'a'), problems));
    std::string twoByte;
    while (twoByte.size() < c.fits + 1) twoByte += "\xc3\xa9";  // "é": more bytes than characters
    // Two-byte steps land exactly one byte over each odd limit: 60, 260 and 20 bytes, which are
    // only 30, 130 and 10 characters. A check that counted characters would let them all pass.
    EXPECT_FALSE(CheckJobFieldText(c.field, twoByte, problems));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].field, c.field);
    EXPECT_EQ(problems[0].rule, std::string(c.caption) + " is too long: at most " + std::to_string(c.fits) + " bytes (UTF-8), not " + std::to_string(twoByte.size()));
  }
}

// CheckJobFolders looks at the disk, so this test needs real paths instead of the invented ones
// from Valid.
TEST(JobRules, FoldersThatExistMustBeFolders) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  auto sync = Valid(JOB_SYNCHRONIZE);
  SetFieldText(sync->szFirstFolder, dir.path());
  // A folder that does not exist yet is accepted.
  SetFieldText(sync->szSecondFolder, dir / "missing");
  JobRuleProblems problems;
  EXPECT_TRUE(CheckJobFolders(*sync, problems));
  // Only the second folder changes, from a missing path to a plain file, so the refusal must name
  // that field and use its caption.
  SetFieldText(sync->szSecondFolder, dir / "file");
  EXPECT_FALSE(CheckJobFolders(*sync, problems));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].field, JobField::SecondFolder);
  EXPECT_EQ(problems[0].rule, "The Second Folder Location names a file, not a folder.");
}

}  // namespace
