// The commands of ostrana-cli. Each returns the process's exit status (CLI_EXIT_*).
#pragma once

#include "cli/cli_options.h"

// Runs the command named in `options`; CLI_EXIT_USAGE for an unknown one.
int RunCliCommand(const CliOptions& options);

// init: a fresh database in the program folder; what exists stays. Prints nothing on success.
int CliInit(const CliOptions& options);
// list: one line per job, fields separated by tabs: id, type, name, next run, last run.
int CliList(const CliOptions& options);
