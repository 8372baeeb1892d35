// The counters and the outcome of one run, and the few things that change them.
#pragma once

#include "engine/run/job_notice.h"

// A run starts with OUTCOME_CLEAN; its first failure makes it OUTCOME_ERRORS, which it keeps; work
// that finds nothing to process makes it OUTCOME_NOFILES, unless it failed first. Only the run's
// own thread changes it.
class RunOutcome {
 public:
  // One item of the work was processed.
  void Processed() { ++m_processed; }
  // Something failed: one more error, and the run ends with errors.
  void Failed() {
    ++m_errors;
    m_value = OUTCOME_ERRORS;
  }
  // Something failed that must not hold up the work still to come: one more error now, while the
  // outcome stays as it is until FailRun() (a folder that the selection passes over, while the
  // files it found elsewhere are still saved).
  void FailedDeferred() { ++m_errors; }
  // The run ends with errors, for the failures counted with FailedDeferred().
  void FailRun() { m_value = OUTCOME_ERRORS; }
  // The work found nothing to process.
  void NothingToDo() {
    if (m_value != OUTCOME_ERRORS) m_value = OUTCOME_NOFILES;
  }
  // An item counted as processed failed after all (the archive that held it was never completed).
  void ProcessedFailedAfterAll() {
    --m_processed;
    Failed();
  }

  // OUTCOME_CLEAN, OUTCOME_ERRORS or OUTCOME_NOFILES.
  int Value() const { return m_value; }
  bool HasFailed() const { return m_value == OUTCOME_ERRORS; }
  int ProcessedCount() const { return m_processed; }
  int ErrorCount() const { return m_errors; }

 private:
  int m_value = OUTCOME_CLEAN;
  int m_processed = 0;
  int m_errors = 0;
};
