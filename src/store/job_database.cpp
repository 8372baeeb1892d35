/*
 * Keeps the job list in memory and the database files in step when a job is made, saved, copied or
 * deleted, and writes the first files of a fresh database. Creating and copying write the files
 * first and append the entry to the list afterwards. Saving and deleting change memory first,
 * since a queued or running job has to be refused before a file is touched. Changes to an existing
 * job list file go through UpdateJobListFile, which needs the held database lock. RunStateLock
 * guards the entry fields shared with workers, and OptionsLock guards the next-id counter.
 */
#include "store/job_database.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs/atomic_file.h"
#include "platform/credentials/credential_store.h"
#include "platform/fs/file_utilities.h"
#include "platform/fs/program_folders.h"
#include "platform/services/platform_services.h"
#include "store/job_extras.h"
#include "store/message_reporter.h"
#include "store/options_lock.h"
#include "store/record_file.h"
#include "store/run_state.h"

namespace {

// The entry of a job that is being created (new job or copy), as every new entry starts.
std::unique_ptr<JobListRecord> NewEntry(uint32_t nJobId, const JobSettingsRecord& settings) {
  // The record starts zeroed, so a field not set below, dtNextRun among them, stays zero until the
  // caller fills it in.
  auto entry = NewZeroRecord<JobListRecord>();
  entry->nRecordMark = 1;
  entry->nJobId = nJobId;
  entry->nJobType = settings.nJobType;
  entry->nRunState = RUNSTATE_IDLE;
  entry->dtLastRun = DateTimeStamp::NoDate();
  SetFieldText(entry->szName, FieldText(settings.szName));
  return entry;
}

std::string JobLogPath(uint32_t nJobId) { return GetLogsFolder() + JobFileName(nJobId, ".log"); }

// Deletes a file of a deleted job; a missing file is not an error and nothing is reported.
void DeleteJobFile(const std::string& path) {
  FileSystem& fs = DefaultServices().Files();
  // The existence test comes first so that a job without, say, a log file costs no failing delete.
  if (PathExists(path, fs)) DeleteFileForced(path, fs);
}

// Makes `folder` unless it is already one.
bool EnsureFolder(const std::string& folder, std::string& error) {
  FileSystem& fs = DefaultServices().Files();
  if (IsFolder(folder, fs)) return true;
  // The result of the creation is not looked at; the second IsFolder test decides. A folder that
  // someone else made in the meantime therefore counts as success too.
  CreateFolderPath(folder, fs);
  if (IsFolder(folder, fs)) return true;
  error = "Cannot create the folder " + folder;
  return false;
}

// Writes `bytes` to `path` unless a file of that name exists.
bool EnsureFile(const std::string& path, std::string_view bytes, std::string& error) {
  int err = 0;
  AtomicWriteStep step;
  // EEXIST is success here: the file that is already there keeps its contents, which lets
  // CreateFreshDatabase run over a partly made database.
  if (WriteNewFileAtomically(path, bytes, err, step) || err == EEXIST) return true;
  char buffer[256];
  // The returned pointer is what gets appended, because the GNU form of strerror_r may return a
  // fixed text and leave the buffer unused.
  error = "Cannot create " + path + ": " + strerror_r(err, buffer, sizeof buffer);
  return false;
}

// Adds a copy of `entry` to the job list file.
bool AddEntryToFile(const CDatabaseLock& lock, const JobListRecord& entry) {
  // The snapshot is taken before the file is read, so the lambda works on a private copy and not
  // on an entry that others may share.
  const JobListRecord copy = SnapshotEntry(entry);
  return UpdateJobListFile(lock, [&](JobList& onDisk) {
    // The list read from disk owns its records, so it needs a record of its own; the caller keeps
    // `entry`.
    auto added = NewZeroRecord<JobListRecord>();
    *added = copy;
    onDisk.push_back(std::move(added));
    // Always true: the list has grown, so it must be written back.
    return true;
  });
}

// Appends `entry` to the job list and tells the observer.
JobListRecord* AppendEntry(JobList& jobs, std::unique_ptr<JobListRecord> entry, JobListObserver* observer) {
  // The plain pointer is taken before the move empties `entry`. It stays good while the list
  // grows, because the list holds owning pointers and the record itself does not move. It ends
  // when the entry is erased, as in TakeOutJob.
  JobListRecord* added = entry.get();
  jobs.push_back(std::move(entry));
  if (observer) observer->JobAdded(*added);
  return added;
}

}  // namespace

