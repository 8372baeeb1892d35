/*
 * Drives a job run from start to closing block and checks what it leaves behind: the returned
 * RunEnd, the notices sent to the receiver, the log file and the report mail. A scripted subclass
 * swaps the job logic for a function supplied by the test, which calls back into the run to log,
 * count and post. Test and run share the same entry, settings and options records, so a test can
 * change them before the run or ask for a stop in the middle of it. Expected texts rely on the
 * clock standing at 05/17/2026 02:30 PM. Plain tests at the end of the chain cover the closing
 * block, the purge of old logs and the cut that finds the current run's text.
 */
#include "engine/job_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>

#include "engine/job_log.h"
#include "platform/smtp_test_peers.h"
#include "store/run_state.h"
#include "support/job_run_records.h"
#include "support/program_folder.h"
#include "support/recording_receiver.h"

using testsupport::ProgramFolder;
using testsupport::ReadFile;
using testsupport::RecordingReceiver;

namespace {

// A run whose job logic is whatever the test gives it.
class ScriptedRun : public CJobRun {
 public:
  using CJobRun::CJobRun;
  // Left empty, the run falls back to the real dispatch on job type, which the unknown type test
  // depends on. It must be set before Run().
  std::function<void(CJobRun&)> logic;

 protected:
  // Nothing is caught here: whatever the script throws passes on to Run(), whose handling of it is
  // under test.
  void RunJobLogic(int nJobType) override {
    if (logic) logic(*this);
    else CJobRun::RunJobLogic(nJobType);
  }
};

struct RunFixture : ::testing::Test, testsupport::JobRunRecords {
  ProgramFolder home;
  RecordingReceiver receiver;

  // The 7 comes back as the job id in the notices and, padded to eight digits, as the log name
  // "00000007.log". "Nightly" is the job name the log header prints.
  RunFixture() : JobRunRecords(7, 99, "Nightly") {}
  // The run gets the fixture's own records and receiver, so it must not outlive the fixture.
  // Notices of several runs in one test pile up in the same receiver.
  std::unique_ptr<ScriptedRun> MakeRun(bool scheduled = false) {
    return std::make_unique<ScriptedRun>(receiver, *entry, *settings, items, *options, scheduled);
  }
  std::string LogText() { return ReadFile(home.logs() + "00000007.log"); }
};

// The shape every job logic follows: header, items, closing.
void ShapedLogic(CJobRun& run, int items, int failAt, bool stopAfterFirst, JobListRecord* entry) {
  DateTimeStamp start = DateTimeStamp::FromParts(LocalNow());
  run.LogAndShow(LogHeader(FieldText(run.Settings().szName), "Synchronize Job Start : ", start));
  for (int i = 0; i < items; ++i) {
    // A failAt of -1 never equals i and gives a run without errors.
    if (i == failAt) {
      run.AppendDetail("** Cannot copy f" + std::to_string(i) + "\n");
      run.CountError();
    } else {
      run.AppendDetail("   Copy/Update f" + std::to_string(i) + "\n");
      run.CountProcessed();
    }
    run.PostStatus(CJobRun::Progress(i, items));
    // The stop is requested after the item has been counted and is noticed by the next line, so a
    // stopped run still reports its first item.
    if (stopAfterFirst) SetStopRequested(*entry, true);
    if (run.IsStopRequested()) break;
  }
  // Outcome() depends on the counts made in the loop, so it can be asked only once the items are
  // done.
  run.PostStatus(run.Outcome() == OUTCOME_ERRORS ? STATUS_FAILED : STATUS_SUCCESS);
  DateTimeStamp finish;
  // This step writes the closing block and stamps the entry's last run. A script that throws
  // before it leaves dtLastRun unset.
  run.FinishRun(finish, run.LogPath());
}

// 101 equal signs closed by a bar, on a line of their own. The line feed in front keeps it apart
// from whatever the log held before.
const std::string kSeparator = "\n" + std::string(101, '=') + "|\n";

}  // namespace

TEST_F(RunFixture, StopRequestedBeforeStartTouchesNothing) {
  SetStopRequested(*entry, true);
  EXPECT_EQ(MakeRun()->Run(), RunEnd::NeverBegan);
  EXPECT_EQ(receiver.Statuses(), std::vector<intptr_t>{STATUS_STOPPED});
  EXPECT_EQ(receiver.Codes(), std::vector<int>{NOTICE_STATUS});
  // The request is used up by the run it ended; if it stayed set, the next start would end at once
  // too.
  EXPECT_FALSE(StopRequested(*entry));
  EXPECT_FALSE(testsupport::Exists(home.logs() + "00000007.log"));
}

