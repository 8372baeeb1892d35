/*
 * Looks up the typed command in a fixed table and calls its handler, whose return value is passed
 * back as the exit status. A request for help is answered before the handler runs, and an unknown
 * name prints the usage and gives CLI_EXIT_USAGE.
 */
#include <cstdio>
#include <string_view>

#include "cli/cli_commands.h"
#include "cli/cli_help.h"

namespace {

struct Command {
  std::string_view name;
  int (*run)(const CliOptions&);
  // When false, RunCliCommand itself refuses arguments, so the handler need not look at them; when
  // true, the handler checks its own.
  bool takesArguments;
};

const Command kCommands[] = {
    {"init", CliInit, false},
    {"list", CliList, false},
    {"run", CliRun, true},
    {"run-due", CliRunDue, true},
    {"new", CliNew, true},
    {"show", CliShow, true},
    {"set", CliSet, true},
    {"delete", CliDelete, true},
    {"duplicate", CliDuplicate, true},
    {"export", CliExport, true},
    {"import", CliImport, true},
    {"schedule", CliSchedule, true},
    {"verify", CliVerify, true},
};

}  // namespace

int RunCliCommand(const CliOptions& options) {
  for (const Command& command : kCommands) {
    if (command.name != options.command) continue;
    // COMMAND --help (or -h) anywhere among its arguments: that command's help.
    if (WantsHelp(options.arguments)) return PrintCommandHelp(options.command, stdout);
    if (!command.takesArguments && !options.arguments.empty()) {
      std::fprintf(stderr, "ostrana-cli: %s takes no arguments\n", options.command.c_str());
      PrintUsage(stderr);
      return CLI_EXIT_USAGE;
    }
    return command.run(options);
  }
  std::fprintf(stderr, "ostrana-cli: unknown command %s\n", options.command.c_str());
  PrintUsage(stderr);
  return CLI_EXIT_USAGE;
}
