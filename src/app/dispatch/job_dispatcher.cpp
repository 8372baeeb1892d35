/*
 * Moves a job from idle to queued, hands its work item to the pool and can take it back before a
 * worker begins it. User starts and the due check both go through QueueJob, where the exchange of
 * the entry's run state decides whether the job may be queued. The pool then owns the item, while
 * m_queued keeps a plain pointer to it, through which StopJob reaches it.
 */
#include "app/dispatch/job_dispatcher.h"

#include <exception>

#include "store/run_state.h"

CJobDispatcher::CJobDispatcher(const PlatformServices& services, JobNoticeReceiver& receiver,
                               const OptionsRecord& options, JobList& jobs)
    : m_services(services), m_receiver(receiver), m_options(options), m_jobs(jobs) {}

CJobDispatcher::~CJobDispatcher() { Shutdown(); }

bool CJobDispatcher::Start(int threads) {
  m_pool.SetStartPause(m_pause);
  return m_pool.Start(threads);
}

QueueResult CJobDispatcher::QueueJob(JobListRecord& entry, int row, bool scheduled) {
  if (m_guard && !m_guard(entry)) return QueueResult::Busy;
  if (!ExchangeRunState(entry, RUNSTATE_IDLE, RUNSTATE_QUEUED)) return QueueResult::Busy;
  std::unique_ptr<CJobWorkItem> item;
  try {
    item = std::make_unique<CJobWorkItem>(m_services, m_receiver, m_running, entry, m_options, scheduled, row, m_factory,
                                          &m_queued, &m_shuttingDown);
    item->SetDatabaseLock(m_databaseLock);
  } catch (const std::exception&) {
    // No item was made (out of memory): a job left in state 3 could never be started again.
    SetRunState(entry, RUNSTATE_IDLE);
    return QueueResult::Failed;
  }
  // Entered and announced before the pool gets the item: a worker may take it at once, and after
  // the move below `item` is null.
  m_queued.Add(entry.nJobId, item.get());
  m_receiver.PostNotice(JobNotice::Status(entry.nJobId, STATUS_PENDING));
  m_pool.Queue(std::move(item));
  return QueueResult::Queued;
}

std::vector<JobListRecord*> CJobDispatcher::CheckDueJobs() {
  std::vector<JobListRecord*> queued;
  for (size_t i = 0; i < m_jobs.size(); ++i) {
    JobListRecord& entry = *m_jobs[i];
    const DateTimeStamp now = DateTimeStamp::FromParts(m_services.Now());
    const DateTimeStamp next = GetNextRun(entry);
    if (!next.IsValid() || next.dtDate > now.dtDate) continue;
    const int row = m_findRow ? m_findRow(entry.nJobId) : DefaultRow(entry.nJobId);
    // A job without a row is passed over with its run state untouched, so a later check can still
    // queue it.
    if (row < 0) continue;
    if (QueueJob(entry, row, true) == QueueResult::Queued) queued.push_back(&entry);
  }
  return queued;
}

StopResult CJobDispatcher::StopJob(JobListRecord& entry) {
  const StopResult result = m_queued.Stop(entry, [&](const CWorkItem* item) {
    m_pool.Withdraw(item);  // gone when it still waited in the queue; a worker that holds it drops it
  });
  if (result == StopResult::Cancelled) {
    m_receiver.PostNotice(JobNotice::FinalStatus(entry.nJobId, STATUS_STOPPED, RunEnd::NeverBegan));
    SetRunState(entry, RUNSTATE_IDLE);
  }
  return result;
}

void CJobDispatcher::RequestStopAll() {
  // Set before the loop, so that an item taken by a worker while the entries are still being
  // marked can already see the shut-down.
  m_shuttingDown.store(true);
  for (auto& entry : m_jobs) SetStopRequested(*entry, true);
}

bool CJobDispatcher::Shutdown() { return m_pool.Shutdown(); }

int CJobDispatcher::DefaultRow(uint32_t nJobId) const {
  for (size_t i = 0; i < m_jobs.size(); ++i)
    if (m_jobs[i]->nJobId == nJobId) return static_cast<int>(i);
  return -1;
}