bool UpdateJobListFile(const CDatabaseLock& lock, const std::function<bool(JobList& onDisk)>& change) {
  const std::string path = lock.DataFolder() + JOB_LIST_FILE_NAME;
  // Tested before the read: without the lock another writer could store its list between our read
  // and our write, and our write would then wipe out its change.
  if (!lock.Held()) {
    ShowMessage("The job list was not saved: its Data folder is not locked - " + path);
    return false;
  }
  // Starts empty, and stays so when the file is missing; the first job is then added to an empty
  // list. An existing file that fails to read must stop the update, or the write below would
  // replace all its jobs with just this change.
  JobList onDisk;
  // A file that cannot be read: the store has said why.
  if (PathExists(path, DefaultServices().Files()) && !ReadRecordFile(path, onDisk)) return false;
  // A `change` that returns false has found nothing to store; that is success without a write, not
  // a failure.
  if (!change(onDisk)) return true;
  return WriteRecordFile(path, onDisk);
}

bool StoreRunTimes(const CDatabaseLock& lock, const JobList& jobs, const std::vector<uint32_t>& ran) {
  struct RunTimes {
    DateTimeStamp dtLastRun;
    DateTimeStamp dtNextRun;
  };
  // A set, so an id listed twice in `ran` does no harm and each lookup stays cheap.
  const std::unordered_set<uint32_t> wanted(ran.begin(), ran.end());
  std::unordered_map<uint32_t, RunTimes> times;
  for (const auto& entry : jobs) {
    // Both times are copied out before the file is touched. The getters are used because workers
    // may be setting these fields. An id in `ran` whose job has left the list gets no times and is
    // passed over.
    if (wanted.count(entry->nJobId)) times[entry->nJobId] = RunTimes{GetLastRun(*entry), GetNextRun(*entry)};
  }
  // Nothing to store is success, even when the lock is not held.
  if (times.empty()) return true;
  return UpdateJobListFile(lock, [&](JobList& onDisk) {
    bool changed = false;
    for (auto& entry : onDisk) {
      auto it = times.find(entry->nJobId);
      // Entries of other jobs keep what the disk holds. With `ran` = {3, 5} and job 5 deleted from
      // the file meanwhile, just entry 3 is changed and 5 is not brought back.
      if (it == times.end()) continue;
      entry->dtLastRun = it->second.dtLastRun;  // not shared: read from the file just now
      entry->dtNextRun = it->second.dtNextRun;
      changed = true;
    }
    // False when no id matched, which makes UpdateJobListFile skip the write.
    return changed;
  });
}

bool LoadDatabase(OptionsList& options, JobList& jobs) {
  // An options list that loads but is empty also stops the start: later code takes the first
  // record as the one that holds the next id.
  if (!LoadOptions(options) || options.empty()) return false;
  LoadJobList(jobs);
  return true;
}

std::unique_ptr<JobListRecord> WriteNewJob(const CDatabaseLock& lock, OptionsList& options,
                                           JobSettingsList& settings, const FileItemList& items,
                                           const DateTimeStamp& nextRun) {
  // Tested before NewJobId, so a call without settings uses up no id.
  if (settings.empty()) return nullptr;
  const uint32_t nJobId = NewJobId(options);
  if (nJobId == 0) return nullptr;
  return WriteJobFiles(lock, nJobId, settings, items, nextRun);
}

