/*
 * Handles the text and the files of job logs: makes names fit on one log line, prunes a job's old
 * logs and finds the latest run in a log's text. The functions keep no state between calls, and
 * only the pruning changes anything on disk.
 */
#include "engine/run/job_log.h"

#include <algorithm>
#include <vector>

#include "engine/run/log_lines.h"
#include "platform/fs/file_system.h"
#include "platform/fs/file_utilities.h"
#include "platform/fs/path_compare.h"
#include "platform/fs/program_folders.h"
#include "store/record_file.h"

namespace {

// Taken as unsigned, so bytes from 0x80 up, as in UTF-8 names, are not mistaken for control
// characters.
bool IsEscaped(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

std::string EscapeForLog(std::string_view name) {
  const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
    return c == '\\' || IsEscaped(static_cast<unsigned char>(c));
  });
  if (plain) return std::string(name);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size() + 8);
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (IsEscaped(c)) {
      out += "\\x";
      // High half first: byte 0x1b becomes "\x1b".
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else if (c == '\\') {
      const unsigned char next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
      // A backslash is doubled only where it could be read as the start of an escape: "a\b" stays
      // as it is, "a\new" becomes "a\\new", and one at the end stays single.
      const bool readsAsEscape = i + 1 < name.size() && (next == 'n' || next == 'x' || next == '\\' || IsEscaped(next));
      out += readsAsEscape ? "\\\\" : "\\";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string JobLogPath(uint32_t nJobId) { return GetLogsFolder() + JobFileName(nJobId, ".log"); }

void PurgeOldLogs(uint32_t nJobId, const OptionsRecord& options, FileSystem& fs) {
  if ((options.dwLogFlags & LOG_RETENTION) == 0) return;
  const std::string folder = GetLogsFolder();
  // The eight-digit id, an underscore and anything: the job's set-aside logs, never its current log.
  const std::string pattern = JobFileName(nJobId, "_*.*");
  std::vector<FolderEntry> entries;
  int err = 0;
  ListFolderEntries(folder, pattern, entries, err, fs);  // a folder that cannot be read has nothing to prune
  std::vector<std::string> logs;
  for (const FolderEntry& e : entries) {
    if (!e.attributes.isFolder) logs.push_back(folder + e.name);
  }
  std::sort(logs.begin(), logs.end(), [](const std::string& a, const std::string& b) {
    return ComparePaths(a, b) > 0;  // newest first: the stamp in the name runs year to minute
  });
  // Zero or a negative setting keeps none; a negative number cast directly would become a huge
  // count and nothing would be deleted.
  const size_t keep = options.nLogsToKeep > 0 ? static_cast<size_t>(options.nLogsToKeep) : 0;
  // A log that cannot be deleted stays, unreported: the next run's pruning tries it again.
  for (size_t i = keep; i < logs.size(); ++i) DeleteFileForced(logs[i], fs);
}

std::string_view CurrentRunText(std::string_view logText, bool atLineStart) {
  const std::string& separator = LogSeparatorLine();
  size_t at = logText.rfind(separator);
  while (at != std::string_view::npos) {
    const size_t end = at + separator.size();
    // At the very start of the text only the caller knows whether a line begins there, as when the
    // text is the tail of a log.
    const bool startsLine = at == 0 ? atLineStart : logText[at - 1] == '\n';
    const bool endsLine = end == logText.size() || logText[end] == '\n';
    if (startsLine && endsLine) return logText.substr(end);
    // Without this, at - 1 would wrap round to npos and the search would start again from the end,
    // forever.
    if (at == 0) break;
    at = logText.rfind(separator, at - 1);
  }
  return logText;
}

std::string FailureReason(const std::string& systemText) {
  std::string text;
  text.reserve(systemText.size());
  for (char c : systemText) {
    // Line breaks are dropped, not replaced by spaces, so the reason stays on one line: "a\r\nb"
    // gives "ab".
    if (c != '\r' && c != '\n') text += c;
  }
  return text;
}
