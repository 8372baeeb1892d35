// The operations on the job database as a whole: load at start-up, save a new or an existing job,
// copy and delete a job, store the times of runs, and make a fresh database. All of them run on
// the main thread, which owns the options list and the job list; workers only point at entries.
// Failures are shown through the message reporter, as in store/record_file.h. An operation that
// changes the job list tells the observer it is given (store/job_list_observer.h).
//
// Each operation that writes files comes in two halves as well: the change of the job list in
// memory (on the owner's thread) and the writing of the files, which may block on the disk or the
// credential store and so may run on another thread. The writing halves touch no list but the
// ones they are given.
//
// The job list file is written only through UpdateJobListFile, by the holder of the database's
// lock: each writer reads the file as it is, changes what it owns and writes it back, so that what
// another writer stored meanwhile is never lost.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/database_lock.h"
#include "store/job_list_observer.h"
#include "store/job_records.h"

// Loads the options and the job list (every nRunState set to 0). False when the options could not
// be read or hold no record: the program must not start then. A job list that cannot be read was
// reported and leaves `jobs` as it was (empty at start-up).
bool LoadDatabase(OptionsList& options, JobList& jobs);

// The one write path of the job list file. Reads the file as it lies on the disk now (a missing
// file reads as an empty list), lets `change` change that list and, when `change` returns true,
// writes it back whole (atomically). `lock` must hold the lock of the database in whose Data folder
// the file lies; no other writer can then come between the read and the write. False, with the
// reason shown, when the lock is not held or the file cannot be read or written; `change` is not
// called when the file cannot be read.
bool UpdateJobListFile(const CDatabaseLock& lock, const std::function<bool(JobList& onDisk)>& change);

// The end of runs: stores dtLastRun and dtNextRun of the entries of `jobs` whose ids are in `ran`
// (read under RunStateLock) into the entries of the same ids in the job list file. Everything else
// comes from the disk: the other fields of those entries, and every other entry, so that a job
// added meanwhile stays and a job deleted meanwhile stays deleted. Writes nothing when none of the
// jobs is in the file.
bool StoreRunTimes(const CDatabaseLock& lock, const JobList& jobs, const std::vector<uint32_t>& ran);

// Saves a job made by "New Job": hands out its id (NewJobId), sets it in the settings record
// (the first of `settings`), appends the new entry to `jobs` (nRecordMark 1, dtLastRun no date,
// dtNextRun = `nextRun`, name and type from the settings) and writes the job list, the settings and
// the items. Returns the entry, or nullptr when no id could be handed out or `settings` is empty
// (nothing changed then). Write failures after that were reported; the entry stays in the list.
// The job list file gets the new entry added to what it holds (UpdateJobListFile, under `lock`),
// as the other operations below change only their own job's entry in it.
JobListRecord* SaveNewJob(const CDatabaseLock& lock, OptionsList& options, JobList& jobs, JobSettingsList& settings,
                          const FileItemList& items, const DateTimeStamp& nextRun,
                          JobListObserver* observer = nullptr);
// The writing half: hands out the id, writes the files and returns the entry, which is in no list
// yet (nullptr: nothing written).
std::unique_ptr<JobListRecord> WriteNewJob(const CDatabaseLock& lock, OptionsList& options,
                                           JobSettingsList& settings, const FileItemList& items,
                                           const DateTimeStamp& nextRun);

// A new job under the id it is given (a job imported with its id kept): as SaveNewJob, but
// nNextJobId of the options is first moved past `nJobId` (and saved) when it is not already, so
// that no later new job is handed that id. nullptr, with nothing changed, when `nJobId` is 0 or
// names a job of `jobs` or the files of one (JobFileName), or the options could not be saved.
JobListRecord* SaveNewJobWithId(const CDatabaseLock& lock, OptionsList& options, JobList& jobs,
                                JobSettingsList& settings, const FileItemList& items, const DateTimeStamp& nextRun,
                                uint32_t nJobId, JobListObserver* observer = nullptr);
