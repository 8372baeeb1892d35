// The core of the program, the same for the desktop program and the runner: the single-instance
// guard, the options and the job list, the dispatcher that runs the jobs, the notices of the runs
// and the store calls that change the job list.
//
// Threads. Everything here is called on the owner's thread (the one that made the core: the
// desktop program's main thread, the runner's main thread), which owns the options and the job
// list; notices and the ends of the calls made off that thread are handled on it too, either
// when it asks for them (HandlePendingNotices, after the arrived callback woke it) or while it
// waits in Notices().RunUntil.
//
// Blocking. The store calls read and write files and may wait for the credential store (a locked
// keyring may show an unlock prompt). Each writing call comes twice: as it is, on the owner's
// thread, and as ...Async: the change of the job list in memory is made at once (or when the
// files are written, for a new job), the files are written on the core's store thread, one call
// after the other in the order they were made, and `done` runs on the owner's thread through the
// notices. While an asynchronous writing call is under way the plain ones are refused (with a
// message), so that two writers of the job database never meet, and a job whose saving is under
// way is not queued.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatch/job_dispatcher.h"
#include "app/dispatch/notice_loop.h"
#include "app/dispatch/single_instance.h"
#include "app/dispatch/startup_checks.h"
#include "app/dispatch/store_thread.h"
#include "platform/services/platform_services.h"
#include "store/job_database.h"
#include "store/job_list_observer.h"

// What a writing call shows when an asynchronous one is still under way.
inline constexpr const char STORE_BUSY_TEXT[] =
    "Changes to the jobs are still being saved. Try again when they are done.";

struct CoreOptions {
  // Only the newest progress of each job waits to be handled (the desktop program); the runner
  // shows every change.
  bool coalesceProgress = true;
  // The file system, clock and reporter that the runs work with.
  PlatformServices services = DefaultServices();
};

class CCore : private JobListObserver {
 public:
  // `handler` gets every notice, on the owner's thread.
  explicit CCore(CNoticeLoop::Handler handler, CoreOptions options = {});
  // Shutdown(); call it before what the handler uses goes.
  ~CCore() override;
  CCore(const CCore&) = delete;
  CCore& operator=(const CCore&) = delete;

  // Start-up, in this order. Open: the single-instance guard and the checks of RunStartupChecks;
  // anything but Ready, and the program must not go on (GuardError says why for GuardFailed).
  StartupCheck Open(const std::string& dataFolder = GetDataFolder());
  const std::string& GuardError() const { return m_instance.Error(); }
  const CDatabaseLock& DatabaseLock() const { return m_instance.DatabaseLock(); }
  // Loads the options and the job list (once). False when the options could not be read: the
  // program must not start then.
  bool Load();
  void LoadAsync(std::function<void(bool loaded)> done);
  // Starts the worker pool (after Load). False when it could not be started: what is queued then
  // is aborted at once.
  bool Start(int threads = WORKER_THREADS);
  // Shut-down: asks every job to stop, lets the store calls under way end and drains the pool,
  // handling notices meanwhile. Later calls do nothing.
  void Shutdown();

  // Notices. `arrived` may be called from any thread (see CNoticeLoop::SetArrivedCallback); set
  // it before Start.
  void SetNoticesArrived(std::function<void()> arrived) { m_notices.SetArrivedCallback(std::move(arrived)); }
  size_t HandlePendingNotices() { return m_notices.HandlePending(); }
  CNoticeLoop& Notices() { return m_notices; }

  // What the core holds, once loaded. The options record may be changed in place under
  // OptionsLock (the preferences); nNextJobId changes under it too, so read it with NextJobId().
  OptionsRecord& Options() { return *m_options.front(); }
  uint32_t NextJobId() const;
  const JobList& Jobs() const { return m_jobs; }
  JobListRecord* FindJob(uint32_t nJobId) const;
  // After Load: the seams of the dispatcher (run factory, pause, rows) are set here before Start.
  CJobDispatcher& Dispatcher() { return *m_dispatcher; }
  void AddObserver(JobListObserver& observer);
  void RemoveObserver(JobListObserver& observer);

