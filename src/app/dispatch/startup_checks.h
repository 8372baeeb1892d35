// The checks before the program touches its database, the same for the desktop program and the
// runner.
#pragma once

#include <string>

#include "app/dispatch/single_instance.h"
#include "platform/fs/program_folders.h"
#include "store/database_lock.h"

inline constexpr const char DATABASE_PROBLEM_TEXT[] = "Problem opening Database. Please check your Data folder";

// True when the options file "00000000.dbo" is a file in the data folder. When it is not, the
// program shows DATABASE_PROBLEM_TEXT and ends.
bool DatabaseFilePresent();

enum class StartupCheck {
  Ready,           // the guard is held, the database is there and its Data folder was swept
  AlreadyRunning,  // another process has this program folder: show ALREADY_RUNNING_TEXT and end
  GuardFailed,     // the Data folder cannot hold the lock file: show the guard's Error() and end
  NoDatabase,      // no Data folder or no options file in it: show DATABASE_PROBLEM_TEXT and end
};

// Start-up, in this order: the single-instance guard on the program folder whose Data folder is
// `dataFolder` (taken into `instance`, which the caller keeps to its end), the options file, then
// SweepDataFolder. Anything but Ready: the program must not go on.
StartupCheck RunStartupChecks(CSingleInstance& instance, const std::string& dataFolder = GetDataFolder());

// Removes from the Data folder of `lock` the temporary files that writes of this program left
// behind when they were cut short (killed between writing the temporary file and renaming it over
// its target). Only the program's temporary files go (IsLeftoverTemp), never those of this
// process, never a folder or a link. The caller holds `lock`, so no other writer of the database
// is at work and none of them is in use. A file that cannot be removed, or a folder that cannot be
// read, is reported and left.
void SweepDataFolder(const CDatabaseLock& lock);
