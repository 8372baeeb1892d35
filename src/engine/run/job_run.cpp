#include "engine/run/job_run.h"

#include <algorithm>
#include <exception>

#include "engine/run/job_log.h"
#include "platform/fs/file_utilities.h"
#include "platform/fs/program_folders.h"
#include "schedule/next_run.h"
#include "store/message_reporter.h"
#include "store/options_lock.h"
#include "store/run_state.h"

namespace {

constexpr unsigned kLogLimitKiB = 2048;
constexpr size_t kMaxErrorText = 511;

OptionsRecord CopyOptions(const OptionsRecord& options) {
  std::lock_guard<std::mutex> lock(OptionsLock());
  return options;
}

// The line of an exception that ended the job logic's work.
std::string ErrorLine(std::string_view message) {
  return "** Error : " + EscapeForLog(CutOnCharBoundary(message, kMaxErrorText)) + "\n";
}

// The message of the exception being handled.
std::string ThrownMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown ";
  }
}

}  // namespace

intptr_t FinalStatusOf(RunEnd end) {
  switch (end) {
    case RunEnd::NeverBegan:
    case RunEnd::Stopped: return STATUS_STOPPED;
    case RunEnd::Failed: return STATUS_FAILED;
    case RunEnd::NoFiles: return STATUS_NOFILES;
    case RunEnd::Success: return STATUS_SUCCESS;
    case RunEnd::Aborted: return STATUS_ABORTED;
    case RunEnd::NotRun: break;
  }
  return 0;
}

CJobRun::CJobRun(JobNoticeReceiver& receiver, JobListRecord& entry, const JobSettingsRecord& settings,
                 const FileItemList& items, const OptionsRecord& options, bool scheduledStart, JobLogic logic)
    : m_receiver(receiver),
      m_entry(entry),
      m_settings(settings),
      m_items(items),
      m_options(CopyOptions(options)),
      m_scheduledStart(scheduledStart),
      m_logic(logic) {}

void CJobRun::Notify(int code, intptr_t value) {
  // A run whose log could not be written has failed, whatever its work did.
  if (code == NOTICE_STATUS && m_log.Error() != 0 && (value == STATUS_SUCCESS || value == STATUS_NOFILES))
    value = STATUS_FAILED;
  if (code == NOTICE_STATUS) m_receiver.PostNotice(JobNotice::Status(m_entry.nJobId, value));
  else if (code == NOTICE_ENTRY) m_receiver.SendNotice(JobNotice::EntryChanged(m_entry.nJobId));
  else m_receiver.SendNotice(JobNotice{code, value, m_entry.nJobId});
}

void CJobRun::ShowLogText(const std::string& text) { m_receiver.PostLogText(JobNotice::LogText(m_entry.nJobId, text)); }

bool CJobRun::IsStopRequested() const { return StopRequested(m_entry); }

void CJobRun::AppendLog(std::string_view text) { m_log.Append(text); }

void CJobRun::AppendTo(const std::string& logPath, std::string_view text) {
  if (logPath == m_log.Path()) m_log.Append(text);
  else AppendToLog(logPath, text, true);
}

void CJobRun::AppendDetail(std::string_view text) {
  if (IsDetailed()) m_log.Append(text);
}

void CJobRun::LogAndShow(const std::string& text) {
  AppendLog(text);
  ShowLogText(text);
}

intptr_t CJobRun::Progress(size_t i, size_t n) {
  if (n == 0) return 100;
  return static_cast<intptr_t>(std::min<size_t>((i + 1) * 100 / n, 100));
}

void CJobRun::ResetCounters() {
  m_processed = 0;
  m_errors = 0;
  m_outcome = OUTCOME_CLEAN;
  m_threw = false;
  m_stopSeen = false;
  m_afterReached = false;
  m_finishing = false;
}

