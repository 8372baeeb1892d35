// The job database on disk: files of fixed-size records in the data folder, each read whole into
// a list and written whole from one (atomically: a reader sees the old or the new file, never a
// half-written one).
//
// Failures are shown through the current MessageReporter (store/message_reporter.h):
//   - a file that cannot be opened or created: "Problem Opening Database - " + its full path;
//   - a read or write error once it is open: the system's text for the error.
// In both cases the list is left unchanged (read) or the old file stays (write) and the call
// returns false.
//
// Passwords: the options record's szMailPassword and a settings record's szPassword are written
// as zero bytes and kept in the credential store (platform/credentials/credential_store.h); reading fills an
// empty field from it. Only the first record of a file is used, so only its password has an
// entry; the password fields of further records are written as zero bytes too. Reading or writing an options or settings file may therefore block on the
// store: not from a place that must not wait. Job list and file item files never touch it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/job_records.h"

inline constexpr const char OPTIONS_FILE_NAME[] = "00000000.dbo";
inline constexpr const char JOB_LIST_FILE_NAME[] = "00000000.dbp";

// A job's file name: "0000000000%u%s" with the id and the extension (with its dot), keeping the
// rightmost 12 characters. Job 7 gives "00000007.dbj"; job 123456789 gives "23456789.dbj", the
// same as job 23456789 (names are unique only for ids up to 99999999).
std::string JobFileName(uint32_t nJobId, std::string_view extension);
// The database a file belongs to, as it keys the file's passwords in the credential store: the
// file's folder, with links resolved when it exists.
std::string DatabaseOfFile(const std::string& path);
// GetDataFolder() + the file's name.
std::string OptionsFilePath();
std::string JobListFilePath();
std::string JobDataFilePath(uint32_t nJobId, std::string_view extension);

// Whole-file access. Read: the list is emptied and filled with every record in file order; a last
// piece shorter than a record becomes a record whose missing bytes are zero; the old records are
// freed, so a job list is read only while no work item points at its entries. Write: every record
// in list order, each with all its bytes.
bool ReadRecordFile(const std::string& path, OptionsList& list);
bool ReadRecordFile(const std::string& path, JobList& list);
// `nJobId` keys the ZIP passwords in the credential store.
bool ReadRecordFile(const std::string& path, JobSettingsList& list, uint32_t nJobId);
// File items: an item whose path does not fit one record's 263 usable bytes lies in consecutive
// records, all but the last flagged ITEM_CONTINUED; the list gets one FileItem per item, with the
// whole path. A chain cut short by the end of the file gives the item with what was there.
bool ReadRecordFile(const std::string& path, FileItemList& list);

bool WriteRecordFile(const std::string& path, const OptionsList& list);
// Each entry is taken whole under RunStateLock, so workers may run while the list is written.
bool WriteRecordFile(const std::string& path, const JobList& list);
bool WriteRecordFile(const std::string& path, const JobSettingsList& list, uint32_t nJobId);
bool WriteRecordFile(const std::string& path, const FileItemList& list);

// The files of the data folder.
bool LoadOptions(OptionsList& list);
bool SaveOptions(const OptionsList& list);
// Sets nRunState of every entry to 0: the state in the file is never trusted.
bool LoadJobList(JobList& list);
// Writes `list` over the job list file as it stands, whatever the file holds now. The program's
// writers go through UpdateJobListFile (store/job_database.h) instead, under the database's lock.
bool SaveJobList(const JobList& list);
// Sets nJobId of the records to `nJobId`.
bool LoadJobSettings(JobSettingsList& list, uint32_t nJobId);
// Sets nJobId and nJobType of the records from the job's entry.
bool LoadJobSettings(JobSettingsList& list, const JobListRecord& entry);
bool SaveJobSettings(const JobSettingsList& list, uint32_t nJobId);
bool LoadFileItems(FileItemList& list, uint32_t nJobId);
bool SaveFileItems(const FileItemList& list, uint32_t nJobId);

// Hands out the options record's nNextJobId, adds one to it and saves the options (the first
// record of `options`). Returns 0, and hands out nothing, when there is no options record or the
// options could not be saved (an id that was not saved could be handed out again after a
// restart, and the new job's files would overwrite another's). The record changes under
// OptionsLock, as runs copy it on their workers.
uint32_t NewJobId(OptionsList& options);
