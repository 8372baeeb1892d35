/*
 * Turns the end of a log file into display text and picks the name of a saved copy.
 * LogPaneTextOfFile joins the two halves: ReadLogTail fetches the last bytes and notes whether
 * more came before them, and LogPaneText uses that to decide where the text may start.
 * SavedLogPath stands apart and works on the path string alone.
 */
#include "app/dispatch/log_pane_text.h"

#include <memory>

std::string LogPaneText(std::string_view tail, bool longer) {
  const size_t bar = tail.find('|');
  if (bar != std::string_view::npos) return std::string(tail.substr(bar + 1));
  if (!longer) return std::string(tail);
  // The tail of a longer file begins somewhere inside a line: start at the first whole one.
  const size_t lineEnd = tail.find('\n');
  std::string text = PARTIAL_LOG_TEXT;
  if (lineEnd != std::string_view::npos) text.append(tail.substr(lineEnd + 1));
  return text;
}

bool ReadLogTail(const std::string& path, std::string& tail, bool& longer, int& err, FileSystem& fs) {
  // Cleared first, so that every failure leaves an empty tail.
  tail.clear();
  longer = false;
  std::unique_ptr<ReadableFile> file;
  if (!fs.OpenForRead(path, file, err)) return false;
  FileAttributes attributes;
  if (!file->OpenedAttributes(attributes, err) && !fs.ReadAttributes(path, attributes, err)) return false;
  const uint64_t length = attributes.size;
  // A log of 40000 bytes gives 30720 wanted bytes, read from offset 9280.
  const uint64_t wanted = length < LOG_PANE_TAIL_BYTES ? length : LOG_PANE_TAIL_BYTES;
  longer = length > LOG_PANE_TAIL_BYTES;
  if (longer && !file->Seek(length - wanted, err)) return false;
  tail.resize(wanted);
  size_t have = 0;
  // A log that shrinks meanwhile (set aside, cleared) gives what is still there.
  while (have < wanted) {
    size_t got = 0;
    if (!file->Read(tail.data() + have, wanted - have, got, err)) {
      tail.clear();
      return false;
    }
    if (got == 0) break;
    have += got;
  }
  // Cuts off the zero bytes of the first resize that no read has filled.
  tail.resize(have);
  return true;
}

std::string LogPaneTextOfFile(const std::string& path, FileSystem& fs) {
  std::string tail;
  bool longer = false;
  int err = 0;
  if (!ReadLogTail(path, tail, longer, err, fs)) return {};
  return LogPaneText(tail, longer);
}

std::string SavedLogPath(const std::string& chosen) {
  const size_t slash = chosen.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view name = std::string_view(chosen).substr(nameStart);
  if (name.size() > 1 && name.find('.', 1) != std::string_view::npos) return chosen;
  return chosen + ".log";
}