TEST_F(RunFixture, ScheduledStartWithoutScheduleDoesNothingButUserStartRuns) {
  settings->bUseSchedule = 0;
  EXPECT_EQ(MakeRun(true)->Run(), RunEnd::NotRun);
  // Must be checked before the second run, because both share the receiver. It also makes the list
  // of codes below belong to the user's start alone.
  EXPECT_TRUE(receiver.Entries().empty());
  EXPECT_EQ(MakeRun(false)->Run(), RunEnd::Success);
  EXPECT_EQ(receiver.Codes(), (std::vector<int>{NOTICE_STATUS, NOTICE_RUN, NOTICE_RUN}));
}

TEST_F(RunFixture, UnknownJobTypeRunsNothing) {
  // No logic is set, so the real dispatch meets a type it has no job for. The run still counts as
  // a success and sends its start and end notices.
  EXPECT_EQ(MakeRun()->Run(), RunEnd::Success);
  auto e = receiver.Entries();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].notice.nValue, STATUS_RUNNING);
  // The status is posted, while the two run notices, 1 at the start and 0 at the end, bracket the
  // job and are not posted.
  EXPECT_TRUE(e[0].posted);
  EXPECT_EQ(e[1].notice.nCode, NOTICE_RUN);
  EXPECT_EQ(e[1].notice.nValue, 1);
  EXPECT_FALSE(e[1].posted);
  EXPECT_EQ(e[2].notice.nValue, 0);
  EXPECT_EQ(e[2].notice.nJobId, 7u);
}

TEST_F(RunFixture, ThrownErrorsAreLoggedWithoutLineFeedAndFailTheRun) {
  struct Case { std::function<void()> thrower; std::string expected; };
  // The message is cut to 511 characters, so 600 times "x" loses 89 of them while the "** Error :
  // " prefix is kept whole. A thrown value that is no std::exception has no text and is logged as
  // "Unknown " with its trailing blank.
  const Case cases[] = {
      {[] { throw std::runtime_error("disk on fire"); }, "** Error : disk on fire"},
      {[] { throw std::runtime_error(std::string(600, 'x')); }, "** Error : " + std::string(511, 'x')},
      {[] { throw 42; }, "** Error : Unknown "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.substr(0, 30));
    // The rounds share job 7 and so one log file, and logging appends. Without the removal the
    // text of the round before would come first.
    std::remove((home.logs() + "00000007.log").c_str());
    auto run = MakeRun();
    run->logic = [&](CJobRun& r) {
      r.AppendLog("before\n");
      c.thrower();
    };
    EXPECT_EQ(run->Run(), RunEnd::Failed);
    // Text logged before the throw is kept, and the error line follows it directly.
    EXPECT_EQ(LogText(), "before\n" + c.expected);
    EXPECT_EQ(receiver.Statuses().back(), STATUS_FAILED);
    EXPECT_FALSE(entry->dtLastRun.IsValid());  // the closing step never ran
  }
}

TEST_F(RunFixture, WholeLogOfACleanRunAtEachLevel) {
  for (uint32_t level : {LOG_DETAILED, LOG_SUMMARY}) {
    SCOPED_TRACE(level);
    // The level decides whether the detail lines reach the log. Counting does not depend on it, so
    // both levels close with "Files processed: 2".
    options->dwLogFlags = level;
    std::remove((home.logs() + "00000007.log").c_str());
    auto run = MakeRun();
    // Set after MakeRun() and still effective: the run reads the type from the shared record. It
    // selects the "Folders synchronized." line in the closing block.
    entry->nJobType = JOB_SYNCHRONIZE;
    run->logic = [&](CJobRun& r) { ShapedLogic(r, 2, -1, false, entry.get()); };
    EXPECT_EQ(run->Run(), RunEnd::Success);
    std::string details = level == LOG_DETAILED ? "   Copy/Update f0\n   Copy/Update f1\n" : "";
    EXPECT_EQ(LogText(), kSeparator +
                             "Job Name : Nightly\n"
                             "Synchronize Job Start : 05/17/2026 02:30 PM\n" +
                             details +
                             "Files processed: 2\n"
                             "Folders synchronized.\n"
                             "Job finished at 05/17/2026 02:30 PM without errors\n"
                             "\n");
    EXPECT_TRUE(entry->dtLastRun.IsValid());
    std::vector<intptr_t> statuses = receiver.Statuses();
    // Guards the index below; with fewer than two statuses the unsigned subtraction would wrap
    // around.
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[statuses.size() - 2], STATUS_SUCCESS);
    // 100 comes after the STATUS_SUCCESS that the script posts, so the run itself adds it once the
    // logic has returned.
    EXPECT_EQ(statuses.back(), 100);
  }
}