  // Runs. `row` is the job's row in the caller's view (-1: its index in the job list).
  QueueResult RunJob(uint32_t nJobId, int row = -1);
  std::vector<JobListRecord*> CheckDueJobs();
  StopResult StopJob(uint32_t nJobId);
  void RequestStopAll();
  int RunningJobs() const { return m_dispatcher ? m_dispatcher->RunningJobs() : 0; }

  // The store (store/job_database.h), telling the observers.
  JobListRecord* SaveNewJob(JobSettingsList& settings, const FileItemList& items, const DateTimeStamp& nextRun);
  SaveJobResult SaveExistingJob(uint32_t nJobId, const JobSettingsList& settings, const FileItemList& items,
                                const DateTimeStamp& nextRun);
  JobListRecord* CopyJob(uint32_t nJobId);
  DeleteJobResult DeleteJob(uint32_t nJobId);
  bool SaveOptions();
  // The run times of the jobs `ran` into the job list file (StoreRunTimes).
  bool StoreRunTimes(const std::vector<uint32_t>& ran);

  // The same off the owner's thread. A call refused at once (a job not found, or queued or
  // running) still ends through `done`.
  void SaveNewJobAsync(JobSettingsList settings, FileItemList items, DateTimeStamp nextRun,
                       std::function<void(JobListRecord* added)> done);
  void SaveExistingJobAsync(uint32_t nJobId, JobSettingsList settings, FileItemList items, DateTimeStamp nextRun,
                            std::function<void(SaveJobResult result)> done);
  void CopyJobAsync(uint32_t nJobId, std::function<void(JobListRecord* added)> done);
  void DeleteJobAsync(uint32_t nJobId, std::function<void(DeleteJobResult result)> done);
  void SaveOptionsAsync(std::function<void(bool saved)> done);
  void StoreRunTimesAsync(std::vector<uint32_t> ran, std::function<void(bool stored)> done);
  // Reads what a job's property sheet edits: its settings (the first record with the entry's
  // name, type and id) and its items; `loaded` false when the settings could not be read.
  void LoadJobAsync(uint32_t nJobId,
                    std::function<void(bool loaded, JobSettingsList settings, FileItemList items)> done);
  // Asynchronous writing calls under way.
  bool StoreBusy() const { return m_writesUnderWay > 0; }

 private:
  void JobAdded(const JobListRecord& entry) override;
  void JobChanged(const JobListRecord& entry) override;
  void JobRemoved(uint32_t nJobId) override;

  // False, after showing STORE_BUSY_TEXT, while an asynchronous writing call is under way.
  bool MayWrite();
  // Runs `work` on the store thread and then `finish` on the owner's thread, through the notices.
  void OffThread(bool writes, std::function<void()> work, std::function<void()> finish);
  // `done` on the owner's thread, through the notices.
  void Later(std::function<void()> done);
  // A copy of the options list, taken under OptionsLock.
  OptionsList CopyOfOptions() const;
  // After a job id was handed out from `copy`: the same next id in the core's options record.
  void TakeNextJobId(const OptionsList& copy);
  JobListRecord* Append(std::unique_ptr<JobListRecord> entry);
  void Adopt(OptionsList options, JobList jobs);

  PlatformServices m_services;
  CNoticeLoop m_notices;
  CSingleInstance m_instance;
  OptionsList m_options;
  JobList m_jobs;
  bool m_loaded = false;
  bool m_shutDown = false;
  std::vector<JobListObserver*> m_observers;
  int m_writesUnderWay = 0;                // owner's thread only
  std::map<uint32_t, int> m_savesUnderWay;  // by job id; owner's thread only
  std::unique_ptr<CJobDispatcher> m_dispatcher;
  CStoreThread m_store;  // after the lists: its tasks end before they go
};
