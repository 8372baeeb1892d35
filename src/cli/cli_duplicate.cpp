// duplicate ID: a copy of the job named "Copy of " + its name; prints the new id.
#include <cstdio>

#include "cli/cli_commands.h"
#include "cli/cli_help.h"
#include "cli/cli_jobs.h"
#include "store/job_database.h"

int CliDuplicate(const CliOptions& options) {
  const std::vector<std::string>& args = options.arguments;
  if (WantsHelp(args)) return PrintCommandHelp("duplicate", stdout);
  uint32_t id = 0;
  // Exactly one id is accepted: `duplicate 3 4` ends here with the help, before the session is
  // opened.
  if (args.size() != 1 || !ParseCliJobId(args[0], id)) {
    std::fputs("ostrana-cli: duplicate needs the id of one job\n", stderr);
    PrintCommandHelp("duplicate", stderr);
    return CLI_EXIT_USAGE;
  }
  CCliEditSession session;
  if (const int status = session.Open(); status != CLI_EXIT_OK) return status;
  const JobListRecord* source = session.Find(id);
  if (!source) {
    std::fprintf(stderr, "ostrana-cli: no job with id %u\n", id);
    return CLI_EXIT_FAILED;
  }
  const JobListRecord* copy = CopyJob(session.Lock(), session.Options(), session.Jobs(), *source);
  if (!copy) {
    std::fputs("ostrana-cli: the job could not be copied\n", stderr);
    return CLI_EXIT_FAILED;
  }
  // The errors printed here go to stderr, so a caller can read the new id from stdout.
  std::printf("%u\n", copy->nJobId);
  if (std::fflush(stdout) != 0) return CLI_EXIT_FAILED;
  // The copy has been made by now, yet a message counted by the session still gives a failing
  // status: failure does not prove that nothing was added.
  return session.Messages() > 0 ? CLI_EXIT_FAILED : CLI_EXIT_OK;
}
