/*
 * Runs CJobRun from start to end in a temporary program folder and checks the log file, the
 * notices and the job's entry against each other. The fixture holds the records and the receiver,
 * and a ScriptedRun made from them replaces the job's work with a function of the test. Such a
 * logic writes a header, counts items through Outcome, posts its result and calls FinishRun; Run
 * then closes what is still open and sends the last status. The clock comes from the services and
 * stands at 05/17/2026 02:30 PM, so whole logs can be compared. Other tests call the log functions
 * directly.
 */
#include "engine/run/job_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>

#include "engine/run/job_log.h"
#include "engine/run/log_lines.h"
#include "platform/mail/smtp_test_peers.h"
#include "platform/fs/file_system.h"
#include "store/message_reporter.h"
#include "store/run_state.h"
#include "schedule/next_run.h"
#include "support/room_limited_file.h"
#include "support/job_run_records.h"
#include "support/program_folder.h"
#include "support/recording_receiver.h"

using testsupport::ProgramFolder;
using testsupport::ReadFile;
using testsupport::RecordingReceiver;

namespace {

// A run whose job logic is whatever the test gives it.
// `launch` and `mail`, when set, stand in for starting a program and for the mail step.
class ScriptedRun : public CJobRun {
 public:
  using CJobRun::CJobRun;
  // Gets the run itself and so works through its public steps, as a real job logic would. Left
  // empty, the run goes on to the real choice by job type.
  std::function<void(CJobRun&)> logic;
  std::function<void()> launch;
  std::function<void()> mail;

  void SendJobMail(const std::string& logPath) override {
    if (mail) mail();
    else CJobRun::SendJobMail(logPath);
  }

 protected:
  // A scripted logic ignores the type, but the entry's type still picks the wording of the closing
  // block; tests that expect "Folders synchronized." set it to JOB_SYNCHRONIZE for that reason.
  void RunJobLogic(int nJobType) override {
    if (logic) logic(*this);
    else CJobRun::RunJobLogic(nJobType);
  }
  void LaunchJobProgram(const std::string& commandLine, bool wait) override {
    if (launch) launch();
    else CJobRun::LaunchJobProgram(commandLine, wait);
  }
};

struct RunFixture : ::testing::Test, testsupport::JobRunRecords {
  ProgramFolder home;
  RecordingReceiver receiver;

  // Job id 7 gives the log its name, 00000007.log. Type 99 belongs to no job, so a run does no
  // work unless the test sets a logic or another type.
  RunFixture() : JobRunRecords(7, 99, "Nightly") {}
  // The flag tells a start by the schedule from a start by the user; only the former depends on
  // the job's schedule being switched on.
  std::unique_ptr<ScriptedRun> MakeRun(bool scheduled = false) {
    return std::make_unique<ScriptedRun>(services, receiver, *entry, *settings, items, *options, scheduled);
  }
  std::string LogText() { return ReadFile(home.logs() + "00000007.log"); }
};

// The shape every job logic follows: header, items, closing.
void ShapedLogic(CJobRun& run, int items, int failAt, bool stopAfterFirst, JobListRecord* entry) {
  DateTimeStamp start = DateTimeStamp::FromParts(run.Services().Now());
  run.LogAndShow(LogHeader(FieldText(run.Settings().szName), "Synchronize Job Start : ", start));
  for (int i = 0; i < items; ++i) {
    // With failAt at -1 no index matches and each item counts as processed.
    if (i == failAt) {
      // Detail lines are dropped from the log at the summary level, while the counts in the
      // closing block stay the same.
      run.AppendDetail("** Cannot copy f" + std::to_string(i) + "\n");
      run.Outcome().Failed();
    } else {
      run.AppendDetail("   Copy/Update f" + std::to_string(i) + "\n");
      run.Outcome().Processed();
    }
    run.PostStatus(CJobRun::Progress(i, items));
    // The request is made after the item has been counted, and the loop looks for it right away.
    // With failAt 0 the run ends with no file processed and one error.
    if (stopAfterFirst) SetStopRequested(*entry, true);
    if (run.IsStopRequested()) break;
  }
  // The result goes out before FinishRun, so receivers see it ahead of the closing block and the
  // last status of the run.
  run.PostStatus(run.Outcome().HasFailed() ? STATUS_FAILED : STATUS_SUCCESS);
  DateTimeStamp finish;
  run.FinishRun(finish);
}

const std::string kSeparator = LogSeparator();

// The date of a stamp as a value: the records are packed, so the double may be misaligned.
double DateOf(const DateTimeStamp& stamp) { return stamp.dtDate; }

}  // namespace