TEST_F(RunFixture, StoppedRunPostsStoppedAfterTheEntryAndNever100) {
  entry->nJobType = JOB_SYNCHRONIZE;
  auto run = MakeRun();
  // Item 0 fails and the stop follows at once, so of five items one is counted as an error and
  // none as processed.
  run->logic = [&](CJobRun& r) { ShapedLogic(r, 5, 0, true, entry.get()); };
  EXPECT_EQ(run->Run(), RunEnd::Stopped);
  EXPECT_NE(LogText().find("Files with errors: 1\n"
                           "** Error: Folders NOT synchronized.\n"
                           "\nJob cancelled\n"
                           "Job finished at 05/17/2026 02:30 PM with * ERRORS *\n\n"),
            std::string::npos)
      << LogText();
  std::vector<intptr_t> statuses = receiver.Statuses();
  // A stopped run must not end up looking complete, so 100 may not appear at any point, not just
  // at the end.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 100), 0);
  auto entries = receiver.Entries();
  auto entryNotice = std::find_if(entries.begin(), entries.end(),
                                  [](const auto& e) { return e.notice.nCode == NOTICE_ENTRY; });
  ASSERT_NE(entryNotice, entries.end());
  // The notice carries the address of the entry record as an integer, so the receiver gets the
  // record itself and it must still exist when the notice is handled.
  EXPECT_EQ(reinterpret_cast<JobListRecord*>(entryNotice->notice.nValue), entry.get());
  EXPECT_EQ((entryNotice + 1)->notice.nValue, STATUS_STOPPED);
  EXPECT_FALSE(StopRequested(*entry));
}

TEST_F(RunFixture, OvergrownLogIsSetAsideAndMissingLogsFolderIsCreated) {
  // 2098176 bytes is 2049 times 1024, large enough for the log to be set aside at the start of the
  // next run.
  testsupport::WriteFile(home.logs() + "00000007.log", std::string(2098176, 'a'));
  MakeRun()->Run();
  // The new name is the job id with the date and the time to the minute, 02:30 becoming "0230".
  EXPECT_TRUE(testsupport::Exists(home.logs() + "00000007_2026_05_17_0230.log"));
  // The old text is set aside; an unknown type writes nothing, so no new log yet.
  EXPECT_FALSE(testsupport::Exists(home.logs() + "00000007.log"));

  // Takes away the folder with the set-aside log in it, so the next run has to create it before
  // its first write.
  std::filesystem::remove_all(home.logs());
  entry->nJobType = JOB_SYNCHRONIZE;
  auto run = MakeRun();
  run->logic = [&](CJobRun& r) { ShapedLogic(r, 1, -1, false, entry.get()); };
  run->Run();
  EXPECT_NE(LogText().find("Job Name : Nightly"), std::string::npos);
}

