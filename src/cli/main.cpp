// ostrana-cli: runs Ostrana's jobs on machines without a desktop.
#include <cstdio>
#include <string>

#include "app/dispatch/program_folder_setup.h"
#include "cli/cli_commands.h"
#include "cli/cli_help.h"
#include "cli/cli_options.h"
#include "platform/clock/clock.h"

int main(int argc, char** argv) {
  SettleLocalTimeZone();  // first: no other thread exists yet
  CliOptions options;
  std::string error;
  if (!ParseCliOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "ostrana-cli: %s\n", error.c_str());
    PrintUsage(stderr);
    return CLI_EXIT_USAGE;
  }
  if (options.version) {
    std::printf("ostrana-cli %s\n", OSTRANA_VERSION);
    return CLI_EXIT_OK;
  }
  if (options.help) {
    if (options.command.empty()) PrintUsage(stdout);
    else PrintCommandHelp(options.command, stdout);
    return CLI_EXIT_OK;
  }
  ApplyProgramFolder(options);
  // An installed program's first start makes its per-user program folder.
  if (!PrepareProgramFolder(error)) {
    std::fprintf(stderr, "ostrana-cli: %s\n", error.c_str());
    return CLI_EXIT_FAILED;
  }
  return RunCliCommand(options);
}