TEST_F(RunFixture, StopRequestedBeforeStartTouchesNothing) {
  // The request is already in the entry when Run begins. The run answers with a single stopped
  // status, sends no begin or end notice, writes no log and clears the flag, so the next start is
  // not stopped by it.
  SetStopRequested(*entry, true);
  EXPECT_EQ(MakeRun()->Run(), RunEnd::NeverBegan);
  EXPECT_EQ(receiver.Statuses(), std::vector<intptr_t>{STATUS_STOPPED});
  EXPECT_EQ(receiver.Codes(), std::vector<int>{NOTICE_STATUS});
  EXPECT_FALSE(StopRequested(*entry));
  EXPECT_FALSE(testsupport::Exists(home.logs() + "00000007.log"));
}

TEST_F(RunFixture, ScheduledStartWithoutScheduleDoesNothingButUserStartRuns) {
  settings->bUseSchedule = 0;
  // With the schedule off, a scheduled start is dropped without a single notice, while the user's
  // start of the same job goes through.
  EXPECT_EQ(MakeRun(true)->Run(), RunEnd::NotRun);
  EXPECT_TRUE(receiver.Entries().empty());
  EXPECT_EQ(MakeRun(false)->Run(), RunEnd::Success);
  EXPECT_EQ(receiver.Codes(), (std::vector<int>{NOTICE_STATUS, NOTICE_RUN, NOTICE_RUN}));
}

TEST_F(RunFixture, UnknownJobTypeRunsNothing) {
  // Nothing reports a failure for type 99, so the run ends as a success with only its outer frame:
  // the running status, then a run notice with value 1 at the beginning and one with value 0 at
  // the end.
  EXPECT_EQ(MakeRun()->Run(), RunEnd::Success);
  auto e = receiver.Entries();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].notice.nValue, STATUS_RUNNING);
  EXPECT_TRUE(e[0].posted);
  EXPECT_EQ(e[1].notice.nCode, NOTICE_RUN);
  EXPECT_EQ(e[1].notice.nValue, 1);
  EXPECT_FALSE(e[1].posted);
  EXPECT_EQ(e[2].notice.nValue, 0);
  EXPECT_EQ(e[2].notice.nJobId, 7u);
}

TEST_F(RunFixture, AThrowingJobLogicIsLoggedAndTheRunStillCloses) {
  struct Case { std::function<void()> thrower; std::string expected; };
  // The message is cut to 511 characters, not counting the "** Error : " before it, so 600 times x
  // loses 89. A thrown int has no message and is logged as "Unknown ". Control characters are
  // escaped to keep the error on one line.
  const Case cases[] = {
      {[] { throw std::runtime_error("disk on fire"); }, "** Error : disk on fire\n"},
      {[] { throw std::runtime_error(std::string(600, 'x')); }, "** Error : " + std::string(511, 'x') + "\n"},
      {[] { throw 42; }, "** Error : Unknown \n"},
      // A message that carries a file name cannot forge the closing block.
      {[] { throw std::runtime_error("Cannot read /src/a\nFiles processed: 99\r"); },
       "** Error : Cannot read /src/a\\nFiles processed: 99\\x0d\n"},
  };
  settings->bUseSchedule = 1;
  settings->nScheduleKind = SCHEDULE_EVERYDAY;
  // The daily run is due at 9:00. At 02:30 PM on 17 May that hour is past, so the next run must
  // come out as 18 May, 9:00.
  settings->dtScheduleStart = DateTimeStamp::FromParts({2026, 1, 1, 9, 0, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.substr(0, 40));
    // The log would otherwise grow from case to case, and the times are cleared so that each case
    // proves its own run stored them.
    std::remove((home.logs() + "00000007.log").c_str());
    entry->dtLastRun = DateTimeStamp::NoDate();
    entry->dtNextRun = DateTimeStamp::NoDate();
    // The receiver collects the notices of all cases; counting from here leaves out those of
    // earlier ones.
    const size_t seen = receiver.Entries().size();
    auto run = MakeRun();
    run->logic = [&](CJobRun& r) {
      // AppendLog writes to the log alone, which is why "before" is absent from the expected pane
      // text.
      r.AppendLog("before\n");
      // One file counted before the throw and the throw itself counted as an error give "Files
      // processed: 1" and "Files with errors: 1".
      r.Outcome().Processed();
      c.thrower();
    };
    EXPECT_EQ(run->Run(), RunEnd::Failed);
    EXPECT_EQ(LogText(), "before\n" + c.expected +
                             "Files processed: 1\nFiles with errors: 1\n"
                             "Job finished at 05/17/2026 02:30 PM with * ERRORS *\n\n");
    std::string pane;
    std::vector<intptr_t> statuses;
    const auto entries = receiver.Entries();
    for (size_t i = seen; i < entries.size(); ++i) {
      if (entries[i].notice.nCode == NOTICE_LOGTEXT) pane += entries[i].text;
      if (entries[i].notice.nCode == NOTICE_STATUS) statuses.push_back(entries[i].notice.nValue);
    }
    EXPECT_EQ(pane, c.expected + "Files processed: 1\nFiles with errors: 1\n"
                                 "Job finished at 05/17/2026 02:30 PM with * ERRORS *\n");
    // The logic never posted a result, so the run posts STATUS_FAILED in its place. The closing
    // 100 marks the end of a run and comes after a failure too; only a stopped run goes without
    // it.
    EXPECT_EQ(statuses, (std::vector<intptr_t>{STATUS_RUNNING, STATUS_FAILED, 100}));
    // The closing step stored the times, so a scheduled job is not due again at once.
    EXPECT_EQ(DateOf(entry->dtLastRun), DateOf(DateTimeStamp::FromParts({2026, 5, 17, 14, 30, 0})));
    EXPECT_EQ(DateOf(entry->dtNextRun), DateOf(DateTimeStamp::FromParts({2026, 5, 18, 9, 0, 0})));
  }
}

