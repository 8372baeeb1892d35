// import FILE [--keep-ids]: jobs made from an export, with fresh ids or, with --keep-ids, their own.
// The whole file is checked before anything is written.
#include <cstdio>
#include <set>

#include "cli/cli_commands.h"
#include "cli/cli_help.h"
#include "cli/cli_job_json.h"
#include "cli/cli_jobs.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/file_system.h"
#include "schedule/next_run.h"
#include "store/job_database.h"
#include "store/record_file.h"

namespace {

// An id of a job, or one whose files would be a job's (names keep the last eight digits).
bool TakenId(const JobList& jobs, uint32_t id) {
  // Two different ids can still lead to one file name: with eight digits kept, 112345678 and
  // 212345678 both end in 12345678. Comparing ids alone would let the second job write over the
  // files of the first. The suffix is the same on both sides and does not affect the outcome.
  for (const auto& entry : jobs)
    if (entry->nJobId == id || JobFileName(entry->nJobId, ".dbj") == JobFileName(id, ".dbj")) return true;
  return false;
}

}  // namespace

int CliImport(const CliOptions& options) {
  const std::vector<std::string>& args = options.arguments;
  if (WantsHelp(args)) return PrintCommandHelp("import", stdout);
  std::string file;
  bool keepIds = false;
  // A single "-" is a file name (standard input), while other words with a leading dash are
  // options. A second file name lands in the refusal as well, because `file` is filled by then,
  // and so does an empty argument.
  for (const std::string& arg : args) {
    if (arg == "--keep-ids") {
      keepIds = true;
    } else if (file.empty() && !arg.empty() && (arg[0] != '-' || arg == "-")) {
      file = arg;
    } else {
      std::fprintf(stderr, "ostrana-cli: import: unexpected %s\n", arg.c_str());
      PrintCommandHelp("import", stderr);
      return CLI_EXIT_USAGE;
    }
  }
  if (file.empty()) {
    std::fputs("ostrana-cli: import needs a file (- for standard input)\n", stderr);
    PrintCommandHelp("import", stderr);
    return CLI_EXIT_USAGE;
  }
  std::string text;
  if (file == "-") {
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) text.append(buffer, n);
  } else {
    int err = 0;
    if (!ReadWholeFile(file, text, err, DefaultServices().Files())) {
      std::fprintf(stderr, "ostrana-cli: cannot read %s: %s\n", file.c_str(), SystemErrorText(err).c_str());
      return CLI_EXIT_FAILED;
    }
  }
  std::vector<ImportedJob> jobs;
  CliProblems problems;
  // Parsing comes before the session is opened, so a faulty file is reported whatever state the
  // program folder is in, and nothing has to be undone.
  if (!JobsFromJson(text, jobs, problems)) {
    for (CliProblem& problem : problems) problem.field = file + ": " + problem.field;
    PrintProblems(problems);
    return CLI_EXIT_FAILED;
  }

  CCliEditSession session;
  if (const int status = session.Open(); status != CLI_EXIT_OK) return status;
  if (keepIds) {
    // The loop goes through the whole list before anything is saved, so the user sees the id
    // problems together and a clash leaves the program folder unchanged. A job gets one problem at
    // most: with ids 5 and 5, jobs[1] is reported as given twice and is not looked up among the
    // existing jobs.
    std::set<uint32_t> seen;
    for (size_t i = 0; i < jobs.size(); ++i) {
      const std::string where = file + ": jobs[" + std::to_string(i) + "].id";
      if (jobs[i].id == 0) problems.push_back({where, "is needed with --keep-ids"});
      else if (!seen.insert(jobs[i].id).second) problems.push_back({where, std::to_string(jobs[i].id) + " is given twice"});
      else if (TakenId(session.Jobs(), jobs[i].id))
        problems.push_back({where, std::to_string(jobs[i].id) + " is taken by a job"});
    }
    if (!problems.empty()) {
      PrintProblems(problems);
      return CLI_EXIT_FAILED;
    }
  }
  for (ImportedJob& imported : jobs) {
    CliJob& job = imported.job;
    // Worked out from the schedule at the time of the import.
    const DateTimeStamp nextRun = ComputeNextRun(job.Settings());
    // Both savers give back the entry of the list, or null on failure. A fresh id is known only
    // from that entry, so the lines below use entry->nJobId and not imported.id, which has no
    // meaning without --keep-ids.
    JobListRecord* entry = keepIds ? SaveNewJobWithId(session.Lock(), session.Options(), session.Jobs(), job.settings,
                                                      job.items, nextRun, imported.id)
                                   : SaveNewJob(session.Lock(), session.Options(), session.Jobs(), job.settings,
                                                job.items, nextRun);
    // There is no way back for the jobs saved in earlier rounds; the ids already printed tell the
    // user which ones they are.
    if (!entry) {
      std::fputs("ostrana-cli: a job could not be saved; the jobs printed before it were imported\n", stderr);
      return CLI_EXIT_FAILED;
    }
    // Extras are stored under the job's id, so they can only follow the save that settles it.
    if (!job.extras.Empty() && !SaveJobExtras(session.Lock(), entry->nJobId, job.extras)) return CLI_EXIT_FAILED;
    // Standard output gets nothing but ids, one a line, so that a script can read them; the
    // notices below go to stderr for that reason.
    std::printf("%u\n", entry->nJobId);
    // What the job will start when it runs comes from the file: say so.
    const JobSettingsRecord& made = job.Settings();
    if (made.dwActions & ACT_RUN_BEFORE)
      std::fprintf(stderr, "ostrana-cli: job %u runs before it: %s\n", entry->nJobId,
                   std::string(FieldText(made.szProgramBefore)).c_str());
    if (made.dwActions & ACT_RUN_AFTER)
      std::fprintf(stderr, "ostrana-cli: job %u runs after it: %s\n", entry->nJobId,
                   std::string(FieldText(made.szProgramAfter)).c_str());
    if (job.Settings().dwOptions & JOBOPT_PASSWORD)
      std::fprintf(stderr,
                   "ostrana-cli: job %u is password protected and an export holds no password: give it with "
                   "ostrana-cli set %u --password\n",
                   entry->nJobId, entry->nJobId);
  }
  // printf may only have filled a buffer. Flushing here turns ids that could not be written, on a
  // full disk for instance, into a failure status.
  if (std::fflush(stdout) != 0) return CLI_EXIT_FAILED;
  return session.Messages() > 0 ? CLI_EXIT_FAILED : CLI_EXIT_OK;
}
