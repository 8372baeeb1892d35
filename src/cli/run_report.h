// What ostrana-cli run and run-due show of their jobs, in one of three ways:
//  - Lines (standard output is not a terminal): one line per change of a job's status
//    ("<id>\t<name>\t<status>"), each change once: the engine's own end status and the closing
//    step's 100 % are not repeated, since the worker's final status follows them;
//  - Terminal: one line per job, rewritten in place as the job goes on (status, files, bytes,
//    rate, time left), left with its final status;
//  - Quiet: only the final status lines of the jobs that did not succeed.
// With --verbose the log-pane text comes along. Used on the main thread only, as the notice loop's
// handler. When the job list cannot be saved after runs, each of them that had ended with success
// is shown as failed: its times are not stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/run/job_notice.h"
#include "store/job_records.h"

enum class RunDisplay { Lines, Terminal, Quiet };
// How run and run-due show their jobs on `out`: Quiet when asked, Terminal when `out` is a terminal
// (and TERM is not "dumb"), else Lines.
RunDisplay ChooseRunDisplay(bool quiet, std::FILE* out);

class CRunReport {
 public:
  // `saveJobList` saves the job list when the last running job has ended; false when it failed
  // (and has said why).
  CRunReport(std::function<bool()> saveJobList, bool verbose, std::FILE* out, RunDisplay display = RunDisplay::Lines);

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
  // A final status that counts as a success of the run (see AllSucceeded).
  static bool Succeeded(intptr_t finalStatus);

  // The terminal line of one job: "<id> <name>  <status>" and, as far as they are known, the
  // files and bytes done, the rate and the time left (while it runs) or taken (once it ended).
  struct LineFacts {
    uint32_t id = 0;
    std::string name;
    std::string status;
    bool ended = false;
    bool complete = false;  // it ended with success, having gone through every file
    JobProgressCounts counts;
    double seconds = 0;  // since the job began; 0 when it has not
  };
  static std::string TerminalLine(const LineFacts& facts);

 private:
  using Clock = std::chrono::steady_clock;
  struct Job {
    std::string name;
    std::string lastText;
    intptr_t lastPercent = -1;  // the last percentage shown, -1 none since the last other status
    bool failureShown = false;  // an interim "Failed" was shown
    bool ended = false;
    intptr_t finalStatus = STATUS_FAILED;
    JobProgressCounts counts;
    bool begun = false;
    Clock::time_point began;
    Clock::time_point endedAt;
  };
  void Status(Job& job, uint32_t id, const JobNotice& notice);
  void PrintLine(uint32_t id, const Job& job, const std::string& text);
  void SaveFailed();
  // Terminal: the block of job lines drawn anew (`force`: also a progress that comes soon after
  // the last drawing), or cleared for other text to go above it.
  void Draw(bool force);
  void ClearBlock();

  std::function<bool()> m_saveJobList;
  bool m_verbose;
  std::FILE* m_out;
  RunDisplay m_display;
  std::map<uint32_t, Job> m_jobs;
  std::vector<uint32_t> m_order;  // the jobs in the order they were queued
  size_t m_ended = 0;
  bool m_saveFailed = false;
  size_t m_drawnLines = 0;
  Clock::time_point m_lastDraw{};
};
