// The rules that decide which of the main window's commands may be used, on what the job list
// shows: plain text in, a yes or no out, so that they are tested without a window.
#pragma once

#include <string>
#include <vector>

struct RunStopState {
  bool run = false;
  bool stop = false;
};

// Run and Stop for a job list of `rowCount` rows whose selected rows show the Progress cells
// `selectedProgress`. Both need a row and a selection. With one row selected, the first three
// characters of its cell without trailing blanks decide: Run when they are empty or are the start
// of "Success" or "Stopped" (found at position 1 or later of " Suc Fai Sto"), Stop otherwise (a
// percentage, "Pending", "Aborted"). With several rows selected both are enabled.
RunStopState RunStopEnabled(size_t rowCount, const std::vector<std::string>& selectedProgress);
