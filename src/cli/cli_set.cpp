// set ID FIELD=VALUE... [options]: changes fields of a job, checked as a whole before it is saved.
#include <cstdio>

#include "cli/cli_commands.h"
#include "cli/cli_help.h"
#include "cli/cli_jobs.h"
#include "schedule/next_run.h"
#include "store/job_database.h"

namespace {

// Matched with its dot, so a field merely called "extras" is not taken for an extra setting.
constexpr std::string_view kExtrasPrefix = "extras.";

}  // namespace

// Runs in two stages: the command line is checked completely first, then the session is opened and
// the job loaded, changed, checked and saved. Usage errors thus end before the job list is
// touched, and problems with values end before anything is stored.
int CliSet(const CliOptions& options) {
  const std::vector<std::string>& args = options.arguments;
  if (WantsHelp(args)) return PrintCommandHelp("set", stdout);
  uint32_t id = 0;
  CliJobOptions jobOptions;
  std::string error;
  if (args.empty() || !ParseCliJobId(args[0], id)) {
    std::fputs("ostrana-cli: set needs the id of a job\n", stderr);
    PrintCommandHelp("set", stderr);
    return CLI_EXIT_USAGE;
  }
  if (!ParseCliJobOptions(args, 1, true, jobOptions, error)) {
    std::fprintf(stderr, "ostrana-cli: %s\n", error.c_str());
    PrintCommandHelp("set", stderr);
    return CLI_EXIT_USAGE;
  }
  if (args.size() == 1) {
    std::fputs("ostrana-cli: set needs FIELD=VALUE or an option\n", stderr);
    PrintCommandHelp("set", stderr);
    return CLI_EXIT_USAGE;
  }
  // extras.KEY=VALUE changes the job's extra settings; an empty value removes the key.
  std::vector<std::pair<std::string, std::string>> extras;
  // These assignments are moved out of the list so that ApplyCliJobOptions sees only fields of the
  // job itself. For example, `extras.note=hi` leaves the list and becomes the key "note" with the
  // value "hi".
  std::erase_if(jobOptions.assignments, [&](const auto& assignment) {
    if (assignment.first.compare(0, kExtrasPrefix.size(), kExtrasPrefix) != 0) return false;
    extras.emplace_back(assignment.first.substr(kExtrasPrefix.size()), assignment.second);
    return true;
  });

  CCliEditSession session;
  if (const int status = session.Open(); status != CLI_EXIT_OK) return status;
  JobListRecord* entry = session.Find(id);
  if (!entry) {
    std::fprintf(stderr, "ostrana-cli: no job with id %u\n", id);
    return CLI_EXIT_FAILED;
  }
  CliJob job;
  if (!LoadCliJob(*entry, job, error)) {
    std::fprintf(stderr, "ostrana-cli: %s\n", error.c_str());
    return CLI_EXIT_FAILED;
  }
  const JobExtras oldExtras = job.extras;
  CliProblems problems;
  // Problems are collected instead of stopping at the first, so one run reports them all.
  // Assignments apply in the order given: `extras.a=1 extras.a=` ends with the key removed.
  for (const auto& [key, value] : extras) {
    if (key == "version" || !JobExtras::IsValidKey(key)) problems.push_back({"extras." + key, "not a key of the extra settings"});
    else if (value.empty()) job.extras.Remove(key);
    else if (!job.extras.SetString(key, value)) problems.push_back({"extras." + key, "not a value of one line without blanks at its ends"});
  }
  // The order matters: the fields are applied even when an extra setting was refused, so both
  // kinds of problem are printed together. The password is taken only when nothing is wrong so
  // far, and the check of the whole job comes last, when it can see every change.
  if (!ApplyCliJobOptions(jobOptions, false, job, problems) || !problems.empty() ||
      !TakeCliPassword(jobOptions, job, problems) || !CheckCliJob(job, problems)) {
    PrintProblems(problems);
    return CLI_EXIT_FAILED;
  }
  if (SaveExistingJob(session.Lock(), *entry, job.settings, job.items, ComputeNextRun(job.Settings())) !=
      SaveJobResult::Saved)
    return CLI_EXIT_FAILED;  // the store has said why
  // The extras are stored separately, after the job, and only when they differ from the copy taken
  // before the changes.
  if (!(job.extras == oldExtras) && !SaveJobExtras(session.Lock(), id, job.extras)) return CLI_EXIT_FAILED;
  return session.Messages() > 0 ? CLI_EXIT_FAILED : CLI_EXIT_OK;
}
