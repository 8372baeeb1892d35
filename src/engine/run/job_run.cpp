/*
 * Takes one run of a job from its start to a RunEnd. Run opens the log and calls Dispatch, which
 * loads the extras, hands control to the job logic and turns an escaping exception into a failed
 * run that is still closed. The steps share their findings through members such as m_outcome,
 * m_threw and m_stopSeen: ResetRun clears them before the work, and EndOfRun derives the result
 * from them. A plan-only run takes the same path but writes no log, sends no mail and stores no
 * run times.
 */
#include "engine/run/job_run.h"

#include <algorithm>
#include <exception>

#include "engine/run/job_log.h"
#include "engine/run/log_lines.h"
#include "platform/fs/file_utilities.h"
#include "platform/fs/program_folders.h"
#include "schedule/next_run.h"
#include "store/options_lock.h"
#include "store/run_state.h"

namespace {

constexpr unsigned kLogLimitKiB = 2048;

// Copies under the options lock, so the run keeps one consistent set of options even if they are
// edited while it works.
OptionsRecord CopyOptions(const OptionsRecord& options) {
  std::lock_guard<std::mutex> lock(OptionsLock());
  return options;
}

// The message of the exception being handled.
std::string ThrownMessage() {
  // The bare rethrow needs an exception in flight: called outside a catch block, it would end the
  // program.
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown ";
  }
}

}  // namespace

// NotRun maps to 0, which is none of the STATUS_ values and would read as zero percent if it were
// posted.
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

CJobRun::CJobRun(const PlatformServices& services, JobNoticeReceiver& receiver, JobListRecord& entry,
                 const JobSettingsRecord& settings, const FileItemList& items, const OptionsRecord& options,
                 bool scheduledStart, JobLogic logic)
    : m_services(services),
      m_receiver(receiver),
      m_entry(entry),
      m_settings(settings),
      m_items(items),
      m_options(CopyOptions(options)),
      m_scheduledStart(scheduledStart),
      m_logic(logic),
      m_log(m_services.Files()) {}

// A status is posted without waiting, while the other codes are sent and hold the worker until the
// receiver has handled them.
void CJobRun::Notify(int code, intptr_t value) {
  // A run whose log could not be written has failed, whatever its work did.
  if (code == NOTICE_STATUS && m_log.Error() != 0 && (value == STATUS_SUCCESS || value == STATUS_NOFILES))
    value = STATUS_FAILED;
  if (code == NOTICE_STATUS) m_receiver.PostNotice(JobNotice::Status(m_entry.nJobId, value));
  else if (code == NOTICE_ENTRY) m_receiver.SendNotice(JobNotice::EntryChanged(m_entry.nJobId));
  else m_receiver.SendNotice(JobNotice{code, value, m_entry.nJobId});
}

void CJobRun::PostProgress(size_t i, size_t n, JobProgressCounts counts) {
  // Without a known total, list positions stand in for file counts: i = 4 of n = 10 gives 5 of 10,
  // and the minimum keeps the count from passing n.
  if (counts.nFilesTotal == 0) {
    counts.nFilesDone = std::min<uint64_t>(i + 1, n);
    counts.nFilesTotal = n;
  }
  m_receiver.PostNotice(JobNotice::Progress(m_entry.nJobId, Progress(i, n), counts));
}

void CJobRun::ReportPlan(const std::string& line) {
  if (m_planOnly) m_receiver.SendNotice(JobNotice::Plan(m_entry.nJobId, line));
}

void CJobRun::ShowLogText(const std::string& text) { m_receiver.PostLogText(JobNotice::LogText(m_entry.nJobId, text)); }

bool CJobRun::IsStopRequested() const { return StopRequested(m_entry); }

void CJobRun::AppendLog(std::string_view text) { m_log.Append(text); }

void CJobRun::AppendDetail(std::string_view text) {
  if ((m_options.dwLogFlags & LOG_DETAILED) != 0) m_log.Append(text);
}

void CJobRun::ResetRun() {
  m_outcome = RunOutcome();
  m_threw = false;
  m_stopSeen = false;
  m_afterReached = false;
  m_finishing = false;
}

RunEnd CJobRun::Run() {
  // A stop that came before the start is used up here, so it cannot also cancel the job's next
  // start. No log is opened and no NOTICE_RUN is sent.
  if (StopRequested(m_entry)) {
    PostStatus(STATUS_STOPPED);
    SetStopRequested(m_entry, false);
    return RunEnd::NeverBegan;
  }
  if (m_scheduledStart && m_settings.bUseSchedule == 0) return RunEnd::NotRun;

  ResetRun();
  PostStatus(STATUS_RUNNING);
  m_logPath = JobLogPath(m_entry.nJobId);
  if (!m_planOnly) {  // a plan writes no log: its appender stays closed and takes nothing
    // A run never loses its log for want of the Logs folder.
    CreateFolderPath(RemoveTrailingSlash(GetLogsFolder()), m_services.Files());
    RotateLogIfLarge(m_logPath, kLogLimitKiB, m_services.Files(), m_services.Time());
    m_log.Open(m_logPath);
  }
  Notify(NOTICE_RUN, 1);

  RunEnd end = Dispatch();
  // The error is read only after closing, so a log failure later than EndOfRun's own check still
  // makes the run fail.
  m_log.Close();
  if (m_log.Error() != 0) {
    ReportLogFailure();
    end = RunEnd::Failed;
  }

  if (!m_planOnly) PurgeOldLogs();
  Notify(NOTICE_RUN, 0);
  return end;
}