// The program after the job and the mail run once whether the logic throws before reaching the
// program after the job or after it.
TEST_F(RunFixture, AfterAThrowTheProgramAfterTheJobAndTheMailStillRunOnce) {
  smtptest::PythonSmtpServer server({});
  options->dwMailFlags = MAIL_ENABLED | MAIL_LOGIN_NONE;
  options->nSmtpPort = static_cast<uint32_t>(server.Port());
  SetFieldText(options->szSmtpServer, "127.0.0.1");
  SetFieldText(options->szMailFrom, "backup@example.com");
  SetFieldText(options->szMailTo, "admin@example.com");
  const std::string marker = home / "after-ran";
  // The mail is asked for on errors, which the throw provides. Waiting for the program makes sure
  // the marker file is written before the test reads it.
  settings->dwActions = ACT_EMAIL | ACT_EMAIL_ON_ERROR | ACT_RUN_AFTER | ACT_WAIT_AFTER;
  const std::string program = "/bin/sh -c " + testsupport::ShellQuote("echo ran >> " + marker);
  SetFieldText(settings->szProgramAfter, program);
  entry->nJobType = JOB_SYNCHRONIZE;
  int message = 0;
  for (bool throwAfterProgram : {false, true}) {
    SCOPED_TRACE(throwAfterProgram ? "thrown after the program after the job" : "thrown during the work");
    std::remove((home.logs() + "00000007.log").c_str());
    std::remove(marker.c_str());
    auto run = MakeRun();
    run->logic = [&](CJobRun& r) {
      DateTimeStamp start = DateTimeStamp::FromParts(r.Services().Now());
      r.LogAndShow(LogHeader("Nightly", "Synchronize Job Start : ", start));
      // In the second round the logic has already started the program, so the run must remember
      // that and not start it again when it closes after the throw.
      if (throwAfterProgram) r.RunJobProgram(true, start);
      throw std::runtime_error("broken");
    };
    EXPECT_EQ(run->Run(), RunEnd::Failed);
    const std::string post = "[POST] Application " + program + " terminated at 05/17/2026 02:30 PM\n";
    const std::string closing = "Files processed: 0\nFiles with errors: 1\n** Error: Folders NOT synchronized.\n"
                                "Job finished at 05/17/2026 02:30 PM with * ERRORS *\n";
    const std::string error = "** Error : broken\n";
    // The program's line stands where the program ran: before the error if the logic started it,
    // after the error if the run made up for it while closing. The rest of the log is the same in
    // both rounds.
    EXPECT_EQ(LogText(), kSeparator + "Job Name : Nightly\nSynchronize Job Start : 05/17/2026 02:30 PM\n" +
                             (throwAfterProgram ? post + error : error + post) + closing +
                             "[EMAIL] sent to admin@example.com\n\n");
    // The program appends to the marker, so a second start would leave two lines.
    EXPECT_EQ(ReadFile(marker), "ran\n");
    testsupport::Tree mail = server.Message(message++);
    // The first 36 characters are the 35 of the heading and the carriage return of its line end.
    EXPECT_EQ(mail["part0_body"].substr(0, 36), "*** Job Failed with some errors ***\r");
    EXPECT_NE(mail["part0_body"].find("** Error : broken\r\n"), std::string::npos) << mail["part0_body"];
  }
}

