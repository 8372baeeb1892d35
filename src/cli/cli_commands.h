// The commands of ostrana-cli. Each returns the process's exit status (CLI_EXIT_*).
#pragma once

#include <cstdint>
#include <vector>

#include "cli/cli_options.h"

// Runs the command named in `options`; CLI_EXIT_USAGE for an unknown one.
int RunCliCommand(const CliOptions& options);

// init: a fresh database in the program folder; what exists stays. Prints nothing on success.
int CliInit(const CliOptions& options);
// list: one line per job, fields separated by tabs: id, type, name, next run, last run.
int CliList(const CliOptions& options);
// run ID...: runs the jobs as user starts, in the order given, with one line per status change.
int CliRun(const CliOptions& options);
// run --dry-run ID...: what each job would take, copy, delete or write, through the engine's own
// plan of the run; writes nothing (no log, archive, copy, attribute or run time). Holds no lock.
int CliDryRun(const std::vector<uint32_t>& ids, bool verbose);
// run-due: one due check (scheduled starts), then waits for the jobs it queued.
int CliRunDue(const CliOptions& options);
// schedule --install | --remove: a systemd user timer that runs run-due every minute (or, without a
// systemd user instance, the crontab line that does).
int CliSchedule(const CliOptions& options);

// Making and changing jobs (each in its own file, cli_<command>.cpp). Commands that change jobs
// hold the instance lock, as run does; show and export read without it.
int CliNew(const CliOptions& options);
int CliShow(const CliOptions& options);
int CliSet(const CliOptions& options);
int CliDelete(const CliOptions& options);
int CliDuplicate(const CliOptions& options);
int CliExport(const CliOptions& options);
int CliImport(const CliOptions& options);
// verify ID: checks the newest backup of a job against its index file; one line per problem, then
// a summary line. CLI_EXIT_OK when every listed file is sound.
int CliVerify(const CliOptions& options);
