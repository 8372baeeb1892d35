// Queues jobs on the worker pool, for user starts and for the due check, and stops them. Driven
// from the thread that owns the job list (the main window's, or the runner's main thread); it owns
// the pool and the running counter, nothing of a window. Nothing here waits: the pause between
// job starts is the pool's.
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

enum class QueueResult {
  Queued,
  Busy,      // the job is queued or running already (or its owner holds it back): nothing queued
  NotFound,  // no job with that id (CCore)
  Failed,    // no work item could be made: nothing queued, the job stays idle
};

class CJobDispatcher {
 public:
  // The row of the job list that shows a job, or -1 when none does.
  using RowFinder = std::function<int(uint32_t nJobId)>;
  // False for a job that must not be queued now although it is idle.
  using QueueGuard = std::function<bool(const JobListRecord& entry)>;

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

  // Seams, to be set before Start. The pause (500 ms) spaces job starts: a job starts no sooner
  // than the pause after the one queued before it started, unless every job started before it
  // has ended by then.
  void SetQueuePause(std::chrono::milliseconds pause) { m_pause = pause; }
  // How rows are found; by default the index of the job's entry in the job list.
  void SetRowFinder(RowFinder finder) { m_findRow = std::move(finder); }
  void SetQueueGuard(QueueGuard guard) { m_guard = std::move(guard); }
  void SetRunFactory(JobRunFactory factory) { m_factory = std::move(factory); }
  // The lock of the job database, which every run is given (to store what a run learns in its
  // job's extras); it must outlive the dispatcher.
  void SetDatabaseLock(const CDatabaseLock* lock) { m_databaseLock = lock; }

  // Starts the pool. False when a thread could not be made; jobs queued then are aborted at once.
  bool Start(int threads = WORKER_THREADS);

  // Owner's thread. When the job is idle, sets its run state to queued (in one step under
  // RunStateLock, so a job is never queued twice), posts STATUS_PENDING and queues a work item;
  // returns at once. Busy when it is queued or running already.
  QueueResult QueueJob(JobListRecord& entry, int row, bool scheduled);
  // Owner's thread. Queues, as scheduled starts, every job in list order whose dtNextRun is a date
  // not later than now, that has a row and whose run state is 0. Returns the entries it queued.
  std::vector<JobListRecord*> CheckDueJobs();

  // Owner's thread. A job that is queued and has not begun is cancelled: it never starts, its
  // final status is STATUS_STOPPED (posted) and its run state goes back to 0. A running job is
  // asked to stop. An idle job is left as it is.
  StopResult StopJob(JobListRecord& entry);
  // Owner's thread. Sets bStopRequested of every job list entry (shut-down); a queued job that a
  // worker takes after this is asked to stop as well.
  void RequestStopAll();
  // Shuts the pool down: waits for the running jobs to end and aborts the queued ones. Blocks, and
  // running jobs send notices meanwhile, so the owner's thread must keep handling them: call it on
  // another thread (CNoticeLoop::RunWhile). Later calls do nothing.
  bool Shutdown();

  // Work items running now.
  int RunningJobs() const { return m_running.load(); }
  // Work items queued that no worker has taken yet.
  size_t WaitingJobs() const { return m_pool.QueuedCount(); }

 private:
  int DefaultRow(uint32_t nJobId) const;

  const PlatformServices m_services;
  JobNoticeReceiver& m_receiver;
  const OptionsRecord& m_options;
  JobList& m_jobs;
  std::atomic<int> m_running{0};
  std::atomic<bool> m_shuttingDown{false};
  std::chrono::milliseconds m_pause{500};
  RowFinder m_findRow;
  QueueGuard m_guard;
  JobRunFactory m_factory;
  const CDatabaseLock* m_databaseLock = nullptr;
  CQueuedJobs m_queued;
  CWorkerPool m_pool;  // last: its threads end before the fields above go
};