TEST(ClosingBlock, ByTypeAndOutcome) {
  DateTimeStamp t = DateTimeStamp::FromParts({2026, 1, 2, 9, 5, 0});
  struct Case { int type, outcome, processed, errors; bool stop; std::string expected; };
  // A run without files says neither "with" nor "without errors". The error count appears when it
  // is above zero, and a processed count of -1 is printed as 0. A failed restore adds the password
  // hint; a failed synchronization adds its error line and, with 4 files processed, a line with
  // the number copied. A stop adds "Job cancelled" but leaves the verdict alone, so a clean
  // stopped run still ends "without errors".
  const Case cases[] = {
      {JOB_BACKUP, OUTCOME_NOFILES, 0, 0, false, "Files processed: 0\nJob finished at 01/02/2026 09:05 AM\n"},
      {JOB_BACKUP, OUTCOME_ERRORS, 3, 2, false,
       "Files processed: 3\nFiles with errors: 2\nJob finished at 01/02/2026 09:05 AM with * ERRORS *\n"},
      {JOB_RESTORE, OUTCOME_ERRORS, 0, 1, false,
       "Files processed: 0\nFiles with errors: 1\n** The TOC file may be password protected, please verify your "
       "password. Also check that your backup file exists.\nJob finished at 01/02/2026 09:05 AM with * ERRORS *\n"},
      {JOB_SYNCHRONIZE, OUTCOME_ERRORS, 4, 1, false,
       "Files processed: 4\nFiles with errors: 1\n** Error: Folders NOT synchronized.\nFiles copied during "
       "synchronation : 4\nJob finished at 01/02/2026 09:05 AM with * ERRORS *\n"},
      {JOB_SYNCHRONIZE, OUTCOME_CLEAN, 0, 0, true,
       "Files processed: 0\n\nJob cancelled\nJob finished at 01/02/2026 09:05 AM without errors\n"},
      {JOB_BACKUP, OUTCOME_CLEAN, -1, 0, false, "Files processed: 0\nJob finished at 01/02/2026 09:05 AM without errors\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ComposeClosingBlock({c.type, c.outcome, c.processed, c.errors, c.stop, t}), c.expected);
  }
}

TEST(JobLog, PurgeKeepsTheNewestSetAsideLogsOfTheJobOnly) {
  ProgramFolder home;
  const char* names[] = {"00000007_2026_01_01_0100.log", "00000007_2026_01_02_0100.log",
                         "00000007_2026_01_03_0100.log", "00000007_2026_01_04_0100.log",
                         "00000007_2026_01_05_0100.log", "00000007.log", "00000008_2020_01_01_0100.log"};
  auto options = NewZeroRecord<OptionsRecord>();
  options->nLogsToKeep = 3;
  // Without the retention flag nothing is removed and 7 files stay. With it, job 7 has five
  // set-aside logs and keeps three, so the two oldest go and 7 - 2 = 5 stay. The current log does
  // not count towards the three.
  for (uint32_t flags : {0u, LOG_RETENTION}) {
    for (const char* n : names) testsupport::WriteFile(home.logs() + n, "x");
    options->dwLogFlags = flags;
    PurgeOldLogs(7, *options);
    testsupport::Tree left = testsupport::ReadTree(home.logs());
    EXPECT_EQ(left.size(), flags ? 5u : 7u);
    if (flags) {
      EXPECT_FALSE(left.count("00000007_2026_01_01_0100.log"));
      EXPECT_FALSE(left.count("00000007_2026_01_02_0100.log"));
      EXPECT_TRUE(left.count("00000007_2026_01_03_0100.log"));
      EXPECT_TRUE(left.count("00000007.log"));
      // Older than the rest, but it belongs to job 8 and must survive a purge for job 7.
      EXPECT_TRUE(left.count("00000008_2020_01_01_0100.log"));
    }
  }
}

TEST(JobLog, CurrentRunTextStartsAfterTheLastSeparatorLine) {
  const std::string log = kSeparator + "Job Name : old\n" + kSeparator + "Job Name : new\n   Copy/Update /a|b.txt\n";
  // The cut comes after the separator's bar, so the text begins with the line feed that ended that
  // line. The bar in "/a|b.txt" is not a separator; cutting at the last bar would leave "b.txt".
  EXPECT_EQ(CurrentRunText(log), "\nJob Name : new\n   Copy/Update /a|b.txt\n");
  EXPECT_EQ(CurrentRunText("no separator here"), "no separator here");
}

TEST_F(RunFixture, MailGoesOutAfterTheClosingBlockAndItsLineEndsTheRunText) {
  smtptest::PythonSmtpServer server({});
  options->dwMailFlags = MAIL_ENABLED | MAIL_LOGIN_NONE;
  options->nSmtpPort = static_cast<uint32_t>(server.Port());
  SetFieldText(options->szSmtpServer, "127.0.0.1");
  SetFieldText(options->szMailFrom, "Backups <backup@example.com>");
  SetFieldText(options->szMailTo, "admin@example.com");
  SetFieldText(options->szMailSubject, "Run report");
  settings->dwActions = ACT_EMAIL | ACT_EMAIL_ALWAYS;
  entry->nJobType = JOB_SYNCHRONIZE;
  auto run = MakeRun();
  run->logic = [&](CJobRun& r) { ShapedLogic(r, 1, -1, false, entry.get()); };
  EXPECT_EQ(run->Run(), RunEnd::Success);
  const std::string closing = "Files processed: 1\nFolders synchronized.\n"
                              "Job finished at 05/17/2026 02:30 PM without errors\n";
  // The mail line stands between the closing block and the final empty line, so that empty line is
  // written after the mail has been tried.
  EXPECT_EQ(LogText(), kSeparator + "Job Name : Nightly\nSynchronize Job Start : 05/17/2026 02:30 PM\n"
                       "   Copy/Update f0\n" + closing + "[EMAIL] sent to admin@example.com\n\n");
  testsupport::Tree mail = server.Message(0);
  EXPECT_EQ(mail["subject"], "Run report");
  // The mail holds the run's text up to the closing block, never its own "[EMAIL] " line.
  EXPECT_EQ(mail["part0_body"], "No errors\r\n\r\nJob Name : Nightly\r\nSynchronize Job Start : 05/17/2026 02:30 PM\r\n"
                                "   Copy/Update f0\r\nFiles processed: 1\r\nFolders synchronized.\r\n"
                                "Job finished at 05/17/2026 02:30 PM without errors\r\n");
  // The receiver's text pane gets no mail line either; the log file is where it shows.
  EXPECT_EQ(receiver.PaneText().find("[EMAIL]"), std::string::npos);
}
