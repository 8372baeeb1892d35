// The run frame: one run of one job on a worker thread, from its start checks to its closing
// block, and what the job types share (log, notices, programs, mail). The job types live in
// their own folders beside this one. The engine knows nothing of windows: it reports through a
// JobNoticeReceiver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/run/job_notice.h"
#include "engine/run/job_notice_receiver.h"
#include "platform/fs/log_appender.h"
#include "store/job_records.h"

// How a run ended, for the worker's last status notice.
enum class RunEnd {
  NotRun,       // a scheduled start of a job without a schedule: nothing happened
  NeverBegan,   // a stop was requested before the run began
  Stopped,      // a stop was requested during the run
  Failed,       // errors were recorded, or the job logic threw
  NoFiles,      // nothing to process
  Success,
  Aborted,      // queued, and dropped at shut-down before a worker began it
};
// The status value that the job list shows for a run's end (STATUS_*); 0 for RunEnd::NotRun.
intptr_t FinalStatusOf(RunEnd end);

class CJobRun;
// The logic of a job's type, run inside its frame.
using JobLogic = void (*)(CJobRun& run, int nJobType);
// Backup, restore or synchronize by `nJobType`; an unknown type runs nothing. Defined by the
// engine library (engine/job_types.cpp), which links the frame and every job type.
void RunJobOfType(CJobRun& run, int nJobType);

class CJobRun {
 public:
  // `entry` is the job's list entry shared with the job list; `settings` and `items` are the run's
  // own copies; `options` is copied here (under OptionsLock) so the run sees one consistent record;
  // `logic` is what runs between the frame's start and its closing step.
  CJobRun(JobNoticeReceiver& receiver, JobListRecord& entry, const JobSettingsRecord& settings,
          const FileItemList& items, const OptionsRecord& options, bool scheduledStart,
          JobLogic logic = &RunJobOfType);
  virtual ~CJobRun() = default;
  CJobRun(const CJobRun&) = delete;
  CJobRun& operator=(const CJobRun&) = delete;

  // Performs the whole run. Called once.
  RunEnd Run();

  // Services for the job logic. Notify sends `code` (posts NOTICE_STATUS) with `value`; a
  // NOTICE_ENTRY names the entry by the job's id and carries no value.
  void Notify(int code, intptr_t value);
  void PostStatus(intptr_t status) { Notify(NOTICE_STATUS, status); }
  void ShowLogText(const std::string& text);
  bool IsStopRequested() const;
  // Appends to the run's log: always, or (detail lines) only at the Detailed log level.
  void AppendLog(std::string_view text);
  void AppendDetail(std::string_view text);
  bool IsDetailed() const { return (m_options.dwLogFlags & LOG_DETAILED) != 0; }
  // Both at once: appended (always) and shown in the log pane.
  void LogAndShow(const std::string& text);

  // The closing step: closing block, mail, stored times. Throws nothing: an exception of the mail
  // step is logged as its "[EMAIL] " line and the rest still happens.
  void FinishRun(DateTimeStamp& finishTime, const std::string& logPath);
  // after = false: the program before the job; true: the program after it. Throws nothing: an
  // exception while the program is started is reported as ReportThrown does.
  void RunJobProgram(bool after, DateTimeStamp& holder, const std::string& logPath);
  // Virtual so that tests can make the mail step fail; the real one is the notification mail.
  virtual void SendJobMail(const std::string& logPath);
  void PurgeOldLogs();

  // Reports the exception being handled (call it only inside a catch block): appends
  // "** Error : " with its message (escaped, at most 511 bytes, "Unknown " for one that is not a
  // std::exception) and a line feed, shows it in the log pane, counts an error and posts
  // STATUS_FAILED. The run then still ends through its closing step: when the job logic lets an
  // exception through, the frame runs the program after the job and FinishRun itself.
  void ReportThrown();

  // Counters and outcome.
  void CountProcessed() { ++m_processed; }
  // A file counted as processed that did not reach the backup after all (its archive was lost).
  void CountProcessedAsFailed() {
    --m_processed;
    CountError();
  }
  void CountError() { ++m_errors; m_outcome = OUTCOME_ERRORS; }
  void CountFailedItem() { ++m_errors; }  // an error that leaves the outcome as it is
  void SetNoFiles() { if (m_outcome != OUTCOME_ERRORS) m_outcome = OUTCOME_NOFILES; }
  int Processed() const { return m_processed; }
  int Errors() const { return m_errors; }
  int Outcome() const { return m_outcome; }
  void SetOutcome(int outcome) { m_outcome = outcome; }

  const JobSettingsRecord& Settings() const { return m_settings; }
  const FileItemList& Items() const { return m_items; }
  const OptionsRecord& Options() const { return m_options; }
  const JobListRecord& Entry() const { return m_entry; }
  const std::string& LogPath() const { return m_logPath; }
  std::vector<std::string>& FileList() { return m_fileList; }
  std::vector<std::string>& Roots() { return m_roots; }

  // Progress after item i (from 0) of n: (i + 1) * 100 / n, never above 100.
  static intptr_t Progress(size_t i, size_t n);

 protected:
  // Runs the logic of the entry's job type; tests put other logic in its place.
  virtual void RunJobLogic(int nJobType);
  // Starts the program before or after the job (waiting for its end with `wait`); tests make it
  // fail.
  virtual void LaunchJobProgram(const std::string& commandLine, bool wait);

 private:
  void ResetCounters();
  RunEnd Dispatch();
  void CloseAfterThrow();
  RunEnd EndOfRun() const;
  // Appends to the log at `logPath`: the run's own log through m_log, so that its failures count.
  void AppendTo(const std::string& logPath, std::string_view text);
  void ReportLogFailure();

  JobNoticeReceiver& m_receiver;
  JobListRecord& m_entry;
  JobSettingsRecord m_settings;
  const FileItemList& m_items;
  OptionsRecord m_options;
  bool m_scheduledStart;
  JobLogic m_logic;

  std::string m_logPath;
  CLogAppender m_log;  // the log at m_logPath, open while the run writes to it
  std::vector<std::string> m_roots;
  std::vector<std::string> m_fileList;
  int m_outcome = OUTCOME_CLEAN;
  int m_processed = 0;
  int m_errors = 0;
  bool m_threw = false;
  bool m_stopSeen = false;
  bool m_afterReached = false;  // the job logic came to the program after the job
  bool m_finishing = false;     // FinishRun has begun
};
