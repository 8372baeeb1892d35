#include <cstdio>

#include "cli/cli_commands.h"
#include "platform/program_folders.h"
#include "store/job_database.h"

int CliInit(const CliOptions&) {
  std::string error;
  if (!CreateFreshDatabase(GetProgramFolder(), error)) {
    std::fprintf(stderr, "ostrana-cli: %s\n", error.c_str());
    return CLI_EXIT_FAILED;
  }
  return CLI_EXIT_OK;
}