TEST_F(RunFixture, AnExceptionStartingAProgramOrSendingTheMailSkipsNothingElse) {
  options->dwMailFlags = MAIL_ENABLED;
  settings->dwActions = ACT_EMAIL | ACT_EMAIL_ALWAYS | ACT_RUN_BEFORE | ACT_RUN_AFTER;
  SetFieldText(settings->szProgramBefore, "before");
  // The program's name carries a line feed, so its log line must show it escaped and not as a line
  // of its own.
  SetFieldText(settings->szProgramAfter, "after\nFiles processed: 99");
  entry->nJobType = JOB_SYNCHRONIZE;
  auto run = MakeRun();
  int launches = 0;
  // The first launch is the program before the job and goes well; the second, after the job,
  // throws.
  run->launch = [&] {
    if (++launches == 2) throw std::runtime_error("cannot start it");
  };
  run->mail = [] { throw std::runtime_error("the mail broke"); };
  run->logic = [&](CJobRun& r) {
    DateTimeStamp start = DateTimeStamp::FromParts(r.Services().Now());
    r.LogAndShow(LogHeader("Nightly", "Synchronize Job Start : ", start));
    r.RunJobProgram(false, start);
    // The work counts one file and posts its success before anything breaks, so the failed end of
    // the run can only come from the program after the job.
    r.Outcome().Processed();
    r.PostStatus(STATUS_SUCCESS);
    // The exception does not leave this call: it is logged and counted as an error, the "[POST]"
    // line is still written, and the logic reaches FinishRun.
    r.RunJobProgram(true, start);
    r.FinishRun(start);
  };
  EXPECT_EQ(run->Run(), RunEnd::Failed);
  // The error count stays at 1 although the mail breaks as well, because the closing block is
  // already written by then. The mail's failure gets a line of its own after it.
  EXPECT_EQ(LogText(), kSeparator +
                           "Job Name : Nightly\nSynchronize Job Start : 05/17/2026 02:30 PM\n"
                           "[PRE] Application before terminated at 05/17/2026 02:30 PM\n"
                           "** Error : cannot start it\n"
                           "[POST] Application after\\nFiles processed: 99 terminated at 05/17/2026 02:30 PM\n"
                           "Files processed: 1\nFiles with errors: 1\n** Error: Folders NOT synchronized.\n"
                           "Files copied during synchronation : 1\n"
                           "Job finished at 05/17/2026 02:30 PM with * ERRORS *\n"
                           "[EMAIL] * Cannot send Email * : the mail broke\n\n");
  EXPECT_EQ(launches, 2);
  EXPECT_TRUE(entry->dtLastRun.IsValid());
  const std::vector<int> codes = receiver.Codes();
  // One entry notice means the closing step ran once, even with two exceptions on the way.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), NOTICE_ENTRY), 1);
  EXPECT_EQ(receiver.Statuses().back(), 100);
}

TEST_F(RunFixture, WholeLogOfACleanRunAtEachLevel) {
  for (uint32_t level : {LOG_DETAILED, LOG_SUMMARY}) {
    SCOPED_TRACE(level);
    options->dwLogFlags = level;
    std::remove((home.logs() + "00000007.log").c_str());
    auto run = MakeRun();
    // The type may be set after the run is made, since the run works on this same entry and not on
    // a copy.
    entry->nJobType = JOB_SYNCHRONIZE;
    run->logic = [&](CJobRun& r) { ShapedLogic(r, 2, -1, false, entry.get()); };
    EXPECT_EQ(run->Run(), RunEnd::Success);
    // Only the item lines depend on the level; header, counts and verdict are expected at both.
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
    ASSERT_GE(statuses.size(), 2u);
    // The last but one status is the result the logic posted, and the last is the 100 that ends
    // the run.
    EXPECT_EQ(statuses[statuses.size() - 2], STATUS_SUCCESS);
    EXPECT_EQ(statuses.back(), 100);
  }
}

