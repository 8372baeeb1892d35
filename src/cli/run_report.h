// What ostrana-cli run and run-due show of their jobs: one line per change of a job's status
// ("<id>\t<name>\t<status>"), the log-pane text with --verbose, and how each run ended. Used on
// the main thread only, as the notice loop's handler. When the job list cannot be saved after
// runs, each of them that had ended with success is shown as failed: its times are not stored.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "engine/run/job_notice.h"
#include "store/job_records.h"

class CRunReport {
 public:
  // `saveJobList` saves the job list when the last running job has ended; false when it failed
  // (and has said why).
  CRunReport(std::function<bool()> saveJobList, bool verbose, std::FILE* out);

  // A job has been queued (before its STATUS_PENDING is handled).
  void Queued(const JobListRecord& entry);
  void Handle(const JobNotice& notice);

  // Every queued job has ended: run, found nothing to run, or aborted.
  bool AllEnded() const { return m_ended == m_jobs.size(); }
  // Every queued job ended with success, nothing to process or nothing to do (a scheduled start of
  // a job without a schedule), and every save of the job list worked.
  bool AllSucceeded() const;

  // The text of a status line: the Progress cell's, without its trailing blank; where the cell
  // would be empty, "Failed" (STATUS_FAILED), "Nothing to process" (STATUS_NOFILES), "Not run"
  // (the final status 0 of a scheduled start that did not run) or "0 %".
  static std::string StatusText(intptr_t status, bool final);

 private:
  struct Job {
    std::string name;
    std::string lastText;
    bool ended = false;
    intptr_t finalStatus = STATUS_FAILED;
  };
  void Status(Job& job, uint32_t id, intptr_t value, bool final);
  void SaveFailed();

  std::function<bool()> m_saveJobList;
  bool m_verbose;
  std::FILE* m_out;
  std::map<uint32_t, Job> m_jobs;
  size_t m_ended = 0;
  bool m_saveFailed = false;
};