JobListRecord* SaveNewJobWithId(const CDatabaseLock& lock, OptionsList& options, JobList& jobs,
                                JobSettingsList& settings, const FileItemList& items, const DateTimeStamp& nextRun,
                                uint32_t nJobId, JobListObserver* observer) {
  // `options` must hold a record because its front is used below, and `settings` because
  // WriteJobFiles takes its front unchecked.
  if (settings.empty() || options.empty() || nJobId == 0) return nullptr;
  // Files are named by the last eight digits: an id that shares its files with a job is taken too.
  const std::string fileName = JobFileName(nJobId, ".dbj");
  for (const auto& entry : jobs)
    if (entry->nJobId == nJobId || JobFileName(entry->nJobId, ".dbj") == fileName) return nullptr;
  OptionsRecord& record = *options.front();
  const uint32_t previous = record.nNextJobId;
  // With a counter of 5 and an id of 7 the counter becomes 8; with an id of 3 it is already past
  // and the options are not saved.
  if (previous <= nJobId) {
    // Past the id first, so that no later new job can be handed it.
    const auto setNext = [&](uint32_t next) {
      std::lock_guard<std::mutex> guard(OptionsLock());
      record.nNextJobId = next;
    };
    // The highest id has no successor: adding 1 would wrap the counter to 0. Returning here leaves
    // everything unchanged.
    if (nJobId == UINT32_MAX) return nullptr;
    setNext(nJobId + 1);
    // The counter reaches the disk before the job's files do. If that save fails, the old value is
    // put back and no job is written, so memory and file still agree. The lock is taken inside
    // setNext for each change and is not held during the save.
    if (!SaveOptions(options)) {
      setNext(previous);
      return nullptr;
    }
  }
  auto entry = WriteJobFiles(lock, nJobId, settings, items, nextRun);
  return AppendEntry(jobs, std::move(entry), observer);
}

std::unique_ptr<JobListRecord> WriteJobFiles(const CDatabaseLock& lock, uint32_t nJobId, JobSettingsList& settings,
                                             const FileItemList& items, const DateTimeStamp& nextRun) {
  // `settings` must not be empty; both callers test this before they call.
  JobSettingsRecord& record = *settings.front();
  // Set before NewEntry and the saves, so that the settings file carries the id it is stored
  // under.
  record.nJobId = nJobId;
  auto entry = NewEntry(nJobId, record);
  entry->dtNextRun = nextRun;  // not yet shared with any worker
  // The entry is returned whether or not these three writes succeed, so the caller still gets a
  // job to append.
  AddEntryToFile(lock, *entry);
  SaveJobSettings(settings, nJobId);
  SaveFileItems(items, nJobId);
  return entry;
}

JobListRecord* SaveNewJob(const CDatabaseLock& lock, OptionsList& options, JobList& jobs, JobSettingsList& settings,
                          const FileItemList& items, const DateTimeStamp& nextRun, JobListObserver* observer) {
  auto entry = WriteNewJob(lock, options, settings, items, nextRun);
  // The entry is appended once its files have been written, so the observer hears of the job after
  // that work is done.
  return entry ? AppendEntry(jobs, std::move(entry), observer) : nullptr;
}

SaveJobResult UpdateJobEntry(JobListRecord& entry, const JobSettingsList& settings, const DateTimeStamp& nextRun) {
  // Tested first because the record is read from the front; the entry is unchanged on this path.
  if (settings.empty()) return SaveJobResult::Failed;
  const JobSettingsRecord& record = *settings.front();
  {
    // Under the lock, so that no work item is made for the job between the test and the change,
    // and a worker copies the name and type whole.
    std::lock_guard<std::mutex> guard(RunStateLock());
    if (entry.nRunState == RUNSTATE_IDLE) {
      SetFieldText(entry.szName, FieldText(record.szName));
      entry.nJobType = record.nJobType;
      entry.nLastPage = record.nLastPage;
      entry.dtNextRun = nextRun;
      return SaveJobResult::Saved;
    }
  }
  // Reached when the job was not idle. The guard's block has ended, so workers are not held up by
  // RunStateLock while the message is shown.
  ShowMessage("The job " + std::string(FieldText(entry.szName)) +
              " is queued or running and was not saved. Stop it and try again.");
  return SaveJobResult::Refused;
}

