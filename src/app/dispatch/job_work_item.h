// One queued run of one job: made by QueueJob on the main thread, run (or aborted at shut-down) by
// the worker pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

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

class CJobWorkItem : public CWorkItem {
 public:
  // Every reference must outlive the item: `entry` and `options` belong to the job list and the
  // options list of the main thread, `runningCounter` to the dispatcher. `services` go to the run.
  // `shuttingDown`, when given, is set once the owner has asked every job to stop for shut-down:
  // that stop then outlives the clearing of a stop requested while the job waited. `row`, the
  // job's row in the job list, is not used by the run.
  CJobWorkItem(const PlatformServices& services, JobNoticeReceiver& receiver, std::atomic<int>& runningCounter,
               JobListRecord& entry, const OptionsRecord& options, bool scheduled, int row, JobRunFactory factory,
               const std::atomic<bool>* shuttingDown = nullptr);

  // Loads the job's settings and items into the item's own lists, clears a stop requested while
  // the job waited, sends NOTICE_WORKER_START, runs the job and sends the status it really ended
  // with (only STATUS_FAILED, without a run, when the settings could not be loaded). Then the run state
  // goes back to 0, and the worker that leaves no job running sends NOTICE_ALL_IDLE.
  void Run(uintptr_t threadValue) override;
  // Posts STATUS_ABORTED and sets the run state back to 0.
  void Abort() override;

  bool Scheduled() const { return m_scheduled; }

 private:
  // The status of the run's end, for the last status notice.
  intptr_t RunJob();
  void Send(int code, intptr_t value);

  const PlatformServices m_services;
  JobNoticeReceiver& m_receiver;
  std::atomic<int>& m_running;
  JobListRecord& m_entry;
  const OptionsRecord& m_options;
  bool m_scheduled;
  JobRunFactory m_factory;
  const std::atomic<bool>* m_shuttingDown;
  JobSettingsList m_settings;
  FileItemList m_items;
};
