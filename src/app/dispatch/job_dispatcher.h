// Queues jobs on the worker pool, for user starts and for the due check. Driven from the thread
// that owns the job list (the main window's, or the runner's main thread); it owns the pool and the
// running counter, nothing of a window.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/dispatch/job_work_item.h"
#include "app/dispatch/worker_pool.h"
#include "engine/run/job_notice_receiver.h"
#include "store/job_records.h"

// The number of worker threads of the program.
constexpr int WORKER_THREADS = 3;

class CJobDispatcher {
 public:
  // The row of the job list that shows a job, or -1 when none does.
  using RowFinder = std::function<int(uint32_t nJobId)>;

  // `options` (the options record) and `jobs` belong to the caller and must stay alive, with every
  // entry that was queued, until Shutdown has returned. `receiver` gets every notice of the work
  // items and their runs. `services` go to every run, and their clock tells when a job is due; they
  // must outlive the dispatcher.
  CJobDispatcher(const PlatformServices& services, JobNoticeReceiver& receiver, const OptionsRecord& options,
                 JobList& jobs);
  // Shuts the pool down when Shutdown was not called (which waits for running jobs).
  ~CJobDispatcher();
  CJobDispatcher(const CJobDispatcher&) = delete;
  CJobDispatcher& operator=(const CJobDispatcher&) = delete;

  // Seams, to be set before Start. The pause after each queued job (500 ms) spaces job starts.
  void SetQueuePause(std::chrono::milliseconds pause) { m_pause = pause; }
  // How the owner's thread spends that pause; by default it sleeps. An owner that handles notices
  // meanwhile lets the queued job run at once instead of waiting in its first sent notice.
  using PauseWaiter = std::function<void(std::chrono::milliseconds pause)>;
  void SetPauseWaiter(PauseWaiter waiter) { m_waitPause = std::move(waiter); }
  // How rows are found; by default the index of the job's entry in the job list.
  void SetRowFinder(RowFinder finder) { m_findRow = std::move(finder); }
  void SetRunFactory(JobRunFactory factory) { m_factory = std::move(factory); }

  // Starts the pool. False when a thread could not be made; jobs queued then are aborted at once.
  bool Start(int threads = WORKER_THREADS);

  // Owner's thread. Sets the run state to queued, posts STATUS_PENDING and queues a work item;
  // then pauses. The caller checks that the job is idle (GetRunState gives 0) first.
  void QueueJob(JobListRecord& entry, int row, bool scheduled);
  // Owner's thread. Queues, as scheduled starts, every job in list order whose dtNextRun is a date
  // not later than now, that has a row and whose run state is 0. Returns the entries it queued.
  std::vector<JobListRecord*> CheckDueJobs();

  // Owner's thread. Sets bStopRequested of every job list entry (shut-down); a queued job that a
  // worker takes after this is asked to stop as well.
  void RequestStopAll();
  // Shuts the pool down: waits for the running jobs to end and aborts the queued ones. Blocks, and
  // running jobs send notices meanwhile, so the owner's thread must keep handling them: call it on
  // another thread (CNoticeLoop::RunWhile). Later calls do nothing.
  bool Shutdown();

  // Work items running now.
  int RunningJobs() const { return m_running.load(); }

 private:
  int DefaultRow(uint32_t nJobId) const;

  const PlatformServices m_services;
  JobNoticeReceiver& m_receiver;
  const OptionsRecord& m_options;
  JobList& m_jobs;
  std::atomic<int> m_running{0};
  std::atomic<bool> m_shuttingDown{false};
  std::chrono::milliseconds m_pause{500};
  PauseWaiter m_waitPause;
  RowFinder m_findRow;
  JobRunFactory m_factory;
  CWorkerPool m_pool;  // last: its threads end before the fields above go
};
