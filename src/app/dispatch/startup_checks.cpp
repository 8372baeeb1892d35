/*
 * Decides whether the program may use its database. RunStartupChecks looks for the Data folder,
 * takes the single-instance lock, looks for the options file and then sweeps leftover temporary
 * files; the first check that does not pass ends it. The lock comes before the sweep because
 * SweepDataFolder does nothing unless it is held.
 */
#include "app/dispatch/startup_checks.h"

#include "platform/fs/file_system.h"
#include "platform/fs/file_utilities.h"
#include "platform/services/platform_services.h"
#include "platform/fs/temp_files.h"
#include "store/message_reporter.h"
#include "store/record_file.h"

bool DatabaseFilePresent() { return IsFile(OptionsFilePath(), DefaultServices().Files()); }

StartupCheck RunStartupChecks(CSingleInstance& instance, const std::string& dataFolder) {
  FileSystem& fs = DefaultServices().Files();
  // A missing folder ends the start before the lock is tried, so `instance` is left untouched.
  if (!IsFolder(dataFolder, fs)) return StartupCheck::NoDatabase;
  switch (instance.Acquire(dataFolder)) {
    case CSingleInstance::Result::First: break;
    case CSingleInstance::Result::AlreadyRunning: return StartupCheck::AlreadyRunning;
    case CSingleInstance::Result::Failed: return StartupCheck::GuardFailed;
  }
  const std::string& folder = instance.DatabaseLock().DataFolder();
  if (!IsFile(folder + OPTIONS_FILE_NAME, fs)) return StartupCheck::NoDatabase;
  SweepDataFolder(instance.DatabaseLock());
  return StartupCheck::Ready;
}

void SweepDataFolder(const CDatabaseLock& lock) {
  if (!lock.Held()) return;  // a live writer's temporary file may be there
  FileSystem& fs = DefaultServices().Files();
  const std::string& folder = lock.DataFolder();
  int err = 0;
  // A failure is shown and not returned, so a leftover file does not stop the start.
  RemoveLeftoverTemps(fs, folder, {}, err, [](const std::string& path, int failure, bool listing) {
    ShowMessage((listing ? "Cannot read the folder " : "Cannot remove the temporary file ") + path + ": " +
                SystemErrorText(failure));
  });
}
