// Notices that a run sends to whoever shows it (the main window, the command-line runner). A
// notice is a value: it owns everything it says (a log text is copied in) and names a job only by
// its id, so it may be kept, queued or dropped without reference to the sender's state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Notice codes.
constexpr int NOTICE_RUN = 1;
constexpr int NOTICE_WORKER_START = 3;
constexpr int NOTICE_ALL_IDLE = 4;
constexpr int NOTICE_STATUS = 5;
constexpr int NOTICE_ENTRY = 6;
constexpr int NOTICE_LOGTEXT = 7;
// A run that only plans (CJobRun::SetPlanOnly): one thing it would do, as a line of text.
constexpr int NOTICE_PLAN = 8;

// Values of a NOTICE_STATUS notice: 0..100 is a percentage.
constexpr intptr_t STATUS_RUNNING = 1;
constexpr intptr_t STATUS_PENDING = -1;
constexpr intptr_t STATUS_STOPPED = -2;
constexpr intptr_t STATUS_FAILED = -3;
constexpr intptr_t STATUS_SUCCESS = -4;
constexpr intptr_t STATUS_NOFILES = -5;
constexpr intptr_t STATUS_ABORTED = -6;

// Outcome of a run's job logic.
constexpr int OUTCOME_NOFILES = 0;
constexpr int OUTCOME_ERRORS = 1;
constexpr int OUTCOME_CLEAN = 2;

// How a run ended (engine/run/job_run.h lists the values).
enum class RunEnd;

// The figures behind a percentage: files done of the files to do, and their bytes. A count of 0
// for the total means that it is not known (a restore does not know its sizes ahead).
struct JobProgressCounts {
  uint64_t nFilesDone = 0;
  uint64_t nFilesTotal = 0;
  uint64_t nBytesDone = 0;
  uint64_t nBytesTotal = 0;
};

// What each code carries:
//   NOTICE_STATUS        nValue: a status value or a percentage. bFinal: the last status of one
//                        queued start (the worker's, or the drop of a job that never began), with
//                        `end` saying how it ended; every other status is progress, of which only
//                        the newest counts. A percentage posted with PostProgress carries
//                        `counts` too (else they are all 0).
//   NOTICE_RUN           nValue 1: the run frame has begun with the job; 0: it has finished.
//   NOTICE_WORKER_START  nValue 1: a worker has taken the job.
//   NOTICE_ALL_IDLE      nValue 1: the worker that ended with this job was the last one running.
//   NOTICE_ENTRY         the job's dtLastRun and dtNextRun changed: read them from its entry
//                        (found by nJobId) under RunStateLock.
//   NOTICE_LOGTEXT       text: what to append to the log pane.
//   NOTICE_PLAN          text: one line of what a run that only plans would do.
struct JobNotice {
  int nCode = 0;
  intptr_t nValue = 0;
  uint32_t nJobId = 0;
  bool bFinal = false;
  RunEnd end{};
  std::string text;
  JobProgressCounts counts;

  JobNotice() = default;
  JobNotice(int code, intptr_t value, uint32_t id) : nCode(code), nValue(value), nJobId(id) {}

  static JobNotice Status(uint32_t nJobId, intptr_t value) { return JobNotice(NOTICE_STATUS, value, nJobId); }
  static JobNotice FinalStatus(uint32_t nJobId, intptr_t value, RunEnd end) {
    JobNotice notice(NOTICE_STATUS, value, nJobId);
    notice.bFinal = true;
    notice.end = end;
    return notice;
  }
  static JobNotice WorkerStart(uint32_t nJobId) { return JobNotice(NOTICE_WORKER_START, 1, nJobId); }
  static JobNotice AllIdle(uint32_t nJobId) { return JobNotice(NOTICE_ALL_IDLE, 1, nJobId); }
  static JobNotice EntryChanged(uint32_t nJobId) { return JobNotice(NOTICE_ENTRY, 0, nJobId); }
  static JobNotice Progress(uint32_t nJobId, intptr_t percent, const JobProgressCounts& counts) {
    JobNotice notice(NOTICE_STATUS, percent, nJobId);
    notice.counts = counts;
    return notice;
  }
  static JobNotice Plan(uint32_t nJobId, std::string_view line) {
    JobNotice notice(NOTICE_PLAN, 0, nJobId);
    notice.text = line;
    return notice;
  }
  static JobNotice LogText(uint32_t nJobId, std::string_view text) {
    JobNotice notice(NOTICE_LOGTEXT, 0, nJobId);
    notice.text = text;
    return notice;
  }

  // A status that a newer status of the same job replaces.
  bool IsProgress() const { return nCode == NOTICE_STATUS && !bFinal; }
};
