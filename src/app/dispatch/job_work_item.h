// One queued run of one job: made by QueueJob on the main thread, run (or aborted at shut-down, or
// cancelled before it began) by the worker pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "app/dispatch/worker_pool.h"
#include "engine/run/job_notice_receiver.h"
#include "engine/run/job_run.h"
#include "platform/services/platform_services.h"
#include "store/job_records.h"

// Builds the run of a work item, on the services the item was given; tests put runs with other job
// logic in its place.
using JobRunFactory = std::function<std::unique_ptr<CJobRun>(
    const PlatformServices& services, JobNoticeReceiver& receiver, JobListRecord& entry,
    const JobSettingsRecord& settings, const FileItemList& items, const OptionsRecord& options,
    bool scheduledStart)>;
// The factory of the program: a plain CJobRun.
JobRunFactory DefaultJobRunFactory();

// What a stop of one job did.
enum class StopResult {
  Cancelled,      // it was queued and had not begun: it never will; its status is stopped
  StopRequested,  // it runs: asked to stop between files
  NotBusy,        // it was neither queued nor running: nothing done
};

// The work items queued and not begun yet, by job id: where a stop finds a job it can still
// cancel. Shared by the dispatcher and its items, any thread; its lock is taken before the pool's
// queue lock and RunStateLock, never while either is held.
class CQueuedJobs {
 public:
  void Add(uint32_t nJobId, const CWorkItem* item);
  // A worker begins `item`: true, once its job's stop request is cleared (a stop set on the entry
  // while it waited is stale; set again when `shuttingDown` is), unless it was cancelled.
  bool Begin(uint32_t nJobId, const CWorkItem* item, JobListRecord& entry, const std::atomic<bool>* shuttingDown);
  // `item` is dropped without beginning: true unless it was cancelled already.
  bool Remove(uint32_t nJobId, const CWorkItem* item);
  // Cancels the job's item when it has not begun, calling `withdraw` with it (under the lock, so
  // the item cannot begin meanwhile); when it runs, requests its stop.
  StopResult Stop(JobListRecord& entry, const std::function<void(const CWorkItem* item)>& withdraw);

 private:
  std::mutex m_mutex;
  std::unordered_map<uint32_t, const CWorkItem*> m_items;
};

class CJobWorkItem : public CWorkItem {
 public:
  // Every reference must outlive the item: `entry` and `options` belong to the job list and the
  // options list of the main thread, `runningCounter` and `queued` to the dispatcher; `services`
  // go to the run; `row`, the job's row in the job list, is not used by the run (an item
  // cancelled through `queued` no longer touches `entry`). `queued`, when given, knows the item
  // from before it is queued. `shuttingDown`, when given, is set once the owner has asked every
  // job to stop for shut-down: that stop then outlives the clearing of a stop requested while the
  // job waited.
  CJobWorkItem(const PlatformServices& services, JobNoticeReceiver& receiver, std::atomic<int>& runningCounter,
               JobListRecord& entry, const OptionsRecord& options, bool scheduled, int row, JobRunFactory factory,
               CQueuedJobs* queued = nullptr, const std::atomic<bool>* shuttingDown = nullptr);

  // Unless the item was cancelled: clears a stop requested while the job waited, loads the job's
  // settings and items into the item's own lists (with the entry's name and type, copied under
  // RunStateLock), sends NOTICE_WORKER_START, runs the job and sends the status it really ended
  // with as the final status (only STATUS_FAILED, without a run, when the settings could not be
  // loaded). Then the run state goes back to 0, and the worker that leaves no job running sends
  // NOTICE_ALL_IDLE.
  void Run(uintptr_t threadValue) override;
  // Unless the item was cancelled: posts the final STATUS_ABORTED and sets the run state back to 0.
  void Abort() override;

  bool Scheduled() const { return m_scheduled; }
  // The lock of the job database, handed to the run (CJobRun::SetDatabaseLock); it must outlive
  // the item.
  void SetDatabaseLock(const CDatabaseLock* lock) { m_databaseLock = lock; }

 private:
  RunEnd RunJob();
  void Send(JobNotice notice) { m_receiver.SendNotice(std::move(notice)); }

  const PlatformServices m_services;
  JobNoticeReceiver& m_receiver;
  std::atomic<int>& m_running;
  JobListRecord& m_entry;
  const uint32_t m_nJobId;
  const OptionsRecord& m_options;
  bool m_scheduled;
  JobRunFactory m_factory;
  CQueuedJobs* m_queued;
  const std::atomic<bool>* m_shuttingDown;
  const CDatabaseLock* m_databaseLock = nullptr;
  JobSettingsList m_settings;
  FileItemList m_items;
};
