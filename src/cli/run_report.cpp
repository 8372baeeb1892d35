/*
 * Keeps one record per queued job and updates it from the notices. Queued has to create the record
 * first; Status then prints changed texts and counts endings, which AllEnded compares with the
 * number of records. The idle notice triggers the save, and a failed save turns earlier successes
 * into failures.
 */
#include "cli/run_report.h"

#include <utility>

#include "app/dispatch/progress_text.h"

CRunReport::CRunReport(std::function<bool()> saveJobList, bool verbose, std::FILE* out)
    : m_saveJobList(std::move(saveJobList)), m_verbose(verbose), m_out(out) {}

void CRunReport::Queued(const JobListRecord& entry) {
  Job& job = m_jobs[entry.nJobId];
  job.name = FieldText(entry.szName);
}

std::string CRunReport::StatusText(intptr_t status, bool final) {
  std::string text = ProgressCellText(status);
  if (!text.empty()) {
    if (text.back() == ' ') text.pop_back();
    return text;
  }
  switch (status) {
    case STATUS_FAILED: return "Failed";
    case STATUS_NOFILES: return "Nothing to process";
    // A plain 0 is progress while the job runs, but as the final status it means that the run
    // never took place.
    case 0: return final ? "Not run" : "0 %";
    default: return std::to_string(status);
  }
}

void CRunReport::Handle(const JobNotice& notice) {
  switch (notice.nCode) {
    case NOTICE_STATUS: {
      auto it = m_jobs.find(notice.nJobId);
      // A status for a job that was never passed to Queued is ignored.
      if (it == m_jobs.end()) return;
      Status(it->second, notice.nJobId, notice.nValue, notice.bFinal);
      break;
    }
    case NOTICE_LOGTEXT:
      if (m_verbose) {
        std::fwrite(notice.text.data(), 1, notice.text.size(), m_out);
        std::fflush(m_out);
      }
      break;
    case NOTICE_ALL_IDLE:
      if (!m_saveJobList()) SaveFailed();  // the store has said why
      break;
    default: break;
  }
}

void CRunReport::Status(Job& job, uint32_t id, intptr_t value, bool final) {
  const std::string text = StatusText(value, final);
  // Compares texts, not values: two statuses that read the same give one line.
  if (text != job.lastText) {
    job.lastText = text;
    std::fprintf(m_out, "%u\t%s\t%s\n", id, job.name.c_str(), text.c_str());
    std::fflush(m_out);
  }
  // Only the first final status counts, so m_ended cannot exceed the number of jobs.
  if (final && !job.ended) {
    job.ended = true;
    job.finalStatus = value;
    ++m_ended;
  }
}

// The runs that ended so far lose their stored times: none of them may stand as a success.
void CRunReport::SaveFailed() {
  m_saveFailed = true;
  std::fputs("ostrana-cli: the job list could not be saved: the last and next run times of the jobs are not stored\n",
             stderr);
  for (auto& [id, job] : m_jobs) {
    if (!job.ended || (job.finalStatus != STATUS_SUCCESS && job.finalStatus != STATUS_NOFILES)) continue;
    // Set directly, because Status leaves the result of an ended job alone; the call below only
    // prints the new text.
    job.finalStatus = STATUS_FAILED;
    Status(job, id, STATUS_FAILED, false);
  }
}

bool CRunReport::AllSucceeded() const {
  if (m_saveFailed) return false;
  // With no jobs queued the loop finds nothing against success, so a run-due with nothing due
  // succeeds.
  for (const auto& [id, job] : m_jobs) {
    if (!job.ended) return false;
    if (job.finalStatus != STATUS_SUCCESS && job.finalStatus != STATUS_NOFILES && job.finalStatus != 0) return false;
  }
  return true;
}
