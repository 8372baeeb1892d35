#include "app/dispatch/job_work_item.h"

#include <exception>

#include "store/record_file.h"
#include "store/run_state.h"

JobRunFactory DefaultJobRunFactory() {
  return [](const PlatformServices& services, JobNoticeReceiver& receiver, JobListRecord& entry,
            const JobSettingsRecord& settings, const FileItemList& items, const OptionsRecord& options,
            bool scheduledStart) {
    return std::make_unique<CJobRun>(services, receiver, entry, settings, items, options, scheduledStart);
  };
}

void CQueuedJobs::Add(uint32_t nJobId, const CWorkItem* item) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_items[nJobId] = item;
}

bool CQueuedJobs::Begin(uint32_t nJobId, const CWorkItem* item, JobListRecord& entry,
                        const std::atomic<bool>* shuttingDown) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_items.find(nJobId);
  if (it == m_items.end() || it->second != item) return false;
  m_items.erase(it);
  SetStopRequested(entry, false);
  // Looked at after the clearing: a shut-down stop that came meanwhile is kept.
  if (shuttingDown && shuttingDown->load()) SetStopRequested(entry, true);
  return true;
}

bool CQueuedJobs::Remove(uint32_t nJobId, const CWorkItem* item) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_items.find(nJobId);
  if (it == m_items.end() || it->second != item) return false;
  m_items.erase(it);
  return true;
}

StopResult CQueuedJobs::Stop(JobListRecord& entry, const std::function<void(const CWorkItem* item)>& withdraw) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_items.find(entry.nJobId);
  if (it != m_items.end()) {
    const CWorkItem* item = it->second;
    m_items.erase(it);
    withdraw(item);
    return StopResult::Cancelled;
  }
  if (GetRunState(entry) == RUNSTATE_IDLE) return StopResult::NotBusy;
  SetStopRequested(entry, true);  // it has begun, so this stop is not cleared any more
  return StopResult::StopRequested;
}

CJobWorkItem::CJobWorkItem(const PlatformServices& services, JobNoticeReceiver& receiver,
                           std::atomic<int>& runningCounter, JobListRecord& entry, const OptionsRecord& options,
                           bool scheduled, int /*row*/, JobRunFactory factory, CQueuedJobs* queued,
                           const std::atomic<bool>* shuttingDown)
    : m_services(services),
      m_receiver(receiver),
      m_running(runningCounter),
      m_entry(entry),
      m_nJobId(entry.nJobId),
      m_options(options),
      m_scheduled(scheduled),
      m_factory(factory ? std::move(factory) : DefaultJobRunFactory()),
      m_queued(queued),
      m_shuttingDown(shuttingDown) {}

void CJobWorkItem::Run(uintptr_t) {
  if (m_queued) {
    if (!m_queued->Begin(m_nJobId, this, m_entry, m_shuttingDown)) return;  // cancelled: told already
  } else {
    SetStopRequested(m_entry, m_shuttingDown && m_shuttingDown->load());
  }
  m_running.fetch_add(1);
  const RunEnd end = RunJob();
  Send(JobNotice::FinalStatus(m_nJobId, FinalStatusOf(end), end));

  m_settings.clear();
  m_items.clear();
  const int stillRunning = m_running.fetch_sub(1) - 1;
  SetRunState(m_entry, RUNSTATE_IDLE);
  if (stillRunning == 0) Send(JobNotice::AllIdle(m_nJobId));
}

RunEnd CJobWorkItem::RunJob() {
  const JobNameAndType job = GetNameAndType(m_entry);
  // A settings file that cannot be read has been reported by the store; the job cannot run.
  if (!LoadJobSettings(m_settings, m_nJobId) || m_settings.empty()) return RunEnd::Failed;
  for (auto& record : m_settings) record->nJobType = job.nJobType;
  JobSettingsRecord& settings = *m_settings.front();
  SetFieldText(settings.szName, job.name);
  // A job without an item file has no items; the store has said so when it could not read one.
  LoadFileItems(m_items, m_nJobId);
  Send(JobNotice::WorkerStart(m_nJobId));
  try {
    std::unique_ptr<CJobRun> run = m_factory(m_services, m_receiver, m_entry, settings, m_items, m_options, m_scheduled);
    run->SetDatabaseLock(m_databaseLock);
    return run->Run();
  } catch (...) {
    // CJobRun catches what its job logic throws; this is a failure around it (out of memory).
    return RunEnd::Failed;
  }
}

void CJobWorkItem::Abort() {
  if (m_queued && !m_queued->Remove(m_nJobId, this)) return;  // cancelled: told already
  m_receiver.PostNotice(JobNotice::FinalStatus(m_nJobId, STATUS_ABORTED, RunEnd::Aborted));
  SetRunState(m_entry, RUNSTATE_IDLE);
}
