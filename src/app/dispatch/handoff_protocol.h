// The hand-off of runs from ostrana-cli to the desktop program that holds the program folder: where
// its socket lives and the line protocol both ends speak. The server is in handoff_server.h, the
// client in cli/cli_handoff.h.
//
// Socket. An AF_UNIX stream socket named after the program folder's Data folder (its real path,
// hashed) in the folder "ostrana" of the user's runtime folder ($XDG_RUNTIME_DIR, else
// /run/user/<uid> when that is the user's own): <runtime>/ostrana/<16 hex digits>.sock. The folder
// is the user's alone (0700) and the socket owner-only (0600). Both ends read the other's user id
// with SO_PEERCRED and refuse a peer of another user; neither takes a path or a file name from the
// peer: the only things that cross are job ids, statuses, job names and log texts.
//
// Protocol, version 1. Lines of UTF-8 text ending with "\n" (no line longer than
// HANDOFF_MAX_LINE bytes, the "\n" included); fields are separated by one blank; free text (a job
// name, a log text) is the last field, escaped by HandoffEscape. A side that receives anything it
// does not expect, or too much, says "ERR <text>" where it still can and closes the connection.
//
//   server: OSTRANA-HANDOFF 1          on accepting (or ERR <text> and closes: another user,
//                                      too many connections)
//   client: OSTRANA-HANDOFF 1          the version it speaks (another: ERR and closed)
//   client: RUN <verbose> <id>...      verbose 0 or 1 (the log texts too); 1 to
//                                      HANDOFF_MAX_JOBS decimal job ids; each id is taken once
//   server, for each distinct id in the order given, one of:
//           QUEUED <id> <name>         queued as a user start in the desktop program
//           NOJOB <id>                 no job with that id
//           BUSY <id>                  queued or running already (or held back): not queued
//           NOTRUN <id>                no work item could be made: not queued
//   server: STATUS <id> <value> <final>  each status of a queued job (the job's NOTICE_STATUS:
//                                      value as in engine/run/job_notice.h, final 0 or 1)
//   server: TEXT <id> <text>           with verbose: what the run adds to the log pane
//   client: STOP                       (at any time after RUN) asks the queued jobs to stop
//   server: END                        every queued job has had its final status; then closes
//
// A client that disconnects leaves its jobs to the desktop program, which runs them to their end.
// When the desktop program ends first, the connection closes without END.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr const char HANDOFF_GREETING[] = "OSTRANA-HANDOFF 1";
inline constexpr size_t HANDOFF_MAX_LINE = 65536;
inline constexpr size_t HANDOFF_MAX_JOBS = 1000;

// The socket of the program folder whose Data folder is `dataFolder`. False with `error` when
// there is no runtime folder of the user's, or the name would not fit a socket address.
bool HandoffSocketPath(const std::string& dataFolder, std::string& path, std::string& error);

// Free text on one line: "\\" and every byte below 0x20 or 0x7f as "\\xHH".
std::string HandoffEscape(std::string_view text);
// The reverse; false for a malformed escape.
bool HandoffUnescape(std::string_view text, std::string& out);