bool CJobRun::LoadExtras() {
  std::string problem;
  const JobExtrasLoad load = LoadJobExtras(m_entry.nJobId, m_extras, problem);
  if (load == JobExtrasLoad::Loaded || load == JobExtrasLoad::Missing) return true;
  Failed(JobExtrasProblemLine(problem), Failure::Posted);
  return false;
}

// The change may be called twice, first on the stored extras and then on m_extras, so it must have
// the same effect each time. The copy in memory is touched only after a successful update in which
// the change returned true.
bool CJobRun::UpdateExtras(const std::function<bool(JobExtras&)>& change, std::string& problem) {
  if (m_planOnly) {
    problem = "a dry run changes nothing";
    return false;
  }
  if (!m_databaseLock) {
    problem = "the run holds no lock of the job database";
    return false;
  }
  bool changed = false;
  const bool updated = UpdateJobExtras(*m_databaseLock, m_entry.nJobId, [&](JobExtras& onDisk) {
    return changed = change(onDisk);
  }, problem);
  if (updated && changed) change(m_extras);
  return updated;
}

RunEnd CJobRun::Dispatch() {
  try {
    // With unreadable extras the job logic is skipped, and so is the program after the job, but
    // the closing block, mail and run times still follow.
    if (!LoadExtras()) {
      DateTimeStamp holder;
      FinishRun(holder);
      return EndOfRun();
    }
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
  DateTimeStamp holder = DateTimeStamp::FromParts(m_services.Now());
  // m_afterReached is set as soon as RunJobProgram is entered for the program after the job, so an
  // exception later on does not start that program twice.
  if (!m_afterReached) RunJobProgram(true, holder);
  FinishRun(holder);
}

// Call it only from a catch block, because ThrownMessage rethrows the current exception.
void CJobRun::ReportThrown() {
  m_threw = true;
  Failed(ThrownLine(ThrownMessage()), Failure::Posted);
}

void CJobRun::ReportLogFailure() {
  m_services.Reporter().ShowMessage("The log " + EscapeForLog(m_logPath) + " of the job " +
                                    EscapeForLog(FieldText(m_settings.szName)) + " could not be written (" +
                                    SystemErrorText(m_log.Error()) + "): the run has failed.");
}

void CJobRun::RunJobLogic(int nJobType) {
  if (m_logic) m_logic(*this, nJobType);
}

// The order decides: a run with three errors that was also stopped counts as Stopped, but one that
// threw is Failed even when stopped. FinishRun must come first, since it sets m_stopSeen before
// clearing the request on the entry.
RunEnd CJobRun::EndOfRun() const {
  if (m_threw || m_log.Error() != 0) return RunEnd::Failed;
  if (m_stopSeen) return RunEnd::Stopped;
  if (m_outcome.HasFailed() || m_outcome.ErrorCount() > 0) return RunEnd::Failed;
  if (m_outcome.Value() == OUTCOME_NOFILES) return RunEnd::NoFiles;
  return RunEnd::Success;
}

void CJobRun::FinishRun(DateTimeStamp& finishTime) {
  // Set before anything here can throw, so Dispatch does not close the run a second time with
  // another block and mail.
  m_finishing = true;
  const bool stop = StopRequested(m_entry);
  finishTime = DateTimeStamp::FromParts(m_services.Now());
  ClosingFacts facts;
  facts.nJobType = m_entry.nJobType;
  facts.nOutcome = m_outcome.Value();
  facts.nProcessed = m_outcome.ProcessedCount();
  facts.nErrors = m_outcome.ErrorCount();
  facts.bStopRequested = stop;
  facts.dtFinish = finishTime;
  const std::string block = ComposeClosingBlock(facts);
  LogAndShow(block);

  if (!m_planOnly) {  // a plan sends no mail and stores no run time
    try {
      SendJobMail(m_logPath);
    } catch (...) {
      // As a mail the server refused: the run's outcome stays, and so does the rest of the step.
      AppendLog(MailThrewLine(ThrownMessage()));
    }
    AppendLog("\n");

    // Both times must be in the entry before NOTICE_ENTRY goes out, because the receiver reads
    // them from there.
    SetNextRun(m_entry, ComputeNextRun(m_settings, m_services.Now()));
    SetLastRun(m_entry, finishTime);
  }
  if (!stop) PostStatus(100);
  if (!m_planOnly) Notify(NOTICE_ENTRY, 0);
  if (stop) {
    m_stopSeen = true;
    PostStatus(STATUS_STOPPED);
  }
  SetStopRequested(m_entry, false);
}

// The leading :: is needed: the member's own name hides the free function.
void CJobRun::PurgeOldLogs() { ::PurgeOldLogs(m_entry.nJobId, m_options, m_services.Files()); }
