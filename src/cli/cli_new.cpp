// new backup|restore|sync NAME [options]: a job with a fresh id, printed alone on standard output.
#include <cstdio>

#include "cli/cli_commands.h"
#include "cli/cli_help.h"
#include "cli/cli_jobs.h"
#include "platform/fs/file_utilities.h"
#include "schedule/next_run.h"
#include "store/job_database.h"
#include "store/job_extras.h"
#include "store/job_extras_defaults.h"

int CliNew(const CliOptions& options) {
  const std::vector<std::string>& args = options.arguments;
  if (WantsHelp(args)) return PrintCommandHelp("new", stdout);
  if (args.size() < 2 || ParseCliJobType(args[0]) < 0) {
    std::fputs("ostrana-cli: new needs a job type (backup, restore or sync) and a name\n", stderr);
    PrintCommandHelp("new", stderr);
    return CLI_EXIT_USAGE;
  }
  CliJobOptions jobOptions;
  std::string error;
  if (!ParseCliJobOptions(args, 2, true, jobOptions, error)) {
    std::fprintf(stderr, "ostrana-cli: %s\n", error.c_str());
    PrintCommandHelp("new", stderr);
    return CLI_EXIT_USAGE;
  }
  const int32_t type = ParseCliJobType(args[0]);
  const std::string& name = args[1];
  CliProblems problems;
  JobRuleProblems rules;
  if (!CheckJobFieldText(JobField::Name, name, rules)) {
    AddRuleProblems(rules, type, problems);
    PrintProblems(problems);
    return CLI_EXIT_FAILED;
  }
  CliJob job = NewCliJob(type, name);
  // The backup's title (its archive or folder name) is the job's name unless --title is given.
  if (type == JOB_BACKUP) SetFieldText(job.Settings().szFileName, MakeValidName(name, JOB_TITLE_MAX_BYTES));
  if (!ApplyCliJobOptions(jobOptions, true, job, problems) || !TakeCliPassword(jobOptions, job, problems) ||
      !CheckCliJob(job, problems)) {
    PrintProblems(problems);
    return CLI_EXIT_FAILED;
  }

  CCliEditSession session;
  if (const int status = session.Open(); status != CLI_EXIT_OK) return status;
  JobListRecord* entry = SaveNewJob(session.Lock(), session.Options(), session.Jobs(), job.settings, job.items,
                                    ComputeNextRun(job.Settings()));
  if (!entry) {
    std::fputs("ostrana-cli: the job could not be saved\n", stderr);
    return CLI_EXIT_FAILED;
  }
  if (session.Messages() > 0) {
    // Part of the job could not be kept (its password, most often): a job that is not what was
    // asked for is taken away again rather than left to fail at its first run.
    const uint32_t id = entry->nJobId;
    DeleteJob(session.Lock(), session.Jobs(), id);
    std::fputs("ostrana-cli: the job was not made (see above)\n", stderr);
    return CLI_EXIT_FAILED;
  }
  // The settings beyond the records that every new job starts with (verification, encryption,
  // the right disk), where the options left them unset; set changes them.
  ApplyNewJobDefaults(job.extras, job.Settings());
  if (!SaveJobExtras(session.Lock(), entry->nJobId, job.extras)) {
    DeleteJob(session.Lock(), session.Jobs(), entry->nJobId);
    std::fputs("ostrana-cli: the job was not made (see above)\n", stderr);
    return CLI_EXIT_FAILED;
  }
  std::printf("%u\n", entry->nJobId);
  return std::fflush(stdout) == 0 ? CLI_EXIT_OK : CLI_EXIT_FAILED;
}