TEST_F(RunFixture, StoppedRunPostsStoppedAfterTheEntryAndNever100) {
  entry->nJobType = JOB_SYNCHRONIZE;
  auto run = MakeRun();
  // The first of five items fails and asks for the stop, so the other four are never tried.
  run->logic = [&](CJobRun& r) { ShapedLogic(r, 5, 0, true, entry.get()); };
  EXPECT_EQ(run->Run(), RunEnd::Stopped);
  // With no file processed, the line that counts the copied files is left out. The cancelled line
  // comes before the finish line, whose verdict still tells of the error.
  EXPECT_NE(LogText().find("Files with errors: 1\n"
                           "** Error: Folders NOT synchronized.\n"
                           "\nJob cancelled\n"
                           "Job finished at 05/17/2026 02:30 PM with * ERRORS *\n\n"),
            std::string::npos)
      << LogText();
  std::vector<intptr_t> statuses = receiver.Statuses();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 100), 0);
  auto entries = receiver.Entries();
  auto entryNotice = std::find_if(entries.begin(), entries.end(),
                                  [](const auto& e) { return e.notice.nCode == NOTICE_ENTRY; });
  ASSERT_NE(entryNotice, entries.end());
  EXPECT_EQ(entryNotice->notice.nJobId, entry->nJobId);
  // The stopped status has to follow the entry notice directly, so a receiver has the stored entry
  // before it shows the job as stopped.
  EXPECT_EQ((entryNotice + 1)->notice.nValue, STATUS_STOPPED);
  EXPECT_FALSE(StopRequested(*entry));
}

TEST_F(RunFixture, OvergrownLogIsSetAsideAndMissingLogsFolderIsCreated) {
  testsupport::WriteFile(home.logs() + "00000007.log", std::string(2098176, 'a'));
  MakeRun()->Run();
  EXPECT_TRUE(testsupport::Exists(home.logs() + "00000007_2026_05_17_0230.log"));
  // The old text is set aside; an unknown type writes nothing, so no new log yet.
  EXPECT_FALSE(testsupport::Exists(home.logs() + "00000007.log"));

  // With the whole folder gone, the run has to make it again before it can write its log.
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
  // The verdict follows the outcome alone: a run without files gets none, and a cancelled run with
  // a clean outcome still ends "without errors". The count of copied files appears only for a
  // synchronize job with errors. A processed count of -1 is written as 0.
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
  // Five logs set aside for job 7, its current log, and one older log of job 8. Keeping three
  // removes the two oldest of job 7, which leaves 5 of the 7 files.
  const char* names[] = {"00000007_2026_01_01_0100.log", "00000007_2026_01_02_0100.log",
                         "00000007_2026_01_03_0100.log", "00000007_2026_01_04_0100.log",
                         "00000007_2026_01_05_0100.log", "00000007.log", "00000008_2020_01_01_0100.log"};
  auto options = NewZeroRecord<OptionsRecord>();
  options->nLogsToKeep = 3;
  // Without the retention flag nothing is removed, even though the number to keep is set to 3.
  for (uint32_t flags : {0u, LOG_RETENTION}) {
    for (const char* n : names) testsupport::WriteFile(home.logs() + n, "x");
    options->dwLogFlags = flags;
    PurgeOldLogs(7, *options, SystemFileSystem());
    testsupport::Tree left = testsupport::ReadTree(home.logs());
    EXPECT_EQ(left.size(), flags ? 5u : 7u);
    if (flags) {
      EXPECT_FALSE(left.count("00000007_2026_01_01_0100.log"));
      EXPECT_FALSE(left.count("00000007_2026_01_02_0100.log"));
      EXPECT_TRUE(left.count("00000007_2026_01_03_0100.log"));
      EXPECT_TRUE(left.count("00000007.log"));
      EXPECT_TRUE(left.count("00000008_2020_01_01_0100.log"));
    }
  }
}

