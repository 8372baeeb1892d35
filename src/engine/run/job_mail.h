// The e-mail notification at the end of a job run: when it is due, what it says (the status line
// and the run's part of the log), how the sender and the login are read from the options, and the
// "[EMAIL] " line that tells the log how it went. Runs on the run's worker thread and blocks it
// for as long as the server dialogue lasts. Knows no window and no notice.
#pragma once

#include "platform/mail/mail_message.h"
#include "platform/mail/smtp_client.h"
#include "platform/fs/file_system.h"
#include "store/job_records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What the notification needs to know about the run that ends.
struct JobMailFacts {
  uint32_t dwActions = 0;      // the job's ACT_* flags
  bool stopRequested = false;  // a stop was requested during the run
  int errors = 0;              // the run's error count
  int outcome = 0;             // OUTCOME_CLEAN, OUTCOME_ERRORS or OUTCOME_NOFILES
};

// How much of the end of the log the mail looks at.
constexpr size_t MAIL_LOG_TAIL_BYTES = 30720;

// True when ACT_EMAIL is set, no stop was requested, ACT_EMAIL_ALWAYS is set (or ACT_EMAIL_ON_ERROR
// with at least one error), and MAIL_ENABLED is set in the options.
bool IsJobMailDue(const JobMailFacts& facts, const OptionsRecord& options);

// The current run's text from the log at `logPath`: of the last MAIL_LOG_TAIL_BYTES bytes (or the
// whole file), what follows the last run separator line (101 "=" and "|"), or all of it when no
// separator line is there; every line feed as CR LF. Empty when the log cannot be opened or read.
std::string ReadRunTextForMail(const std::string& logPath, FileSystem& fs = SystemFileSystem());

// The status line for `outcome`, CR LF, then `runText`.
std::string JobMailBody(int outcome, std::string_view runText);

// The SMTP login type for dwMailFlags: SMTP_LOGIN_NONE, SMTP_LOGIN_SECURE or SMTP_LOGIN_PLAIN; of
// several login bits the last of None, Secure, Plain wins; no login bit at all gives None.
int MailLoginType(uint32_t dwMailFlags);

// Sends the notification when it is due and returns the line to append to the log ("[EMAIL] ..."
// with its line feed), or an empty text when no mail was due. The password (szMailPassword, held
// in memory only) is never part of the line.
std::string SendJobMailAndDescribe(const JobMailFacts& facts, const OptionsRecord& options,
                                   const std::string& logPath, const SmtpClientOptions& smtpOptions = {},
                                   FileSystem& fs = SystemFileSystem());