// The writing half of both: the files of job `nJobId` (the id set in the settings record) and its
// entry, in no list yet.
std::unique_ptr<JobListRecord> WriteJobFiles(const CDatabaseLock& lock, uint32_t nJobId, JobSettingsList& settings,
                                             const FileItemList& items, const DateTimeStamp& nextRun);

enum class SaveJobResult {
  Saved,
  Failed,   // `settings` was empty, or a file could not be written (reported)
  Refused,  // the job is queued or running: nothing changed, the user was told
};
// Saves a changed job: its entry takes szName, nJobType and nLastPage from the settings record and
// dtNextRun = `nextRun` (dtLastRun is kept); then the job list, settings and items are written.
// In the file the entry of that id is replaced by this one; an entry missing there (deleted by
// another writer meanwhile) is added, since the job's settings and items are written again.
// A job whose nRunState is not 0 is refused with the message
// "The job <name> is queued or running and was not saved. Stop it and try again."
// because its work item reads its settings and items.
SaveJobResult SaveExistingJob(const CDatabaseLock& lock, JobListRecord& entry, const JobSettingsList& settings,
                              const FileItemList& items, const DateTimeStamp& nextRun,
                              JobListObserver* observer = nullptr);
// The memory half: the refusal and the entry's new fields, in one step under RunStateLock.
SaveJobResult UpdateJobEntry(JobListRecord& entry, const JobSettingsList& settings, const DateTimeStamp& nextRun);
// The writing half, for the entry as UpdateJobEntry left it (`saved`, a copy).
bool WriteExistingJob(const CDatabaseLock& lock, const JobListRecord& saved, const JobSettingsList& settings,
                      const FileItemList& items);

// "Duplicate": a new job with the source's settings under the name "Copy of " + its name (cut to
// 59 bytes on a character boundary), dtLastRun and dtNextRun of the source, a copy of its item
// file and extra settings file (each none when the source has none) and its password under the new job's key. Returns the new
// entry, appended to `jobs`; nullptr when the source's settings could not be read or no id could
// be handed out (nothing changed then).
JobListRecord* CopyJob(const CDatabaseLock& lock, OptionsList& options, JobList& jobs, const JobListRecord& source,
                       JobListObserver* observer = nullptr);
// The writing half: the new job's files, and its entry, in no list yet (nullptr: nothing written).
std::unique_ptr<JobListRecord> WriteJobCopy(const CDatabaseLock& lock, OptionsList& options,
                                            const JobListRecord& source);

enum class DeleteJobResult {
  Deleted,
  NotFound,  // no entry with that id
  Refused,   // the job is queued or running: its entry stays, the user was told
};
// "Delete": takes the entry out of the list, writes the job list, deletes the job's ".dbj",
// ".dbf", ".dbx" and log files (missing files are not an error) and removes its stored password. A job
// whose nRunState is not 0 is refused with the message
// "The job <name> is queued or running and was not deleted. Stop it and try again."
// because a work item still points at its entry.
DeleteJobResult DeleteJob(const CDatabaseLock& lock, JobList& jobs, uint32_t nJobId,
                          JobListObserver* observer = nullptr);
// The memory half: the refusal, and the entry taken out of `jobs` and freed.
DeleteJobResult TakeOutJob(JobList& jobs, uint32_t nJobId, JobListObserver* observer = nullptr);
// The writing half: the job list file without the job, its files and its stored password gone.
void DeleteJobFiles(const CDatabaseLock& lock, uint32_t nJobId);

// A fresh options record: nNextJobId 1, log level Detailed with retention on and 10 logs kept,
// SMTP port 25, login type None; every other byte zero.
std::unique_ptr<OptionsRecord> NewFreshOptions();

// Makes `programFolder`/Data/ with a fresh "00000000.dbo" and an empty "00000000.dbp", and an empty
// `programFolder`/Logs/, creating the folders as needed. Never overwrites an existing file: what
// is already there stays. False (with `error` saying what failed) when a folder or file could not
// be made. Quiet: shows nothing, touches no credential store. Takes no lock: a caller that may
// meet a running instance makes the Data folder, takes its lock and calls this then.
bool CreateFreshDatabase(const std::string& programFolder, std::string& error);
