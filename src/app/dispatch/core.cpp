/*
 * Keeps the options and the job list for one owner's thread and moves slow file work to a store
 * thread. A load fills both lists and creates the dispatcher, which the run and stop calls need.
 * The asynchronous calls go through OffThread: their work gets snapshots, or copies taken under
 * OptionsLock, so it never reads the live job list, and their ends come back through the notices.
 * Meanwhile m_writesUnderWay holds off the plain writing calls, and m_savesUnderWay keeps a job
 * from being queued while its files are written.
 */
#include "app/dispatch/core.h"

#include <mutex>
#include <utility>

#include "store/message_reporter.h"
#include "store/options_lock.h"
#include "store/record_file.h"
#include "store/run_state.h"

CCore::CCore(CNoticeLoop::Handler handler, CoreOptions options)
    : m_services(options.services), m_notices(std::move(handler), options.coalesceProgress) {}

CCore::~CCore() { Shutdown(); }

StartupCheck CCore::Open(const std::string& dataFolder) { return RunStartupChecks(m_instance, dataFolder); }

bool CCore::Load() {
  // A second load would replace the lists and the dispatcher while jobs may be running on them, so
  // it is refused.
  if (m_loaded) return false;
  OptionsList options;
  JobList jobs;
  if (!LoadDatabase(options, jobs)) return false;  // the store has said why
  Adopt(std::move(options), std::move(jobs));
  return true;
}

void CCore::LoadAsync(std::function<void(bool loaded)> done) {
  struct State {
    OptionsList options;
    JobList jobs;
    bool loaded = false;
  };
  // Shared, because std::function needs copyable callables and the lists hold unique pointers: the
  // work fills the state and the finish empties it.
  auto state = std::make_shared<State>();
  OffThread(
      false, [state] { state->loaded = LoadDatabase(state->options, state->jobs); },
      [this, state, done = std::move(done)] {
        // Checked again here, on the owner's thread: a plain Load may have succeeded while this
        // one was reading. The later result is then dropped and `done` gets false.
        const bool adopted = state->loaded && !m_loaded;
        if (adopted) Adopt(std::move(state->options), std::move(state->jobs));
        if (done) done(adopted);
      });
}

void CCore::Adopt(OptionsList options, JobList jobs) {
  m_options = std::move(options);
  m_jobs = std::move(jobs);
  m_loaded = true;
  // The lists must be in the members by now, as the dispatcher is given the members and not the
  // emptied parameters. A successful load must have left at least one options record, since
  // front() is dereferenced.
  m_dispatcher = std::make_unique<CJobDispatcher>(m_services, m_notices, *m_options.front(), m_jobs);
  m_dispatcher->SetDatabaseLock(&DatabaseLock());
  // A job whose saving is under way waits until its files are written.
  m_dispatcher->SetQueueGuard([this](const JobListRecord& entry) { return m_savesUnderWay.count(entry.nJobId) == 0; });
}

bool CCore::Start(int threads) { return m_dispatcher && m_dispatcher->Start(threads); }

void CCore::Shutdown() {
  if (m_shutDown) return;
  // Set before the work below, so that a call made by a notice handled during RunWhile, or later
  // by the destructor, returns at once.
  m_shutDown = true;
  if (m_dispatcher) m_dispatcher->RequestStopAll();
  m_notices.RunWhile([&] {
    m_store.Drain();
    if (m_dispatcher) m_dispatcher->Shutdown();
  });
}

uint32_t CCore::NextJobId() const {
  // The lock is needed even on the owner's thread, because TakeNextJobId changes the number from
  // the store thread. Before a load the result is 0.
  std::lock_guard<std::mutex> lock(OptionsLock());
  return m_options.empty() ? 0 : m_options.front()->nNextJobId;
}

JobListRecord* CCore::FindJob(uint32_t nJobId) const {
  for (const auto& entry : m_jobs)
    if (entry->nJobId == nJobId) return entry.get();
  return nullptr;
}

// The core keeps a bare pointer and owns nothing, so an observer must be removed before it is
// destroyed. It must not add or remove observers from inside a callback, because the loops below
// walk this vector.
void CCore::AddObserver(JobListObserver& observer) { m_observers.push_back(&observer); }

