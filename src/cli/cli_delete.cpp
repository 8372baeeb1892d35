// delete ID...: the jobs and their files; a queued or running job is refused, as the store does.
#include <cstdio>

#include "cli/cli_commands.h"
#include "cli/cli_help.h"
#include "cli/cli_jobs.h"
#include "store/job_database.h"

int CliDelete(const CliOptions& options) {
  const std::vector<std::string>& args = options.arguments;
  if (WantsHelp(args)) return PrintCommandHelp("delete", stdout);
  std::vector<uint32_t> ids;
  if (!ParseCliJobIds(args, ids)) return CLI_EXIT_USAGE;
  if (ids.empty()) {
    std::fputs("ostrana-cli: delete needs the id of at least one job\n", stderr);
    PrintCommandHelp("delete", stderr);
    return CLI_EXIT_USAGE;
  }
  CCliEditSession session;
  if (const int status = session.Open(); status != CLI_EXIT_OK) return status;
  int status = CLI_EXIT_OK;
  for (uint32_t id : ids) {
    switch (DeleteJob(session.Lock(), session.Jobs(), id)) {
      case DeleteJobResult::Deleted: break;
      case DeleteJobResult::NotFound:
        std::fprintf(stderr, "ostrana-cli: no job with id %u\n", id);
        status = CLI_EXIT_FAILED;
        break;
      case DeleteJobResult::Refused: status = CLI_EXIT_FAILED; break;  // the store has said why
    }
  }
  return session.Messages() > 0 ? CLI_EXIT_FAILED : status;
}
