// The run frame: one run of one job on a worker thread, from its start checks to its closing
// block. The job types live in their own folders beside this one and see the run only as a
// CRunContext (log, notices, stop request, outcome, programs, closing step). The engine knows
// nothing of windows: it reports through a JobNoticeReceiver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/run/job_notice.h"
#include "engine/run/job_notice_receiver.h"
#include "engine/run/run_context.h"
#include "platform/fs/log_appender.h"
#include "platform/services/platform_services.h"
#include "store/database_lock.h"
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

// The logic of a job's type, run inside its frame.
using JobLogic = void (*)(CRunContext& run, int nJobType);
// Backup, restore or synchronize by `nJobType`; an unknown type runs nothing. Defined by the
// engine library (engine/job_types.cpp), which links the frame and every job type.
void RunJobOfType(CRunContext& run, int nJobType);

// One run of one job: the frame's own sequence (Run), and the context that its job logic sees.
class CJobRun : public CRunContext {
 public:
  // `entry` is the job's list entry shared with the job list; `settings` and `items` are the run's
  // own copies; `options` is copied here (under OptionsLock) so the run sees one consistent record;
  // `logic` is what runs between the frame's start and its closing step. `services` are the file
  // system, clock and reporter that the run and its job logic work with; they must outlive the run.
  CJobRun(const PlatformServices& services, JobNoticeReceiver& receiver, JobListRecord& entry,
          const JobSettingsRecord& settings, const FileItemList& items, const OptionsRecord& options,
          bool scheduledStart, JobLogic logic = &RunJobOfType);
  ~CJobRun() override = default;
  CJobRun(const CJobRun&) = delete;
  CJobRun& operator=(const CJobRun&) = delete;

  // Performs the whole run. Called once.
  RunEnd Run();

  // Services for the job logic. Notify sends `code` (posts NOTICE_STATUS) with `value`; a
  // NOTICE_ENTRY names the entry by the job's id and carries no value.
  void Notify(int code, intptr_t value);

  // What the job logic sees (CRunContext).
  void AppendLog(std::string_view text) override;
  void AppendDetail(std::string_view text) override;
  void ShowLogText(const std::string& text) override;
  void PostStatus(intptr_t status) override { Notify(NOTICE_STATUS, status); }
  void PostProgress(size_t i, size_t n, JobProgressCounts counts) override;
  bool IsStopRequested() const override;
  RunOutcome& Outcome() override { return m_outcome; }
  const PlatformServices& Services() const override { return m_services; }
  const JobSettingsRecord& Settings() const override { return m_settings; }
  const FileItemList& Items() const override { return m_items; }
  const OptionsRecord& Options() const override { return m_options; }
  const JobExtras& Extras() const override { return m_extras; }
  bool UpdateExtras(const std::function<bool(JobExtras&)>& change, std::string& problem) override;
  const std::string& LogPath() const override { return m_logPath; }
  std::vector<std::string>& FileList() override { return m_fileList; }
  void RunJobProgram(bool after, DateTimeStamp& holder) override;
  void FinishRun(DateTimeStamp& finishTime) override;
  void ReportThrown() override;

  // Plan only (a dry run, see CRunContext::PlanOnly): set before Run. The run then opens no log,
  // starts no program, sends no mail, changes no extras, prunes no logs and leaves the entry's run
  // times as they are; what the job logic would do arrives as NOTICE_PLAN lines. Give such a run
  // services whose file system refuses every change, so that nothing it misses can write.
  void SetPlanOnly(bool planOnly) { m_planOnly = planOnly; }
  bool PlanOnly() const override { return m_planOnly; }
  void ReportPlan(const std::string& line) override;

  const JobListRecord& Entry() const { return m_entry; }
  // The lock of the job database whose Data folder holds the job's files, held by the process for
  // the run's whole life; without one (nullptr, the default) the run cannot change its extras.
  void SetDatabaseLock(const CDatabaseLock* lock) { m_databaseLock = lock; }
  // The notification mail of the closing step, reading the log at `logPath`. Virtual so that
  // tests can make the mail step fail.
  virtual void SendJobMail(const std::string& logPath);
  void PurgeOldLogs();

 protected:
  // Runs the logic of the entry's job type; tests put other logic in its place.
  virtual void RunJobLogic(int nJobType);
  // Starts the program before or after the job (waiting for its end with `wait`); tests make it
  // fail.
  virtual void LaunchJobProgram(const std::string& commandLine, bool wait);

 private:
  void ResetRun();
  RunEnd Dispatch();
  void CloseAfterThrow();
  RunEnd EndOfRun() const;
  // Reads the job's extras; false (with its "** Error" line logged and the run failed) when the
  // file is damaged or cannot be read: the options it holds may be what keeps the data safe.
  bool LoadExtras();
  void ReportLogFailure();

  const PlatformServices m_services;
  JobNoticeReceiver& m_receiver;
  JobListRecord& m_entry;
  JobSettingsRecord m_settings;
  const FileItemList& m_items;
  OptionsRecord m_options;
  bool m_scheduledStart;
  JobLogic m_logic;
  JobExtras m_extras;
  const CDatabaseLock* m_databaseLock = nullptr;

  std::string m_logPath;
  CLogAppender m_log;  // the log at m_logPath, open while the run writes to it
  std::vector<std::string> m_fileList;
  RunOutcome m_outcome;
  bool m_threw = false;
  bool m_stopSeen = false;
  bool m_afterReached = false;  // the job logic came to the program after the job
  bool m_finishing = false;     // FinishRun has begun
  bool m_planOnly = false;
};