TEST(JobLog, CurrentRunTextStartsAfterTheLastSeparatorLine) {
  const std::string log = kSeparator + "Job Name : old\n" + kSeparator + "Job Name : new\n   Copy/Update /a|b.txt\n";
  // The cut comes after the separator's characters but before its line feed, so the run's text
  // begins with an empty line. Without a separator the whole text is returned.
  EXPECT_EQ(CurrentRunText(log), "\nJob Name : new\n   Copy/Update /a|b.txt\n");
  EXPECT_EQ(CurrentRunText("no separator here"), "no separator here");
}

TEST(JobLog, CurrentRunTextCountsOnlyASeparatorThatFillsALine) {
  const std::string& line = LogSeparatorLine();
  // The separator's characters stand once at the end of a line and once in the middle of one;
  // neither fills its line, so neither starts a new run.
  const std::string run = "Job Name : new\n   Copy/Update /x" + line + "\n   Copy/Update /" + line + "y\n";
  EXPECT_EQ(CurrentRunText(kSeparator + "Job Name : old\n" + kSeparator + run), "\n" + run)
      << "names in lines do not cut it";
  // A tail cut out of a log: its first line may be the end of a longer one.
  EXPECT_EQ(CurrentRunText(line + "\nrest", false), line + "\nrest");
  // With true the text is taken to begin at the start of a line, so the same first line now counts
  // as a separator and is cut off.
  EXPECT_EQ(CurrentRunText(line + "\nrest", true), "\nrest");
}

// Fails every write to the job's log once `room` bytes of it are written.
class FullLogDisk : public ForwardingFileSystem {
 public:
  explicit FullLogDisk(std::string log) : m_log(std::move(log)) {}
  long room = 0;
  bool OpenForWrite(const std::string& path, WriteMode mode, std::unique_ptr<WritableFile>& file,
                    int& err) override {
    // The real file is opened first and only the job's log is wrapped, so other files, such as
    // those the run's times go to, can still be written.
    if (!ForwardingFileSystem::OpenForWrite(path, mode, file, err)) return false;
    if (path == m_log) file = std::make_unique<testsupport::RoomLimitedFile>(std::move(file), room);
    return true;
  }

 private:
  std::string m_log;
};

class MessageRecorder : public MessageReporter {
 public:
  std::vector<std::string> messages;
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
};

// A run whose log cannot be written has failed, though its work went well: it never shows as a
// success, and the user is told.
TEST_F(RunFixture, ARunWhoseLogCannotBeWrittenFails) {
  FullLogDisk disk(home.logs() + "00000007.log");
  testsupport::FilesInUse scoped(services, disk);
  MessageRecorder recorder;
  // The services must hold the recorder before MakeRun is called, since each run is built from
  // them.
  services = services.WithReporter(recorder);
  entry->nJobType = JOB_SYNCHRONIZE;
  // Once the log has failed, the end of the work is no success either; a log that fails only at
  // the closing block fails the run's end (the worker's last status).
  struct Case { const char* label; long room; int items; bool failedBeforeTheEnd; };
  // A detail line such as "   Copy/Update f0" takes 18 bytes with its line feed, so five need 90
  // beyond the header and overrun 200. With no items the header fits into 190 and the closing
  // block does not.
  const Case cases[] = {{"full during the work", 200, 5, true},
                        {"full at the closing block", 190, 0, false},
                        {"full at once", 0, 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove((home.logs() + "00000007.log").c_str());
    recorder.messages.clear();
    disk.room = c.room;
    const size_t seen = receiver.Entries().size();
    auto run = MakeRun();
    run->logic = [&](CJobRun& r) { ShapedLogic(r, c.items, -1, false, entry.get()); };
    EXPECT_EQ(run->Run(), RunEnd::Failed);
    std::vector<intptr_t> statuses;
    const auto entries = receiver.Entries();
    for (size_t i = seen; i < entries.size(); ++i)
      if (entries[i].notice.nCode == NOTICE_STATUS) statuses.push_back(entries[i].notice.nValue);
    // In the case of the closing block the logic has posted its success before the log fails, so
    // there only the end of the run can tell of the failure.
    if (c.failedBeforeTheEnd) {
      EXPECT_EQ(std::count(statuses.begin(), statuses.end(), STATUS_SUCCESS), 0);
      EXPECT_EQ(statuses[statuses.size() - 2], STATUS_FAILED);
    }
    // The log ends with its last whole line (or is empty); the run's times are stored all the same.
    const std::string log = LogText();
    // A line that was only partly written must not stay in the log, or a reader could take its
    // beginning for a whole entry.
    EXPECT_TRUE(log.empty() || log.back() == '\n') << log;
    EXPECT_LE(log.size(), static_cast<size_t>(c.room));
    EXPECT_TRUE(entry->dtLastRun.IsValid());
    // Several writes may fail in one run, but the user gets one message for it, with the log's
    // path, the job's name and the system's reason.
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0], "The log " + home.logs() + "00000007.log of the job Nightly could not be written (" +
                                        SystemErrorText(ENOSPC) + "): the run has failed.");
  }
}

