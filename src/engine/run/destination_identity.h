// The right disk: a backup or synchronize job can remember which file system its folders lie on
// and refuse to run once one of them lies on another (the mount folder of an unplugged disk,
// left empty on the system disk, would otherwise take the whole backup and fill the system disk,
// and a synchronize from it would find nothing).
//
// Keys of the job's extras (store/job_extras.h):
//   disk.check           "true": the check is on. Missing or "false": no check, nothing remembered.
//   disk.identity        the file system of the job's destination (a backup's destination folder,
//                        a synchronize's second folder), remembered after the first successful
//                        run (FormatDestinationIdentity).
//   disk.identity.first  a synchronize's first folder, likewise. A synchronize checks both of its
//                        folders, whatever its direction: the one it writes into could fill the
//                        system disk, and the one it reads from decides what is copied over (and
//                        deleted from) the other.
//
// The check runs after the program before the job (which may be what mounts the disk) and before
// anything is written or deleted in the job's folders. A folder that does not exist is judged by
// the nearest folder above it that does: an unplugged disk's mount folder may be gone too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/file_system.h"
#include "store/database_lock.h"
#include "store/job_extras.h"
#include "store/job_records.h"

class CRunContext;

inline constexpr const char DISK_CHECK_KEY[] = "disk.check";
inline constexpr const char DISK_IDENTITY_KEY[] = "disk.identity";
inline constexpr const char DISK_IDENTITY_FIRST_KEY[] = "disk.identity.first";

// The stored form: "uuid=<uuid>;fsid=<16 hex digits>;type=<type>;mount=<mount point>", every byte
// of the texts outside "!".."~", and every "\" and ";", written as "\ooo" (octal), so that any
// mount point fits a value of the extras file. Parse gives false for a text it did not write.
std::string FormatDestinationIdentity(const FileSystemIdentity& identity);
bool ParseDestinationIdentity(std::string_view text, FileSystemIdentity& identity);
// For people: "UUID <uuid> (<type> at <mount point>)", or "file system id <hex> (<type> at
// <mount point>)" for one without a UUID.
std::string DestinationIdentityText(const FileSystemIdentity& identity);

// True when `found` is the file system `remembered` names: by their UUIDs when both have one, else
// by the file system id and the mount point.
bool SameFileSystem(const FileSystemIdentity& remembered, const FileSystemIdentity& found);

// The file system that holds `folder` (absolute), or, when it does not exist, the nearest folder
// above it that does. False with `err` when that cannot be told.
bool IdentifyFolderOrAbove(FileSystem& fs, const std::string& folder, FileSystemIdentity& out, int& err);

// A folder of the job that the check covers, and the key that remembers its file system.
struct CheckedFolder {
  std::string path;  // absolute, without a trailing "/" ("/" for the root)
  const char* key;
};
// Backup: the destination folder. Synchronize: the second folder, then the first. None for other
// types, and none for a folder that is empty or relative (the job reports those itself).
std::vector<CheckedFolder> CheckedFoldersOf(const JobSettingsRecord& settings, int32_t nJobType);

// The check at the start of the work, for the run's job type (run.Settings().nJobType). True
// when the check is off, when nothing is remembered yet, or when every remembered file system is
// where it was; else false, after the failure's line (the run then fails: Failure::Posted) and
// before anything is written.
bool CheckDestinationDisk(CRunContext& run);
// After the work, when it succeeded (no error, no stop) and the check is on: every checked folder
// that exists and is not empty, and whose file system is not remembered yet, has it remembered in
// the job's extras
// (CRunContext::UpdateExtras), with a line saying so. A failure to store it is an error of the run.
void RememberDestinationDisk(CRunContext& run);

// Forgets the remembered file systems of the job (the editor's and the runner's reset): the next
// successful run remembers them anew. Refused (false, `problem` saying so) while the job is queued
// or running; false too when its extras cannot be read or written. Call it on the thread that owns
// the job list (the one that queues jobs), so the job cannot be queued meanwhile.
bool ResetDestinationIdentity(const CDatabaseLock& lock, const JobListRecord& entry, std::string& problem);

// The remembered file system under `key` of `extras` for showing, "" when none is remembered, or
// a note when the value cannot be read.
std::string RememberedDiskText(const JobExtras& extras, const char* key = DISK_IDENTITY_KEY);
