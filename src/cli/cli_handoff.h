// ostrana-cli run while the desktop program holds the program folder: the jobs are handed over to
// it through its socket (app/dispatch/handoff_protocol.h), and their progress and final status are
// shown here as the runner shows its own runs (cli/run_report.h), with the same exit status.
#pragma once

#include <cstdint>
#include <vector>

#include "cli/stop_signals.h"

// What HandOffRun returns when no desktop program answers on the program folder's socket: the
// caller goes on as without a hand-off (Ostrana is already running).
constexpr int HANDOFF_NO_SERVER = -1;

// Hands the jobs `ids` of the program folder (GetDataFolder) to the desktop program that serves it
// and follows them to their end. `signals` (not started yet) asks the handed-over jobs to stop.
// Returns the exit status (CLI_EXIT_*), or HANDOFF_NO_SERVER.
int HandOffRun(const std::vector<uint32_t>& ids, bool verbose, CStopSignals& signals);