void CCore::RemoveObserver(JobListObserver& observer) { std::erase(m_observers, &observer); }

void CCore::JobAdded(const JobListRecord& entry) {
  for (JobListObserver* observer : m_observers) observer->JobAdded(entry);
}

void CCore::JobChanged(const JobListRecord& entry) {
  for (JobListObserver* observer : m_observers) observer->JobChanged(entry);
}

void CCore::JobRemoved(uint32_t nJobId) {
  for (JobListObserver* observer : m_observers) observer->JobRemoved(nJobId);
}

QueueResult CCore::RunJob(uint32_t nJobId, int row) {
  if (!m_dispatcher) return QueueResult::Failed;
  JobListRecord* entry = FindJob(nJobId);
  if (!entry) return QueueResult::NotFound;
  // The entry was found above, so this loop finds its index; a row passed by the caller is used
  // unchecked.
  if (row < 0)
    for (size_t i = 0; i < m_jobs.size(); ++i)
      if (m_jobs[i].get() == entry) row = static_cast<int>(i);
  return m_dispatcher->QueueJob(*entry, row, false);
}

std::vector<JobListRecord*> CCore::CheckDueJobs() {
  return m_dispatcher ? m_dispatcher->CheckDueJobs() : std::vector<JobListRecord*>{};
}

StopResult CCore::StopJob(uint32_t nJobId) {
  JobListRecord* entry = FindJob(nJobId);
  return entry && m_dispatcher ? m_dispatcher->StopJob(*entry) : StopResult::NotBusy;
}

void CCore::RequestStopAll() {
  if (m_dispatcher) m_dispatcher->RequestStopAll();
}

bool CCore::MayWrite() {
  // The count falls only when the end of the call is handled on the owner's thread, so a plain
  // call is still refused after the files are written but before that notice is handled.
  if (m_writesUnderWay == 0) return true;
  ShowMessage(STORE_BUSY_TEXT);
  return false;
}

JobListRecord* CCore::SaveNewJob(JobSettingsList& settings, const FileItemList& items, const DateTimeStamp& nextRun) {
  if (!MayWrite()) return nullptr;
  // The `::` picks the store's function instead of this method. Passing `this` lets the store
  // report the change through the private observer methods, which hand it on to the registered
  // observers.
  return ::SaveNewJob(DatabaseLock(), m_options, m_jobs, settings, items, nextRun, this);
}

SaveJobResult CCore::SaveExistingJob(uint32_t nJobId, const JobSettingsList& settings, const FileItemList& items,
                                     const DateTimeStamp& nextRun) {
  JobListRecord* entry = FindJob(nJobId);
  if (!entry) return SaveJobResult::Failed;
  if (!MayWrite()) return SaveJobResult::Refused;
  return ::SaveExistingJob(DatabaseLock(), *entry, settings, items, nextRun, this);
}

JobListRecord* CCore::CopyJob(uint32_t nJobId) {
  JobListRecord* source = FindJob(nJobId);
  if (!source || !MayWrite()) return nullptr;
  return ::CopyJob(DatabaseLock(), m_options, m_jobs, *source, this);
}

DeleteJobResult CCore::DeleteJob(uint32_t nJobId) {
  if (!FindJob(nJobId)) return DeleteJobResult::NotFound;
  if (!MayWrite()) return DeleteJobResult::Refused;
  return ::DeleteJob(DatabaseLock(), m_jobs, nJobId, this);
}

bool CCore::SaveOptions() { return MayWrite() && ::SaveOptions(m_options); }

bool CCore::StoreRunTimes(const std::vector<uint32_t>& ran) {
  return MayWrite() && ::StoreRunTimes(DatabaseLock(), m_jobs, ran);
}

void CCore::Later(std::function<void()> done) { m_notices.PostTask(std::move(done)); }