TEST_F(RunFixture, MailGoesOutAfterTheClosingBlockAndItsLineEndsTheRunText) {
  smtptest::PythonSmtpServer server({});
  options->dwMailFlags = MAIL_ENABLED | MAIL_LOGIN_NONE;
  options->nSmtpPort = static_cast<uint32_t>(server.Port());
  SetFieldText(options->szSmtpServer, "127.0.0.1");
  SetFieldText(options->szMailFrom, "Backups <backup@example.com>");
  SetFieldText(options->szMailTo, "admin@example.com");
  SetFieldText(options->szMailSubject, "Run report");
  // A clean run sends mail only because it is asked for always; the test with the exceptions
  // covers mail on errors.
  settings->dwActions = ACT_EMAIL | ACT_EMAIL_ALWAYS;
  entry->nJobType = JOB_SYNCHRONIZE;
  auto run = MakeRun();
  run->logic = [&](CJobRun& r) { ShapedLogic(r, 1, -1, false, entry.get()); };
  EXPECT_EQ(run->Run(), RunEnd::Success);
  const std::string closing = "Files processed: 1\nFolders synchronized.\n"
                              "Job finished at 05/17/2026 02:30 PM without errors\n";
  // The mail's line is added after the closing block and before the blank line that ends the run's
  // part of the log.
  EXPECT_EQ(LogText(), kSeparator + "Job Name : Nightly\nSynchronize Job Start : 05/17/2026 02:30 PM\n"
                       "   Copy/Update f0\n" + closing + "[EMAIL] sent to admin@example.com\n\n");
  testsupport::Tree mail = server.Message(0);
  // The subject comes from the options. The body puts a verdict line before the run's text, leaves
  // out the separator and ends its lines with a carriage return and line feed.
  EXPECT_EQ(mail["subject"], "Run report");
  // The mail holds the run's text up to the closing block, never its own "[EMAIL] " line.
  EXPECT_EQ(mail["part0_body"], "No errors\r\n\r\nJob Name : Nightly\r\nSynchronize Job Start : 05/17/2026 02:30 PM\r\n"
                                "   Copy/Update f0\r\nFiles processed: 1\r\nFolders synchronized.\r\n"
                                "Job finished at 05/17/2026 02:30 PM without errors\r\n");
  EXPECT_EQ(receiver.PaneText().find("[EMAIL]"), std::string::npos);
}

TEST_F(RunFixture, AJobWhoseSettingsFileIsDamagedFailsBeforeItsLogicAndAMissingOneRuns) {
  bool ran = false;
  auto run = MakeRun();
  run->logic = [&](CJobRun& r) {
    ran = true;
    // The new program folder has no settings file for job 7. That counts as a job without extras,
    // not as damage, and the logic runs.
    EXPECT_TRUE(r.Extras().Empty());
    DateTimeStamp finish;
    r.FinishRun(finish);
  };
  EXPECT_EQ(run->Run(), RunEnd::Success);
  EXPECT_TRUE(ran);

  // The last line has no equals sign, which is enough to make the whole file unusable.
  testsupport::WriteFile(home.data() + "00000007.dbx", "# Ostrana job settings\nversion = 1\nno equals sign here\n");
  ran = false;
  auto damaged = MakeRun();
  // The copied function still refers to the same flag, so it would set it again if the damaged job
  // reached its logic.
  damaged->logic = run->logic;
  EXPECT_EQ(damaged->Run(), RunEnd::Failed);
  EXPECT_FALSE(ran);
  const std::vector<intptr_t> statuses = receiver.Statuses();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), STATUS_FAILED), statuses.end());
  const std::string log = LogText();
  EXPECT_NE(log.find("** Error : The job's settings file cannot be used, the job did not run : "), std::string::npos)
      << log;
  // The log names the file, so the user can tell which one stopped the job.
  EXPECT_NE(log.find("00000007.dbx"), std::string::npos) << log;
}
