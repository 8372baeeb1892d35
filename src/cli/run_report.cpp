/*
 * Follows the runs of queued jobs through the engine's notices and shows them in one of three
 * ways: a block redrawn in place on a terminal, a line for each change, or failures only. Each
 * notice updates the state kept for its job, from which lines are printed or the block is drawn.
 * Jobs must be announced through Queued first, since status notices for unknown ids are dropped.
 * When all jobs are idle the job list is saved, and a failed save turns runs counted as successes
 * into failures. AllSucceeded then gives the overall result.
 */
#include "cli/run_report.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "app/dispatch/progress_text.h"

namespace {

// Progress is drawn at most this often; every other change at once.
constexpr auto kDrawInterval = std::chrono::milliseconds(100);

// Divides by 1024 until the number is below 1024 or the units run out: 5000000 becomes 4882.8,
// then 4.77, and is shown as "4.8 MiB". Plain bytes get no decimals.
std::string Bytes(uint64_t bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

// Rounds first and splits afterwards, so 59.6 seconds become "1:00" and never "0:60". 3725 seconds
// give "1:02:05".
std::string Duration(double seconds) {
  const long long total = std::llround(seconds);
  char text[32];
  if (total >= 3600) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  else std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  return text;
}

// `line` cut to fewer than `columns` characters (UTF-8), so that the terminal never wraps it and
// the block keeps one row per job.
std::string Fit(const std::string& line, size_t columns) {
  size_t characters = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and aren't counted, so a cut falls only in
    // front of a new character. With 80 columns the 80th character triggers the cut and 79 remain.
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (++characters >= columns) return line.substr(0, i);
  }
  return line;
}

// Asked again at each drawing, so a resized window is followed. 80 is used when the output has no
// size to give.
size_t TerminalColumns(std::FILE* out) {
  winsize size{};
  if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

RunDisplay ChooseRunDisplay(bool quiet, std::FILE* out) {
  if (quiet) return RunDisplay::Quiet;
  const char* term = std::getenv("TERM");
  // An unset TERM doesn't rule out the terminal display; only "dumb" does, as such a terminal
  // can't move the cursor.
  if (isatty(fileno(out)) && !(term && std::string(term) == "dumb")) return RunDisplay::Terminal;
  return RunDisplay::Lines;
}

CRunReport::CRunReport(std::function<bool()> saveJobList, bool verbose, std::FILE* out, RunDisplay display)
    : m_saveJobList(std::move(saveJobList)), m_verbose(verbose), m_out(out), m_display(display) {}

// Queuing an id again renews its name but keeps its state and its row. m_order and m_jobs thus
// hold the same ids, which the lookup in Draw relies on.
void CRunReport::Queued(const JobListRecord& entry) {
  auto [it, added] = m_jobs.try_emplace(entry.nJobId);
  it->second.name = FieldText(entry.szName);
  if (added) m_order.push_back(entry.nJobId);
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
    // Zero has two meanings: progress at the start while a job runs, and a job that never ran when
    // it is the final status.
    case 0: return final ? "Not run" : "0 %";
    default: return std::to_string(status);
  }
}

bool CRunReport::Succeeded(intptr_t finalStatus) {
  // A final 0, shown as "Not run", is not a failure.
  return finalStatus == STATUS_SUCCESS || finalStatus == STATUS_NOFILES || finalStatus == 0;
}

std::string CRunReport::TerminalLine(const LineFacts& facts) {
  std::string line = std::to_string(facts.id) + " " + facts.name + "  " + facts.status;
  const JobProgressCounts& c = facts.counts;
  if (facts.ended) {
    // A run that went through all of its files: their number and size (a synchronize shows its
    // progress only at the files it copies); else how far it came.
    if (c.nFilesTotal > 0 && facts.complete) {
      line += "  " + std::to_string(c.nFilesTotal) + (c.nFilesTotal == 1 ? " file" : " files");
      if (c.nBytesTotal > 0) line += "  " + Bytes(c.nBytesTotal);
    } else if (c.nFilesTotal > 0) {
      line += "  " + std::to_string(c.nFilesDone) + "/" + std::to_string(c.nFilesTotal) + " files";
      if (c.nBytesTotal > 0) line += "  " + Bytes(c.nBytesDone) + "/" + Bytes(c.nBytesTotal);
    }
    if (facts.seconds > 0) line += "  in " + Duration(facts.seconds);
    return line;
  }
  // Without a total there is nothing to measure against, so the line ends after the status.
  if (c.nFilesTotal == 0) return line;
  line += "  " + std::to_string(c.nFilesDone) + "/" + std::to_string(c.nFilesTotal) + " files";
  if (c.nBytesTotal > 0) line += "  " + Bytes(c.nBytesDone) + "/" + Bytes(c.nBytesTotal);
  // No rate or time left is given in the first second, when a few bytes would make wild numbers.
  if (facts.seconds >= 1 && c.nBytesDone > 0)
    line += "  " + Bytes(static_cast<uint64_t>(static_cast<double>(c.nBytesDone) / facts.seconds)) + "/s";
  // What is left, at the pace so far: by bytes where they are known, else by files.
  const double done = c.nBytesTotal > 0 ? static_cast<double>(c.nBytesDone) : static_cast<double>(c.nFilesDone);
  const double total = c.nBytesTotal > 0 ? static_cast<double>(c.nBytesTotal) : static_cast<double>(c.nFilesTotal);
  // The time used is scaled by what remains: 30 seconds for 25 of 100 leave 30 * 75 / 25 = 90
  // seconds, shown as "1:30 left". `done` must be above zero for the division, and `total >= done`
  // keeps the result from going negative.
  if (facts.seconds >= 1 && done > 0 && total >= done) line += "  " + Duration(facts.seconds * (total - done) / done) + " left";
  return line;
}

void CRunReport::Handle(const JobNotice& notice) {
  switch (notice.nCode) {
    case NOTICE_STATUS: {
      auto it = m_jobs.find(notice.nJobId);
      if (it == m_jobs.end()) return;
      Status(it->second, notice.nJobId, notice);
      // Plain percentages may wait for the draw interval; status changes, also those sent as
      // negative values, are drawn at once.
      Draw(!notice.IsProgress() || notice.nValue < 0);
      break;
    }
    case NOTICE_LOGTEXT:
      if (m_verbose) {
        // The block is taken away, the log text written in its place and the block drawn anew
        // below it. The text should end with a newline, because drawing begins by erasing the row
        // the cursor is on.
        ClearBlock();
        std::fwrite(notice.text.data(), 1, notice.text.size(), m_out);
        std::fflush(m_out);
        Draw(true);
      }
      break;
    case NOTICE_ALL_IDLE:
      if (!m_saveJobList()) SaveFailed();  // the store has said why
      break;
    default: break;
  }
}

// Three fields separated by tabs, for scripts to split. The flush lets a reader at the other end
// of a pipe see each line as it happens.
void CRunReport::PrintLine(uint32_t id, const Job& job, const std::string& text) {
  std::fprintf(m_out, "%u\t%s\t%s\n", id, job.name.c_str(), text.c_str());
  std::fflush(m_out);
}

// The engine posts its own end status (Success, Nothing to process, Stopped) and the closing
// step's 100 % before the worker's final status restates how the run ended: a line shows each
// change once, and the end once, from the final status.
void CRunReport::Status(Job& job, uint32_t id, const JobNotice& notice) {
  const intptr_t value = notice.nValue;
  const Clock::time_point now = Clock::now();
  // A notice without counts keeps the earlier ones, so the closing line can still show files and
  // sizes.
  if (notice.counts.nFilesTotal > 0) job.counts = notice.counts;
  // A job whose first notice is already the final one never begins, and its line then shows no
  // duration.
  if (!job.begun && value >= 0 && !notice.bFinal) {
    job.begun = true;
    job.began = now;
  }
  std::string shown;  // the line to print, if any
  if (notice.bFinal) {
    const std::string text = StatusText(value, true);
    // If the last text shown says the same, as when "Failed" was reported before the end, the line
    // isn't printed twice.
    if (text != job.lastText) shown = text;
    job.lastText = text;
    // Only the first final status counts; a further one must not raise m_ended again or move the
    // end time.
    if (!job.ended) {
      job.ended = true;
      job.finalStatus = value;
      job.endedAt = now;
      ++m_ended;
    }
    if (m_display == RunDisplay::Quiet && !Succeeded(value)) PrintLine(id, job, text);
  } else if (value >= 0 && value <= 100) {
    // Only a changed percentage is shown: 40, 40, 41 give two lines.
    if (value != job.lastPercent) shown = job.lastText = StatusText(value, false);
    job.lastPercent = value;
  } else if (value == STATUS_FAILED) {
    if (!job.failureShown) shown = job.lastText = StatusText(value, false);
    job.failureShown = true;
    // With -1 stored, the next percentage is shown even if it equals the one before the failure,
    // so the line doesn't stay at "Failed" while the job goes on.
    job.lastPercent = -1;
  } else if (value == STATUS_PENDING) {
    shown = job.lastText = StatusText(value, false);
    job.lastPercent = -1;
  }
  if (m_display == RunDisplay::Lines && !shown.empty()) PrintLine(id, job, shown);
}

void CRunReport::Draw(bool force) {
  if (m_display != RunDisplay::Terminal) return;
  const Clock::time_point now = Clock::now();
  // A newly queued job changes the number of rows and is drawn without waiting. A change skipped
  // here isn't lost, since the next drawing reads the stored state.
  if (!force && m_drawnLines == m_order.size() && now - m_lastDraw < kDrawInterval) return;
  m_lastDraw = now;
  const size_t columns = TerminalColumns(m_out);
  std::string text;
  // Moves the cursor up to the block's first row. This works only while each job takes exactly one
  // row, which Fit ensures, and while nothing else has been written below the block.
  if (m_drawnLines > 0) text += "\r\x1b[" + std::to_string(m_drawnLines) + "A";
  for (uint32_t id : m_order) {
    const Job& job = m_jobs.at(id);
    LineFacts facts;
    facts.id = id;
    facts.name = job.name;
    facts.status = job.lastText.empty() ? "Queued" : job.lastText;
    // A failure during a run stays visible beside later percentages, as in "40 % (errors)".
    if (!job.ended && job.failureShown && facts.status != "Failed") facts.status += " (errors)";
    facts.ended = job.ended;
    facts.complete = job.ended && job.finalStatus == STATUS_SUCCESS;
    facts.counts = job.counts;
    if (job.begun)
      facts.seconds = std::chrono::duration<double>((job.ended ? job.endedAt : now) - job.began).count();
    text += "\r\x1b[2K" + Fit(TerminalLine(facts), columns) + "\n";
  }
  m_drawnLines = m_order.size();
  std::fwrite(text.data(), 1, text.size(), m_out);
  std::fflush(m_out);
}

void CRunReport::ClearBlock() {
  if (m_display != RunDisplay::Terminal || m_drawnLines == 0) return;
  const std::string text = "\r\x1b[" + std::to_string(m_drawnLines) + "A\x1b[J";
  std::fwrite(text.data(), 1, text.size(), m_out);
  // Zero tells the next Draw that there is no block to move up over.
  m_drawnLines = 0;
}

// The runs that ended so far lose their stored times: none of them may stand as a success.
void CRunReport::SaveFailed() {
  m_saveFailed = true;
  // The block goes first, and the flush puts that ahead of the message on stderr; otherwise the
  // next drawing would overwrite the message.
  ClearBlock();
  std::fflush(m_out);
  std::fputs("ostrana-cli: the job list could not be saved: the last and next run times of the jobs are not stored\n",
             stderr);
  for (auto& [id, job] : m_jobs) {
    // Jobs still running, already failed or not run keep their state; only shown successes are
    // taken back.
    if (!job.ended || (job.finalStatus != STATUS_SUCCESS && job.finalStatus != STATUS_NOFILES)) continue;
    job.finalStatus = STATUS_FAILED;
    job.lastText = StatusText(STATUS_FAILED, true);
    if (m_display != RunDisplay::Terminal) PrintLine(id, job, job.lastText);
  }
  Draw(true);
}

// A job that was queued but never ended counts against success. With no jobs at all the answer is
// true, unless a save failed.
bool CRunReport::AllSucceeded() const {
  if (m_saveFailed) return false;
  for (const auto& [id, job] : m_jobs) {
    if (!job.ended) return false;
    if (!Succeeded(job.finalStatus)) return false;
  }
  return true;
}
