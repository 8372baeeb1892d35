// run --dry-run: each job runs as a plan (CJobRun::SetPlanOnly) on this thread, over a file system
// that refuses every change, and its plan lines are printed as they come. The program folder is
// only read: no lock is taken, no leftover swept, no log, job list or extras file written.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/dispatch/startup_checks.h"
#include "cli/cli_commands.h"
#include "cli/cli_jobs.h"
#include "cli/run_report.h"
#include "cli/stop_signals.h"
#include "engine/run/job_run.h"
#include "platform/fs/read_only_file_system.h"
#include "store/record_file.h"
#include "store/run_state.h"

namespace {

// Notices of a plan, handled as they are given: the run is on this very thread. Besides the plan
// lines, the failures that the run meets (its "** " lines) are shown: they are why a plan fails.
// With --verbose, all of the log text the run shows.
class CPlanPrinter : public JobNoticeReceiver {
 public:
  CPlanPrinter(std::FILE* out, bool verbose) : m_out(out), m_verbose(verbose) {}
  void PostNotice(JobNotice notice) override { Handle(notice); }
  void SendNotice(JobNotice notice) override { Handle(notice); }

 private:
  void Handle(const JobNotice& notice) {
    if (notice.nCode == NOTICE_PLAN || (m_verbose && notice.nCode == NOTICE_LOGTEXT)) {
      std::fwrite(notice.text.data(), 1, notice.text.size(), m_out);
    } else if (notice.nCode == NOTICE_LOGTEXT) {
      for (size_t start = 0; start < notice.text.size();) {
        size_t end = notice.text.find('\n', start);
        end = end == std::string::npos ? notice.text.size() : end + 1;
        if (notice.text.compare(start, 2, "**") == 0) std::fwrite(notice.text.data() + start, 1, end - start, m_out);
        start = end;
      }
    }
  }
  std::FILE* m_out;
  bool m_verbose;
};

}  // namespace

int CliDryRun(const std::vector<uint32_t>& ids, bool verbose) {
  CStopSignals signals;  // before any other thread exists
  // The store reads through the default services: they refuse every change too.
  const PlatformServices base = DefaultServices();
  CReadOnlyFileSystem readOnly(base.Files());
  const PlatformServices services = base.WithFiles(readOnly);
  ScopedDefaultServices readOnlyDefaults(services);
  OptionsList options;
  JobList jobs;
  if (!DatabaseFilePresent() || !LoadOptions(options) || options.empty()) {
    std::fprintf(stderr, "%s\n", DATABASE_PROBLEM_TEXT);
    return CLI_EXIT_FAILED;
  }
  if (!LoadJobListForReading(jobs)) return CLI_EXIT_FAILED;

  CPlanPrinter printer(stdout, verbose);
  std::mutex currentMutex;
  JobListRecord* current = nullptr;  // the entry of the plan under way (currentMutex): a signal stops it
  std::atomic<bool> stopped{false};
  signals.Start([&] {
    stopped.store(true);
    std::lock_guard<std::mutex> lock(currentMutex);
    if (current) SetStopRequested(*current, true);
  });

  bool failed = false;
  std::set<uint32_t> done;
  for (uint32_t id : ids) {
    if (!done.insert(id).second) continue;  // given twice: planned once
    const JobListRecord* found = FindEntry(jobs, id);
    if (!found) {
      std::fprintf(stderr, "ostrana-cli: no job with id %u\n", id);
      failed = true;
      continue;
    }
    // The run's own copies, as a worker makes them: the entry's name and type go first.
    JobListRecord entry = *found;
    SetStopRequested(entry, false);
    JobSettingsList settings;
    FileItemList items;
    if (!LoadJobSettings(settings, id) || settings.empty()) {
      std::fprintf(stderr, "ostrana-cli: the settings of job %u cannot be read\n", id);
      failed = true;
      continue;
    }
    settings.front()->nJobType = entry.nJobType;
    SetFieldText(settings.front()->szName, FieldText(entry.szName));
    LoadFileItems(items, id);

    const std::string name(FieldText(entry.szName));
    std::printf("Dry run of job %u %s: nothing is written\n", id, name.c_str());
    std::fflush(stdout);
    RunEnd end = RunEnd::Failed;
    {
      CJobRun run(services, printer, entry, *settings.front(), items, *options.front(), false);
      run.SetPlanOnly(true);
      {
        std::lock_guard<std::mutex> lock(currentMutex);
        current = &entry;
        if (stopped.load()) SetStopRequested(entry, true);
      }
      end = run.Run();
      std::lock_guard<std::mutex> lock(currentMutex);
      current = nullptr;
    }
    const intptr_t status = FinalStatusOf(end);
    std::printf("%u\t%s\t%s\n", id, name.c_str(), CRunReport::StatusText(status, true).c_str());
    std::fflush(stdout);
    if (!CRunReport::Succeeded(status)) failed = true;
  }
  signals.Stop();
  if (stopped.load() || signals.Received()) failed = true;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) failed = true;
  return failed ? CLI_EXIT_FAILED : CLI_EXIT_OK;
}
