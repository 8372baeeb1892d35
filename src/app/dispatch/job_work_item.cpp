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

CJobWorkItem::CJobWorkItem(const PlatformServices& services, JobNoticeReceiver& receiver,
                           std::atomic<int>& runningCounter, JobListRecord& entry, const OptionsRecord& options,
                           bool scheduled, int /*row*/, JobRunFactory factory, const std::atomic<bool>* shuttingDown)
    : m_services(services),
      m_receiver(receiver),
      m_running(runningCounter),
      m_entry(entry),
      m_options(options),
      m_scheduled(scheduled),
      m_factory(factory ? std::move(factory) : DefaultJobRunFactory()),
      m_shuttingDown(shuttingDown) {}

void CJobWorkItem::Send(int code, intptr_t value) { m_receiver.SendNotice(JobNotice{code, value, m_entry.nJobId}); }

void CJobWorkItem::Run(uintptr_t) {
  m_running.fetch_add(1);
  const intptr_t finalStatus = RunJob();
  Send(NOTICE_STATUS, finalStatus);

  m_settings.clear();
  m_items.clear();
  const int stillRunning = m_running.fetch_sub(1) - 1;
  SetRunState(m_entry, RUNSTATE_IDLE);
  if (stillRunning == 0) Send(NOTICE_ALL_IDLE, 1);
}

intptr_t CJobWorkItem::RunJob() {
  // A settings file that cannot be read has been reported by the store; the job cannot run.
  if (!LoadJobSettings(m_settings, m_entry) || m_settings.empty()) return STATUS_FAILED;
  JobSettingsRecord& settings = *m_settings.front();
  SetFieldText(settings.szName, FieldText(m_entry.szName));
  settings.nJobType = m_entry.nJobType;
  settings.nJobId = m_entry.nJobId;
  // A job without an item file has no items; the store has said so when it could not read one.
  LoadFileItems(m_items, m_entry.nJobId);
  SetStopRequested(m_entry, false);
  // A job taken just as the pool shuts down must not run to its end unasked.
  if (m_shuttingDown && m_shuttingDown->load()) SetStopRequested(m_entry, true);
  Send(NOTICE_WORKER_START, 1);
  try {
    std::unique_ptr<CJobRun> run =
        m_factory(m_services, m_receiver, m_entry, settings, m_items, m_options, m_scheduled);
    return FinalStatusOf(run->Run());
  } catch (...) {
    // CJobRun catches what its job logic throws; this is a failure around it (out of memory).
    return STATUS_FAILED;
  }
}

void CJobWorkItem::Abort() {
  m_receiver.PostNotice(JobNotice{NOTICE_STATUS, STATUS_ABORTED, m_entry.nJobId});
  m_settings.clear();
  m_items.clear();
  SetRunState(m_entry, RUNSTATE_IDLE);
}
