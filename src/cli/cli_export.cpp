// export [ID...]: the jobs (all of them without ids) as JSON on standard output; no password.
#include <cstdio>

#include "cli/cli_commands.h"
#include "cli/cli_help.h"
#include "cli/cli_job_json.h"
#include "cli/cli_jobs.h"

int CliExport(const CliOptions& options) {
  const std::vector<std::string>& args = options.arguments;
  if (WantsHelp(args)) return PrintCommandHelp("export", stdout);
  std::vector<uint32_t> ids;
  if (!ParseCliJobIds(args, ids)) return CLI_EXIT_USAGE;
  JobList jobs;
  if (!LoadJobListForReading(jobs)) return CLI_EXIT_FAILED;
  if (ids.empty())
    for (const auto& entry : jobs) ids.push_back(entry->nJobId);
  // Sized once, before the loop: `chosen` keeps pointers to these elements, and a vector that grew
  // would leave them dangling.
  std::vector<CliJob> loaded(ids.size());
  std::vector<std::pair<const JobListRecord*, const CliJob*>> chosen;
  for (size_t i = 0; i < ids.size(); ++i) {
    const JobListRecord* entry = FindEntry(jobs, ids[i]);
    std::string error;
    if (!entry) {
      // One unknown id ends the whole export with nothing on stdout, because the text is written
      // only after every chosen job has loaded.
      std::fprintf(stderr, "ostrana-cli: no job with id %u\n", ids[i]);
      return CLI_EXIT_FAILED;
    }
    if (!LoadCliJob(*entry, loaded[i], error)) {
      std::fprintf(stderr, "ostrana-cli: %s\n", error.c_str());
      return CLI_EXIT_FAILED;
    }
    chosen.emplace_back(entry, &loaded[i]);
  }
  std::string text;
  try {
    text = JobsToJson(chosen);
  } catch (const std::exception&) {  // a text that is not UTF-8
    std::fputs("ostrana-cli: a job holds text that is not UTF-8 and cannot be exported as JSON\n", stderr);
    return CLI_EXIT_FAILED;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  // A write that failed while fwrite was emptying its buffer stays recorded in the stream's error
  // flag, so ferror is asked even when the last flush succeeds.
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? CLI_EXIT_OK : CLI_EXIT_FAILED;
}
