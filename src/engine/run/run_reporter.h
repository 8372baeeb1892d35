// Where the work of a run reports: the run's log, the main window's log pane and job list, and the
// outcome; and whether the run is asked to stop. The run frame provides it (CRunContext); a part of
// the work that needs nothing else, such as the source selection, takes only this. Every call is
// made on the run's own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/run/job_notice.h"
#include "engine/run/run_outcome.h"

// What a failure does besides its line and its count.
enum class Failure {
  // The run ends with errors; the job list learns of it from the status that the work posts when
  // it ends (a file that could not be saved, a side task such as the index).
  Noted,
  // The run ends with errors, and STATUS_FAILED is posted at once: a part of the work cannot be
  // done at all (a folder that cannot be reached, a missing password, an exception).
  Posted,
  // STATUS_FAILED is posted at once, but the outcome stays as it is until the caller calls
  // RunOutcome::FailRun(): the work goes on with what it has (a folder the selection passes over).
  PostedOutcomeLater,
};

class RunReporter {
 public:
  virtual ~RunReporter() = default;

  // Appends `text` to the run's log whatever the log level.
  virtual void AppendLog(std::string_view text) = 0;
  // Appends a detail line: only at the Detailed log level.
  virtual void AppendDetail(std::string_view text) = 0;
  // Passes `text` to the main window's log pane, whatever the log level.
  virtual void ShowLogText(const std::string& text) = 0;
  // Posts a status or a percentage (STATUS_*, 0 to 100) to the job list; does not wait.
  virtual void PostStatus(intptr_t status) = 0;
  // The progress after item i (from 0) of n, (i + 1) * 100 / n and never above 100, with the
  // figures behind it: the bytes (0 when the sizes are not known) and the files, which are items
  // i + 1 of n unless `counts` says otherwise (a synchronize counts its folders as items too). By
  // default only the percentage is posted.
  virtual void PostProgress(size_t i, size_t n, JobProgressCounts counts = {});
  // True while a stop of the run is requested.
  virtual bool IsStopRequested() const = 0;
  virtual RunOutcome& Outcome() = 0;

  // Appended (always) and shown.
  void LogAndShow(const std::string& text);
  // The line of one item of the work: a detail line, shown whatever the log level; the item counts
  // as processed, or as failed (the run then ends with errors).
  void ReportItem(const std::string& line, bool processed);
  // This failed: `line` is appended (always) and shown, one more error is counted, and `failure`
  // says what happens to the outcome and the job list.
  void Failed(const std::string& line, Failure failure);
};
