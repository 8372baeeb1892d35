// The rules of the Location page: the destination folder of a backup, the index file of a restore,
// the two folders of a synchronize. Texts are UTF-8 as typed; the record's path fields keep at
// most 259 bytes of them, and a longer text is refused, never cut.
#pragma once

#include <string_view>

#include "platform/fs/file_system.h"
#include "store/job_records.h"
#include "store/job_rules_common.h"

// True when two location texts name the same folder: each without one trailing "/", compared as
// the file system compares paths (PathsEqual: exact on POSIX). A "\" is a character of a name.
bool SameLocation(std::string_view a, std::string_view b);

// Backup: the destination must be given, must fit its field, and must not be (as SameLocation sees
// it) the path of an include item of the job. A destination inside an included folder is accepted.
JobRuleProblem CheckBackupDestination(std::string_view folder, const FileItemList& items);

// Restore: the index file must be given and must fit its field.
JobRuleProblem CheckIndexFileLocation(std::string_view path);

// Synchronize: both folders given, both fitting their fields, and not the same folder. The
// problem names FirstFolder or SecondFolder.
JobRuleProblem CheckSyncFolders(std::string_view first, std::string_view second);

// A location that must be a folder and names an existing file: "<caption> names a file, not a
// folder." A folder that does not exist yet is accepted (the run makes or reports it).
JobRuleProblem CheckLocationIsFolder(JobField field, std::string_view path, FileSystem& fs = SystemFileSystem());
