/*
 * Prepares a program folder for its first use: the Data folder is made, the single-instance lock
 * on it is taken, and only then is the fresh database created.
 */
#include <cstdio>

#include "app/dispatch/single_instance.h"
#include "cli/cli_commands.h"
#include "cli/cli_jobs.h"
#include "platform/fs/file_utilities.h"
#include "platform/fs/program_folders.h"
#include "platform/services/platform_services.h"
#include "store/job_database.h"

int CliInit(const CliOptions&) {
  // The Data folder first, then its lock: init writes nothing beside a running instance.
  const std::string data = GetDataFolder();
  FileSystem& fs = DefaultServices().Files();
  if (!IsFolder(data, fs)) CreateFolderPath(data, fs);
  // This second look decides, not the result of CreateFolderPath, so a folder that came into being
  // by other means in between is accepted too.
  if (!IsFolder(data, fs)) {
    std::fprintf(stderr, "ostrana-cli: Cannot create the folder %s\n", data.c_str());
    return CLI_EXIT_FAILED;
  }
  CSingleInstance instance;
  switch (instance.Acquire(data)) {
    // `instance` lives until the function returns, so the database is made within its lifetime.
    case CSingleInstance::Result::First: break;
    case CSingleInstance::Result::AlreadyRunning:
      std::fprintf(stderr, "%s\n%s\n", ALREADY_RUNNING_TEXT, JOBS_HELD_TEXT);
      return CLI_EXIT_OTHER_INSTANCE;
    case CSingleInstance::Result::Failed:
      std::fprintf(stderr, "ostrana-cli: %s\n", instance.Error().c_str());
      return CLI_EXIT_FAILED;
  }
  std::string error;
  if (!CreateFreshDatabase(GetProgramFolder(), error)) {
    std::fprintf(stderr, "ostrana-cli: %s\n", error.c_str());
    return CLI_EXIT_FAILED;
  }
  return CLI_EXIT_OK;
}
