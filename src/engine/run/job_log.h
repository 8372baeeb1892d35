// The job log: its name, how names are written into it, the pruning of set-aside logs, and the rule
// that finds the current run's text in a log. Its lines are built in log_lines.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/job_records.h"

class FileSystem;

// A name (a path, a file or job name, a command line, or a text that carries one, such as an
// exception's message) as it is written into a log line and the log pane. A name may hold any
// byte, and a line feed in it would start a line that reads like the program's own ("Files
// processed: 99"), so control characters are escaped: a line feed as the two characters "\n",
// every other character below 0x20 and DEL as "\x" and two lower-case hex digits ("\x09" for a
// tab). A backslash stays as it is unless the text after it would then read as an escape (it is
// followed by "n", "x", another backslash or an escaped character): it is then written "\\".
// So an ordinary "a\b" is shown as it is, and every shown text stands for one name only. Apply it
// once to each name where a log line is composed, never to a whole line.
std::string EscapeForLog(std::string_view name);

// The system's text for an error with every CR and LF removed, for a failure line.
std::string FailureReason(const std::string& systemText);

// The Logs folder + the job id padded to eight digits + ".log".
std::string JobLogPath(uint32_t nJobId);

// Deletes the job's set-aside logs beyond the newest `nLogsToKeep` when LOG_RETENTION is set.
void PurgeOldLogs(uint32_t nJobId, const OptionsRecord& options, FileSystem& fs);

// The current run's text in (the end of) a log: what follows the last separator line, or the whole
// text when it holds none. The separator counts only where it fills a line of its own, so a file
// name holding "|", or even the separator itself, in a log line cannot cut the run short.
// `atLineStart` tells whether `logText` begins a line: true for a whole log, and for a tail cut
// out of one right after a line feed.
std::string_view CurrentRunText(std::string_view logText, bool atLineStart = true);