void CCore::OffThread(bool writes, std::function<void()> work, std::function<void()> finish) {
  // Counted before the task is posted, so that a plain writing call made right after this one is
  // already refused.
  if (writes) ++m_writesUnderWay;
  auto task = [this, writes, work = std::move(work), finish = std::move(finish)] {
    work();
    Later([this, writes, finish] {
      // Lowered before `finish` runs, so that a `done` callback may itself make a plain writing
      // call, provided no other write is under way.
      if (writes) --m_writesUnderWay;
      finish();
    });
  };
  // Without a store thread the work is done here; it still ends through the notices.
  if (!m_store.Post(task)) task();
}

OptionsList CCore::CopyOfOptions() const {
  OptionsList copy;
  std::lock_guard<std::mutex> lock(OptionsLock());
  // The records are copied, not the pointers, so that the files can be written without holding the
  // lock and while the owner edits the preferences.
  for (const auto& record : m_options) copy.push_back(std::make_unique<OptionsRecord>(*record));
  return copy;
}

void CCore::TakeNextJobId(const OptionsList& copy) {
  std::lock_guard<std::mutex> lock(OptionsLock());
  // Only this field goes back. Copying the whole record would undo preferences changed since the
  // copy was taken.
  m_options.front()->nNextJobId = copy.front()->nNextJobId;
}

JobListRecord* CCore::Append(std::unique_ptr<JobListRecord> entry) {
  // The address is taken before the move empties `entry`; the record stays where it is when the
  // vector grows.
  JobListRecord* added = entry.get();
  m_jobs.push_back(std::move(entry));
  JobAdded(*added);
  return added;
}

void CCore::SaveNewJobAsync(JobSettingsList settings, FileItemList items, DateTimeStamp nextRun,
                            std::function<void(JobListRecord* added)> done) {
  struct State {
    JobSettingsList settings;
    FileItemList items;
    DateTimeStamp nextRun;
    std::unique_ptr<JobListRecord> entry;
  };
  auto state = std::make_shared<State>(State{std::move(settings), std::move(items), nextRun, nullptr});
  OffThread(
      true,
      [this, state] {
        // Copied when the work runs, not when the call is made. With next id 7 and two new jobs
        // waiting, the first moves the core's number to 8 and the second starts from 8; copies
        // made at the calls would both start from 7.
        OptionsList options = CopyOfOptions();
        if (options.empty()) return;
        state->entry = WriteNewJob(DatabaseLock(), options, state->settings, state->items, state->nextRun);
        if (state->entry) TakeNextJobId(options);
      },
      [this, state, done = std::move(done)] {
        // The entry joins the list only here, on the owner's thread and after its files are
        // written. If the writing failed there is no entry, and `done` gets null.
        JobListRecord* added = state->entry ? Append(std::move(state->entry)) : nullptr;
        if (done) done(added);
      });
}

void CCore::SaveExistingJobAsync(uint32_t nJobId, JobSettingsList settings, FileItemList items, DateTimeStamp nextRun,
                                 std::function<void(SaveJobResult result)> done) {
  JobListRecord* entry = FindJob(nJobId);
  const SaveJobResult updated = entry ? UpdateJobEntry(*entry, settings, nextRun) : SaveJobResult::Failed;
  if (updated != SaveJobResult::Saved) {
    // Put off through the notices, so that `done` does not run before this call has returned.
    Later([done = std::move(done), updated] {
      if (done) done(updated);
    });
    return;
  }
  JobChanged(*entry);
  struct State {
    JobListRecord saved;
    JobSettingsList settings;
    FileItemList items;
    bool written = false;
  };
  // The store thread gets its own copy of the entry, since the owner may change or delete the live
  // one before the files are written.
  auto state = std::make_shared<State>(State{SnapshotEntry(*entry), std::move(settings), std::move(items), false});
  // A count and not a flag, as saves of one job can overlap: two calls make it 2, the first end
  // leaves 1 and the job is still held back, the second makes it 0. The element must then be
  // erased, because the queue guard tests whether the id is present, not its value.
  ++m_savesUnderWay[nJobId];
  OffThread(
      true, [this, state] { state->written = WriteExistingJob(DatabaseLock(), state->saved, state->settings, state->items); },
      [this, state, nJobId, done = std::move(done)] {
        if (--m_savesUnderWay[nJobId] == 0) m_savesUnderWay.erase(nJobId);
        if (done) done(state->written ? SaveJobResult::Saved : SaveJobResult::Failed);
      });
}

