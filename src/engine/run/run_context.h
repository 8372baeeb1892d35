// What the logic of a job type sees of its run: the job's settings and items and the options it
// reads, the run's log, the notices to the main window, the stop request and the outcome
// (RunReporter), and the two steps of the run frame that every job logic calls: the program before
// or after the job, and the closing step. The run frame (CJobRun) provides it; its own sequence
// (start checks, naming the log, dispatch, exceptions, pruning) is no business of the job logic.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/run/run_reporter.h"
#include "platform/services/platform_services.h"
#include "store/date_time_stamp.h"
#include "store/job_extras.h"
#include "store/job_records.h"

class CRunContext : public RunReporter {
 public:
  // The file system, clock and reporter the run works with.
  virtual const PlatformServices& Services() const = 0;
  // The run's own copy of the job's settings.
  virtual const JobSettingsRecord& Settings() const = 0;
  virtual const FileItemList& Items() const = 0;
  // The options as the run took them when it was made.
  virtual const OptionsRecord& Options() const = 0;
  // The job's settings beyond its records (its ".dbx" file), read when the run began; empty when
  // the job has none, so that every option keeps its default. A run whose file is damaged or
  // unreadable has already failed before its job logic is called.
  virtual const JobExtras& Extras() const = 0;
  // Changes the job's extras file as it lies on the disk now (UpdateJobExtras, under the lock of
  // the job database that the run was given), and the run's own copy with it. False, with
  // `problem` saying why, when the run has no lock or the file cannot be read or written.
  virtual bool UpdateExtras(const std::function<bool(JobExtras&)>& change, std::string& problem) = 0;
  // The run's log file, named when the run began.
  virtual const std::string& LogPath() const = 0;
  // The run's file list: the entries that a restore extracts.
  virtual std::vector<std::string>& FileList() = 0;

  // after = false: the program before the job; true: the program after it. `holder` gets the time
  // the program ended. Throws nothing: an exception while the program is started is reported as
  // ReportThrown does.
  virtual void RunJobProgram(bool after, DateTimeStamp& holder) = 0;
  // The closing step: closing block, mail, stored times; `finishTime` gets the finish time. Throws
  // nothing: an exception of the mail step is logged as its "[EMAIL] " line and the rest still
  // happens.
  virtual void FinishRun(DateTimeStamp& finishTime) = 0;
  // Reports the exception being handled (call it only inside a catch block): its "** Error : "
  // line (the message escaped, at most 511 bytes, "Unknown " for one that is not a std::exception)
  // as Failed with Failure::Posted. The run then still ends through its closing step: when the job
  // logic lets an exception through, the frame runs the program after the job and FinishRun itself.
  virtual void ReportThrown() = 0;

  // Plan only (a dry run). The job logic goes through its steps as far as they only read (the
  // selection, the destination layout, the comparisons) and tells what it would write, delete or
  // start with ReportPlan instead of doing it; the frame writes no log, starts no program, sends
  // no mail and stores no run time. False for every real run.
  virtual bool PlanOnly() const { return false; }
  // One line (ending with "\n") of what the run would do; only while PlanOnly().
  virtual void ReportPlan(const std::string& line) { (void)line; }

  // Progress after item i (from 0) of n: (i + 1) * 100 / n, never above 100.
  static intptr_t Progress(size_t i, size_t n) {
    if (n == 0) return 100;
    return static_cast<intptr_t>(std::min<size_t>((i + 1) * 100 / n, 100));
  }
};
