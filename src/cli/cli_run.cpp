// run and run-due: the jobs run on the worker pool while the main thread handles their notices.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/dispatch/core.h"
#include "cli/cli_commands.h"
#include "cli/cli_handoff.h"
#include "cli/cli_help.h"
#include "cli/run_report.h"
#include "cli/stop_signals.h"
#include "store/run_state.h"

namespace {

struct RunRequest {
  bool due = false;               // run-due: one due check instead of ids
  std::vector<uint32_t> ids;      // run: the jobs, in the order given
  bool verbose = false;
  bool quiet = false;   // --quiet: only the jobs that did not succeed are shown
  bool dryRun = false;  // run --dry-run: what the jobs would do, doing nothing
};

bool ParseJobId(const std::string& text, uint32_t& id) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (value == 0 || value > UINT32_MAX) return false;
  id = static_cast<uint32_t>(value);
  return true;
}

// False (usage) for an argument that is neither --verbose nor a job id, or for run without ids.
bool ParseRunArguments(const CliOptions& options, bool due, RunRequest& request) {
  request.due = due;
  request.verbose = options.verbose;
  for (const std::string& arg : options.arguments) {
    uint32_t id = 0;
    if (arg == "--verbose" || arg == "-v") {
      request.verbose = true;
    } else if (arg == "--quiet" || arg == "-q") {
      request.quiet = true;
    } else if (!due && (arg == "--dry-run" || arg == "-n")) {
      request.dryRun = true;
    } else if (!due && ParseJobId(arg, id)) {
      request.ids.push_back(id);
    } else {
      std::fprintf(stderr, "ostrana-cli: %s: not a job id\n", arg.c_str());
      return false;
    }
  }
  if (!due && request.ids.empty()) {
    std::fputs("ostrana-cli: run needs the id of at least one job\n", stderr);
    return false;
  }
  return true;
}

// The run times of the entries of a job list, as they were when it was loaded: a job whose times
// differ from them at the end was run by this process, which stores its times and nothing else.
class CLoadedRunTimes {
 public:
  explicit CLoadedRunTimes(const JobList& jobs) {
    m_times.reserve(jobs.size());
    for (const auto& entry : jobs) m_times.push_back(Times(*entry));
  }
  // The ids of the jobs whose run times changed since.
  std::vector<uint32_t> Changed(const JobList& jobs) const {
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < jobs.size() && i < m_times.size(); ++i) {
      const RunTimes now = Times(*jobs[i]);
      if (std::memcmp(&now, &m_times[i], sizeof now) != 0) ids.push_back(jobs[i]->nJobId);
    }
    return ids;
  }

 private:
  struct RunTimes {
    DateTimeStamp dtLastRun;
    DateTimeStamp dtNextRun;
  };
  static RunTimes Times(const JobListRecord& entry) { return RunTimes{GetLastRun(entry), GetNextRun(entry)}; }
  std::vector<RunTimes> m_times;
};

// Queues the jobs of `request`; false when an id names no job (the others are queued).
bool QueueRequestedJobs(const RunRequest& request, CCore& core, CRunReport& report, const std::atomic<bool>& stop) {
  if (request.due) {
    for (JobListRecord* entry : core.CheckDueJobs()) report.Queued(*entry);
    return true;
  }
  bool allFound = true;
  std::set<uint32_t> queuedIds;
  for (uint32_t id : request.ids) {
    if (stop.load()) break;
    const JobListRecord* entry = core.FindJob(id);
    if (!entry) {
      std::fprintf(stderr, "ostrana-cli: no job with id %u\n", id);
      allFound = false;
      continue;
    }
    if (!queuedIds.insert(id).second) continue;  // given twice: it runs once
    report.Queued(*entry);
    core.RunJob(id);
  }
  return allFound;
}

int RunJobs(const RunRequest& request) {
  CStopSignals signals;  // before any other thread exists
  CCore* running = nullptr;
  const CLoadedRunTimes* loaded = nullptr;
  // Whenever every job has ended: the times of the jobs that ran, into the job list as it is then.
  CRunReport report([&] { return running->StoreRunTimes(loaded->Changed(running->Jobs())); }, request.verbose,
                    stdout, ChooseRunDisplay(request.quiet, stdout));
  // Every change of status is shown: no progress is dropped.
  CCore core([&](const JobNotice& notice, bool) { report.Handle(notice); }, CoreOptions{false});
  running = &core;
  switch (core.Open()) {  // the guard is held to the end: the job list is saved under it
    case StartupCheck::Ready: break;
    case StartupCheck::AlreadyRunning:
      // The desktop program, when it holds the folder, is given the jobs to run.
      if (!request.due)
        if (const int status = HandOffRun(request.ids, request.verbose, signals); status != HANDOFF_NO_SERVER)
          return status;
      std::fprintf(stderr, "%s\n", ALREADY_RUNNING_TEXT);
      return CLI_EXIT_OTHER_INSTANCE;
    case StartupCheck::GuardFailed:
      std::fprintf(stderr, "ostrana-cli: %s\n", core.GuardError().c_str());
      return CLI_EXIT_FAILED;
    case StartupCheck::NoDatabase:
      std::fprintf(stderr, "%s\n", DATABASE_PROBLEM_TEXT);
      return CLI_EXIT_FAILED;
  }
  if (!core.Load()) return CLI_EXIT_FAILED;  // the store has said why
  const CLoadedRunTimes loadedTimes(core.Jobs());
  loaded = &loadedTimes;

  bool failed = false;
  std::atomic<bool> stop{false};
  signals.Start([&] {
    stop.store(true);
    core.Notices().Wake();
  });
  if (!core.Start()) {
    std::fputs("ostrana-cli: the worker threads could not be started\n", stderr);
    failed = true;  // what is queued now is aborted at once
  }

  // The pool spaces the starts; the jobs' notices are handled here meanwhile.
  if (!QueueRequestedJobs(request, core, report, stop)) failed = true;

  core.Notices().RunUntil([&] { return stop.load() || report.AllEnded(); });
  core.Shutdown();  // asks what still runs to stop and drops what waits
  signals.Stop();  // its callback uses the core, which goes before it

  if (stop.load() || signals.Received()) failed = true;
  if (!report.AllSucceeded()) failed = true;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) failed = true;
  return failed ? CLI_EXIT_FAILED : CLI_EXIT_OK;
}

}  // namespace

int CliRun(const CliOptions& options) {
  if (WantsHelp(options.arguments)) return PrintCommandHelp("run", stdout);
  RunRequest request;
  if (!ParseRunArguments(options, false, request)) {
    PrintUsage(stderr);
    return CLI_EXIT_USAGE;
  }
  if (request.dryRun) return CliDryRun(request.ids, request.verbose);
  return RunJobs(request);
}

int CliRunDue(const CliOptions& options) {
  if (WantsHelp(options.arguments)) return PrintCommandHelp("run-due", stdout);
  RunRequest request;
  if (!ParseRunArguments(options, true, request)) {
    PrintUsage(stderr);
    return CLI_EXIT_USAGE;
  }
  return RunJobs(request);
}
