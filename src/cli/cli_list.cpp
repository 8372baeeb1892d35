/*
 * Loads the stored job list, once the database file is found, and prints one line per job. The
 * text is gathered in memory and written in one go; an empty list prints nothing and succeeds.
 */
#include <cstdio>
#include <string>

#include "app/dispatch/startup_checks.h"
#include "cli/cli_commands.h"
#include "store/record_file.h"
#include "store/run_state.h"

int CliList(const CliOptions&) {
  if (!DatabaseFilePresent()) {
    std::fprintf(stderr, "%s\n", DATABASE_PROBLEM_TEXT);
    return CLI_EXIT_FAILED;
  }
  JobList jobs;
  if (!LoadJobList(jobs)) return CLI_EXIT_FAILED;  // the reason has been printed
  std::string text;
  for (const auto& entry : jobs) {
    text += std::to_string(entry->nJobId);
    text += '\t';
    text += JobTypeText(entry->nJobType);
    text += '\t';
    text += FieldText(entry->szName);
    text += '\t';
    text += FormatStamp(GetNextRun(*entry));
    text += '\t';
    text += FormatStamp(GetLastRun(*entry));
    text += '\n';
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  // fwrite may only fill the buffer, so a full disk can first show at the flush.
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? CLI_EXIT_OK : CLI_EXIT_FAILED;
}
