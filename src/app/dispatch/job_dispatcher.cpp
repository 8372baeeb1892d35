#include "app/dispatch/job_dispatcher.h"

#include <exception>
#include <thread>

#include "store/run_state.h"

CJobDispatcher::CJobDispatcher(const PlatformServices& services, JobNoticeReceiver& receiver,
                               const OptionsRecord& options, JobList& jobs)
    : m_services(services), m_receiver(receiver), m_options(options), m_jobs(jobs) {}

CJobDispatcher::~CJobDispatcher() { Shutdown(); }

bool CJobDispatcher::Start(int threads) { return m_pool.Start(threads); }

void CJobDispatcher::QueueJob(JobListRecord& entry, int row, bool scheduled) {
  SetRunState(entry, RUNSTATE_QUEUED);
  try {
    auto item = std::make_unique<CJobWorkItem>(m_services, m_receiver, m_running, entry, m_options, scheduled, row,
                                               m_factory, &m_shuttingDown);
    m_receiver.PostNotice(JobNotice{NOTICE_STATUS, STATUS_PENDING, entry.nJobId});
    m_pool.Queue(std::move(item));
  } catch (const std::exception&) {
    // No item was queued (out of memory): a job left in state 3 could never be started again.
    SetRunState(entry, RUNSTATE_IDLE);
    return;
  }
  if (m_pause.count() <= 0) return;
  if (m_waitPause) m_waitPause(m_pause);
  else std::this_thread::sleep_for(m_pause);
}

std::vector<JobListRecord*> CJobDispatcher::CheckDueJobs() {
  std::vector<JobListRecord*> queued;
  for (size_t i = 0; i < m_jobs.size(); ++i) {
    JobListRecord& entry = *m_jobs[i];
    const DateTimeStamp now = DateTimeStamp::FromParts(m_services.Now());
    const DateTimeStamp next = GetNextRun(entry);
    if (!next.IsValid() || next.dtDate > now.dtDate) continue;
    const int row = m_findRow ? m_findRow(entry.nJobId) : DefaultRow(entry.nJobId);
    if (row < 0 || GetRunState(entry) != RUNSTATE_IDLE) continue;
    QueueJob(entry, row, true);
    queued.push_back(&entry);
  }
  return queued;
}

void CJobDispatcher::RequestStopAll() {
  m_shuttingDown.store(true);
  for (auto& entry : m_jobs) SetStopRequested(*entry, true);
}

bool CJobDispatcher::Shutdown() { return m_pool.Shutdown(); }

int CJobDispatcher::DefaultRow(uint32_t nJobId) const {
  for (size_t i = 0; i < m_jobs.size(); ++i)
    if (m_jobs[i]->nJobId == nJobId) return static_cast<int>(i);
  return -1;
}