void CCore::CopyJobAsync(uint32_t nJobId, std::function<void(JobListRecord* added)> done) {
  JobListRecord* source = FindJob(nJobId);
  if (!source) {
    Later([done = std::move(done)] {
      if (done) done(nullptr);
    });
    return;
  }
  struct State {
    JobListRecord source;
    std::unique_ptr<JobListRecord> entry;
  };
  // Taken now, because the source may be changed or deleted before the store thread reaches this
  // copy.
  auto state = std::make_shared<State>(State{SnapshotEntry(*source), nullptr});
  OffThread(
      true,
      [this, state] {
        OptionsList options = CopyOfOptions();
        if (options.empty()) return;
        state->entry = WriteJobCopy(DatabaseLock(), options, state->source);
        if (state->entry) TakeNextJobId(options);
      },
      [this, state, done = std::move(done)] {
        JobListRecord* added = state->entry ? Append(std::move(state->entry)) : nullptr;
        if (done) done(added);
      });
}

void CCore::DeleteJobAsync(uint32_t nJobId, std::function<void(DeleteJobResult result)> done) {
  // The job leaves the list, and the observers hear of it, before its files are deleted. From here
  // on only the id is used, as the entry may be gone.
  const DeleteJobResult result = TakeOutJob(m_jobs, nJobId, this);
  if (result != DeleteJobResult::Deleted) {
    Later([done = std::move(done), result] {
      if (done) done(result);
    });
    return;
  }
  OffThread(
      true, [this, nJobId] { DeleteJobFiles(DatabaseLock(), nJobId); },
      [done = std::move(done)] {
        if (done) done(DeleteJobResult::Deleted);
      });
}

void CCore::SaveOptionsAsync(std::function<void(bool saved)> done) {
  auto saved = std::make_shared<bool>(false);
  // The options are copied when the work runs, so changes made between the call and that moment
  // are saved too.
  OffThread(
      true, [this, saved] { *saved = ::SaveOptions(CopyOfOptions()); },
      [saved, done = std::move(done)] {
        if (done) done(*saved);
      });
}

void CCore::StoreRunTimesAsync(std::vector<uint32_t> ran, std::function<void(bool stored)> done) {
  // The times as they are now, so that the store thread reads no entry of the job list.
  auto jobs = std::make_shared<JobList>();
  // Ids that are no longer in the job list are skipped.
  for (uint32_t nJobId : ran)
    if (const JobListRecord* entry = FindJob(nJobId)) jobs->push_back(std::make_unique<JobListRecord>(SnapshotEntry(*entry)));
  auto stored = std::make_shared<bool>(false);
  OffThread(
      true, [this, jobs, ran = std::move(ran), stored] { *stored = ::StoreRunTimes(DatabaseLock(), *jobs, ran); },
      [stored, done = std::move(done)] {
        if (done) done(*stored);
      });
}

void CCore::LoadJobAsync(uint32_t nJobId,
                         std::function<void(bool loaded, JobSettingsList settings, FileItemList items)> done) {
  struct State {
    JobNameAndType job;
    JobSettingsList settings;
    FileItemList items;
    bool loaded = false;
  };
  auto state = std::make_shared<State>();
  if (const JobListRecord* entry = FindJob(nJobId)) {
    state->job = GetNameAndType(*entry);
    OffThread(
        false,
        [state, nJobId] {
          // A file that reads well but holds no record counts as not loaded, since front() below
          // needs one.
          state->loaded = LoadJobSettings(state->settings, nJobId) && !state->settings.empty();
          if (state->loaded) {
            JobSettingsRecord& record = *state->settings.front();
            // The job list's name and type replace those in the settings file, so the property
            // sheet shows what the list shows.
            SetFieldText(record.szName, state->job.name);
            record.nJobType = state->job.nJobType;
          }
          LoadFileItems(state->items, nJobId);
        },
        [state, done = std::move(done)] {
          if (done) done(state->loaded, std::move(state->settings), std::move(state->items));
        });
    return;
  }
  Later([state, done = std::move(done)] {
    if (done) done(false, {}, {});
  });
}
