// What the main window's log pane shows of a job's log file, and the name a saved copy of a log
// gets. Plain C++, so that the rules are tested without a window.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/fs/file_system.h"

// The pane shows at most this many bytes from the end of a log.
inline constexpr size_t LOG_PANE_TAIL_BYTES = 30720;
// Put in front of a log's tail that holds no separator, so that the pane starts at a line.
inline constexpr const char PARTIAL_LOG_TEXT[] =
    "** Partial Log File **  Use the View option to view the entire file\n\n";

// The pane's text for `tail`, the last bytes of a log (all of it when `longer` is false; the last
// LOG_PANE_TAIL_BYTES bytes of a longer file when it is true). Every run begins with a separator
// line that ends in "|", so the text starts right after the first "|" in the tail. A tail of a
// longer file without one starts at its first whole line, after PARTIAL_LOG_TEXT; a whole file
// without one is shown as it is. Line ends stay line feeds.
std::string LogPaneText(std::string_view tail, bool longer);

// Reads the last LOG_PANE_TAIL_BYTES bytes (or fewer, the whole file) of the file at `path` into
// `tail`; `longer` tells whether the file held more than that. False with the errno when the file
// cannot be opened or read.
bool ReadLogTail(const std::string& path, std::string& tail, bool& longer, int& err,
                 FileSystem& fs = SystemFileSystem());

// The pane's text for the log file at `path`; empty when it is missing or cannot be read.
std::string LogPaneTextOfFile(const std::string& path, FileSystem& fs = SystemFileSystem());

// The path a copy of a log is saved under, from the path the user chose: ".log" is appended when
// the file's name holds no "." at or after its second character ("notes" and ".notes" get it,
// "notes.txt" and "a.b" are kept). Only the name counts, not the folders above it.
std::string SavedLogPath(const std::string& chosen);
