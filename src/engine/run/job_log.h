// The job log: its name, the lines that every job type shares, the closing block, the pruning of
// set-aside logs, and the rule that finds the current run's text in a log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/date_time_stamp.h"
#include "store/job_records.h"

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

// 101 "=" + "|": the line that opens every run.
const std::string& LogSeparatorLine();
// "\n" + LogSeparatorLine() + "\n": the separator as it is written before every run.
const std::string& LogSeparator();

// The Logs folder + the job id padded to eight digits + ".log".
std::string JobLogPath(uint32_t nJobId);

// The header of a run: separator, "Job Name : " line and the start line.
// `startLabel` is "Backup Job Start :", "Restore Job Start : " or "Synchronize Job Start : ".
std::string LogHeader(std::string_view jobName, std::string_view startLabel, const DateTimeStamp& start);

// What the closing block is made of.
struct ClosingFacts {
  int nJobType = JOB_BACKUP;
  int nOutcome = 0;
  int nProcessed = 0;
  int nErrors = 0;
  bool bStopRequested = false;
  DateTimeStamp dtFinish = DateTimeStamp::NoDate();
};
std::string ComposeClosingBlock(const ClosingFacts& facts);

// The line of a run whose backup is password protected but whose password came back empty (the
// credential store was locked or had no entry): such a run never touches an archive.
std::string NoPasswordLine();

// The line of a run whose files were put in place but whose last flush to the disk failed: they
// may not survive a crash, so the run has an error.
std::string FlushFailedLine(const std::string& folder, const std::string& reason);
// The same without "** Error : " and the line feed, for an exception that ends the run.
std::string FlushFailedText(const std::string& folder, const std::string& reason);

// The reason of a file not copied because the destination ignores case and already holds, under
// the path `earlier` that differs only in case, a file that this run wrote or keeps there.
std::string CaseCollisionReason(const std::string& earlier);

// The note of a file that grew while it was read: it was saved as far as it reached before.
std::string SourceGrewLine(const std::string& path);

// Deletes the job's set-aside logs beyond the newest `nLogsToKeep` when LOG_RETENTION is set.
void PurgeOldLogs(uint32_t nJobId, const OptionsRecord& options);

// The current run's text in (the end of) a log: what follows the last separator line, or the whole
// text when it holds none. The separator counts only where it fills a line of its own, so a file
// name holding "|", or even the separator itself, in a log line cannot cut the run short.
// `atLineStart` tells whether `logText` begins a line: true for a whole log, and for a tail cut
// out of one right after a line feed.
std::string_view CurrentRunText(std::string_view logText, bool atLineStart = true);