bool WriteExistingJob(const CDatabaseLock& lock, const JobListRecord& saved, const JobSettingsList& settings,
                      const FileItemList& items) {
  bool ok = UpdateJobListFile(lock, [&](JobList& onDisk) {
    for (auto& stored : onDisk) {
      // The whole stored record is replaced, not single fields, so `saved` must be a complete copy
      // of the entry.
      if (stored->nJobId != saved.nJobId) continue;
      *stored = saved;
      return true;
    }
    // No entry of that id was found on disk, so one is added at the end.
    auto added = NewZeroRecord<JobListRecord>();
    *added = saved;
    onDisk.push_back(std::move(added));
    return true;
  });
  // The save stands to the left of `&& ok` so that it runs even after an earlier failure. Written
  // the other way round, a failed job list write would skip the settings and items.
  ok = SaveJobSettings(settings, saved.nJobId) && ok;
  ok = SaveFileItems(items, saved.nJobId) && ok;
  return ok;
}

SaveJobResult SaveExistingJob(const CDatabaseLock& lock, JobListRecord& entry, const JobSettingsList& settings,
                              const FileItemList& items, const DateTimeStamp& nextRun, JobListObserver* observer) {
  const SaveJobResult updated = UpdateJobEntry(entry, settings, nextRun);
  if (updated != SaveJobResult::Saved) return updated;
  // From here on the entry is changed and the observer told. If a file then fails, the result is
  // Failed, but the new values stay in memory.
  if (observer) observer->JobChanged(entry);
  return WriteExistingJob(lock, SnapshotEntry(entry), settings, items) ? SaveJobResult::Saved : SaveJobResult::Failed;
}

std::unique_ptr<JobListRecord> WriteJobCopy(const CDatabaseLock& lock, OptionsList& options,
                                            const JobListRecord& source) {
  JobSettingsList settings;
  // The settings are read before an id is asked for, so an unreadable source uses up no id.
  if (!LoadJobSettings(settings, source) || settings.empty()) return nullptr;
  const uint32_t nJobId = NewJobId(options);
  if (nJobId == 0) return nullptr;
  JobSettingsRecord& record = *settings.front();
  record.nJobId = nJobId;
  // Renamed before NewEntry, which takes the entry's name from this record; the list and the
  // settings file thus show the same name.
  SetFieldText(record.szName, "Copy of " + std::string(FieldText(record.szName)));
  auto entry = NewEntry(nJobId, record);
  // Replaces the "no date" that NewEntry put in: a copy carries on with the source's run times.
  entry->dtLastRun = GetLastRun(source);
  entry->dtNextRun = GetNextRun(source);
  AddEntryToFile(lock, *entry);
  // The password read with the source's settings is stored under the new job's key here.
  SaveJobSettings(settings, nJobId);
  const std::string sourceItems = JobDataFilePath(source.nJobId, ".dbf");
  const std::string copyItems = JobDataFilePath(nJobId, ".dbf");
  FileSystem& fs = DefaultServices().Files();
  // A source without an item file is not a failure. A failed copy is reported, but the new job is
  // still returned.
  if (PathExists(sourceItems, fs) && !CopyFileForced(sourceItems, copyItems, false, fs))
    ShowMessage("Problem Opening Database - " + copyItems);
  // The extra settings, byte for byte (also keys this program does not know).
  const std::string sourceExtras = JobDataFilePath(source.nJobId, JOB_EXTRAS_EXTENSION);
  const std::string copyExtras = JobDataFilePath(nJobId, JOB_EXTRAS_EXTENSION);
  if (PathExists(sourceExtras, fs) && !CopyFileForced(sourceExtras, copyExtras, false, fs))
    ShowMessage("Problem Opening Database - " + copyExtras);
  return entry;
}