RunEnd CJobRun::Run() {
  if (StopRequested(m_entry)) {
    PostStatus(STATUS_STOPPED);
    SetStopRequested(m_entry, false);
    return RunEnd::NeverBegan;
  }
  if (m_scheduledStart && m_settings.bUseSchedule == 0) return RunEnd::NotRun;

  ResetCounters();
  PostStatus(STATUS_RUNNING);
  m_logPath = JobLogPath(m_entry.nJobId);
  // A run never loses its log for want of the Logs folder.
  CreateFolderPath(RemoveTrailingSlash(GetLogsFolder()));
  RotateLogIfLarge(m_logPath, kLogLimitKiB);
  m_log.Open(m_logPath);
  Notify(NOTICE_RUN, 1);

  RunEnd end = Dispatch();
  m_log.Close();
  if (m_log.Error() != 0) {
    ReportLogFailure();
    end = RunEnd::Failed;
  }

  PurgeOldLogs();
  Notify(NOTICE_RUN, 0);
  m_roots.clear();
  return end;
}

RunEnd CJobRun::Dispatch() {
  try {
    RunJobLogic(m_entry.nJobType);
    return EndOfRun();
  } catch (...) {
    ReportThrown();
  }
  // The work ended early, but the run still closes: a run without its closing block, its mail
  // and its stored times would look unfinished, and a scheduled job would start again at every
  // due check.
  if (!m_finishing) {
    try {
      CloseAfterThrow();
    } catch (...) {
      ReportThrown();
    }
  }
  return EndOfRun();
}

void CJobRun::CloseAfterThrow() {
  DateTimeStamp holder = DateTimeStamp::FromParts(LocalNow());
  if (!m_afterReached) RunJobProgram(true, holder, m_logPath);
  FinishRun(holder, m_logPath);
}

void CJobRun::ReportThrown() {
  m_threw = true;
  const std::string line = ErrorLine(ThrownMessage());
  LogAndShow(line);
  CountError();
  PostStatus(STATUS_FAILED);
}

void CJobRun::ReportLogFailure() {
  ShowMessage("The log " + EscapeForLog(m_logPath) + " of the job " + EscapeForLog(FieldText(m_settings.szName)) +
              " could not be written (" + SystemErrorText(m_log.Error()) + "): the run has failed.");
}

void CJobRun::RunJobLogic(int nJobType) {
  if (m_logic) m_logic(*this, nJobType);
}

RunEnd CJobRun::EndOfRun() const {
  if (m_threw || m_log.Error() != 0) return RunEnd::Failed;
  if (m_stopSeen) return RunEnd::Stopped;
  if (m_outcome == OUTCOME_ERRORS || m_errors > 0) return RunEnd::Failed;
  if (m_outcome == OUTCOME_NOFILES) return RunEnd::NoFiles;
  return RunEnd::Success;
}

void CJobRun::FinishRun(DateTimeStamp& finishTime, const std::string& logPath) {
  m_finishing = true;
  const bool stop = StopRequested(m_entry);
  finishTime = DateTimeStamp::FromParts(LocalNow());
  ClosingFacts facts;
  facts.nJobType = m_entry.nJobType;
  facts.nOutcome = m_outcome;
  facts.nProcessed = m_processed;
  facts.nErrors = m_errors;
  facts.bStopRequested = stop;
  facts.dtFinish = finishTime;
  const std::string block = ComposeClosingBlock(facts);
  AppendTo(logPath, block);
  ShowLogText(block);

  try {
    SendJobMail(logPath);
  } catch (...) {
    // As a mail the server refused: the run's outcome stays, and so does the rest of the step.
    AppendTo(logPath, "[EMAIL] * Cannot send Email * : " + EscapeForLog(ThrownMessage()) + "\n");
  }
  AppendTo(logPath, "\n");

  SetNextRun(m_entry, ComputeNextRun(m_settings));
  SetLastRun(m_entry, finishTime);
  if (!stop) PostStatus(100);
  Notify(NOTICE_ENTRY, 0);
  if (stop) {
    m_stopSeen = true;
    PostStatus(STATUS_STOPPED);
  }
  SetStopRequested(m_entry, false);
}

void CJobRun::PurgeOldLogs() { ::PurgeOldLogs(m_entry.nJobId, m_options); }
