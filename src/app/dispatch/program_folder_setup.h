// The first start of an installed program: its per-user program folder
// (platform/fs/program_folders.h) is made with a fresh job database, so that the program starts
// at once. A build tree and a folder named by OSTRANA_HOME are left as they are: a missing
// database there is reported by the start-up check.
#pragma once

#include <string>

#include "platform/fs/file_system.h"
#include "platform/fs/program_folders.h"

// For the program folder of `choice`, when it is the per-user folder:
// - makes the folder and any missing folder above it, each new one with mode 0700 (folders that
//   exist keep their mode);
// - when its Data folder holds no options file "00000000.dbo" and nothing else of a database (it
//   is missing, or holds only the lock file or leftover temporary files): makes Data with a fresh
//   "00000000.dbo" and an empty "00000000.dbp" (CreateFreshDatabase, never overwriting a file),
//   under the database's lock, which is released again before returning; another process that
//   holds that lock is left to it;
// - makes Logs when it is missing.
// A Data folder that holds job files but no options file is left alone: a fresh options file would
// hand out job ids whose files exist. False, with `error` saying what failed, when a folder or a
// file could not be made or the lock could not be taken. Does nothing (true) for the other kinds.
bool PrepareProgramFolder(const ProgramFolderChoice& choice, FileSystem& fs, std::string& error);

// The same for this process's program folder (ChooseProgramFolder()). Both programs call it before
// they touch the store.
bool PrepareProgramFolder(std::string& error);