JobListRecord* CopyJob(const CDatabaseLock& lock, OptionsList& options, JobList& jobs, const JobListRecord& source,
                       JobListObserver* observer) {
  auto entry = WriteJobCopy(lock, options, source);
  return entry ? AppendEntry(jobs, std::move(entry), observer) : nullptr;
}

DeleteJobResult TakeOutJob(JobList& jobs, uint32_t nJobId, JobListObserver* observer) {
  auto it = std::find_if(jobs.begin(), jobs.end(), [&](const auto& entry) { return entry->nJobId == nJobId; });
  if (it == jobs.end()) return DeleteJobResult::NotFound;
  if (GetRunState(**it) != RUNSTATE_IDLE) {
    ShowMessage("The job " + std::string(FieldText((*it)->szName)) +
                " is queued or running and was not deleted. Stop it and try again.");
    return DeleteJobResult::Refused;
  }
  // This frees the record, so pointers and references to it end here. `nJobId` was passed by value
  // and can still be handed to the observer.
  jobs.erase(it);
  if (observer) observer->JobRemoved(nJobId);
  return DeleteJobResult::Deleted;
}

void DeleteJobFiles(const CDatabaseLock& lock, uint32_t nJobId) {
  UpdateJobListFile(lock, [&](JobList& onDisk) {
    // The count of erased entries decides the write: a job already gone from the file leaves the
    // file as it is.
    return std::erase_if(onDisk, [&](const auto& stored) { return stored->nJobId == nJobId; }) > 0;
  });
  DeleteJobFile(JobDataFilePath(nJobId, ".dbj"));
  DeleteJobFile(JobDataFilePath(nJobId, ".dbf"));
  DeleteJobFile(JobDataFilePath(nJobId, JOB_EXTRAS_EXTENSION));
  DeleteJobFile(JobLogPath(nJobId));
  std::string reason;
  const CredentialKey key{CredentialKind::ZipPassword, nJobId, DatabaseOfFile(JobDataFilePath(nJobId, ".dbj"))};
  DefaultServices().Credentials().Remove(key, reason);
}

DeleteJobResult DeleteJob(const CDatabaseLock& lock, JobList& jobs, uint32_t nJobId, JobListObserver* observer) {
  const DeleteJobResult result = TakeOutJob(jobs, nJobId, observer);
  // Files go just when the entry was really taken out; a refused job keeps everything its work
  // item reads.
  if (result == DeleteJobResult::Deleted) DeleteJobFiles(lock, nJobId);
  return result;
}

std::unique_ptr<OptionsRecord> NewFreshOptions() {
  auto options = NewZeroRecord<OptionsRecord>();
  options->nNextJobId = 1;
  options->dwLogFlags = LOG_DETAILED | LOG_RETENTION;
  options->nLogsToKeep = 10;
  options->nSmtpPort = 25;
  options->dwMailFlags = MAIL_LOGIN_NONE;
  return options;
}

bool CreateFreshDatabase(const std::string& programFolder, std::string& error) {
  const std::string data = programFolder + "/Data";
  const std::string logs = programFolder + "/Logs";
  // Both folders must exist before a file is written; the first failure ends the work with its own
  // text in `error`.
  if (!EnsureFolder(data, error) || !EnsureFolder(logs, error)) return false;
  // Written directly: a fresh options record holds no password, so no credential store is needed.
  auto options = NewFreshOptions();
  // A view of the record's raw bytes, not a copy: `options` has to live until the file is written.
  std::string_view optionsBytes(reinterpret_cast<const char*>(options.get()), sizeof(OptionsRecord));
  return EnsureFile(data + "/" + OPTIONS_FILE_NAME, optionsBytes, error) &&
         EnsureFile(data + "/" + JOB_LIST_FILE_NAME, "", error);
}
