#include "engine/run/job_mail.h"

#include "engine/run/job_log.h"
#include "engine/run/job_notice.h"
#include "engine/mail/mail_sender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

// The line that opens every run in the log, without its line feeds.
const std::string kSeparatorLine = std::string(101, '=') + "|";

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view Trim(std::string_view text) {
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

struct LogTail {
  std::string text;
  bool atLineStart = true;  // the text begins a line (the whole file, or a cut right after a line feed)
  bool cut = false;         // the text does not begin at the start of the file
};

bool ReadAt(int fd, char* buffer, size_t size, off_t offset, size_t& got) {
  got = 0;
  while (got < size) {
    ssize_t n = pread(fd, buffer + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;  // the file shrank meanwhile
    got += static_cast<size_t>(n);
  }
  return true;
}

// Reads the last `limit` bytes of the file, with the byte before them to tell whether they begin a
// line. Opened read-only, so the writers of the log are not disturbed.
bool ReadLogTail(const std::string& path, size_t limit, LogTail& tail) {
  int fd;
  do fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (ok) {
    const off_t size = info.st_size;
    const off_t start = size > static_cast<off_t>(limit) ? size - static_cast<off_t>(limit) : 0;
    const off_t from = start > 0 ? start - 1 : 0;
    std::string bytes(static_cast<size_t>(size - from), '\0');
    size_t got = 0;
    ok = ReadAt(fd, bytes.data(), bytes.size(), from, got);
    bytes.resize(got);
    if (ok && start > 0 && !bytes.empty()) {
      tail.atLineStart = bytes[0] == '\n';
      tail.cut = true;
      bytes.erase(0, 1);
    }
    tail.text = std::move(bytes);
  }
  close(fd);
  return ok;
}

// What a text-mode read gives: each CR LF as one LF.
std::string WithoutCarriageReturns(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Where the text after the last separator line begins, or npos. The separator must fill a line of
// its own, so a file name that holds "|" (or even a row of "=" and "|") cannot pass for one.
size_t AfterLastSeparatorLine(std::string_view text, bool atLineStart) {
  size_t at = text.rfind(kSeparatorLine);
  while (at != std::string_view::npos) {
    const size_t end = at + kSeparatorLine.size();
    const bool startsLine = at == 0 ? atLineStart : text[at - 1] == '\n';
    const bool endsLine = end == text.size() || text[end] == '\n';
    if (startsLine && endsLine) return end;
    if (at == 0) break;
    at = text.rfind(kSeparatorLine, at - 1);
  }
  return std::string_view::npos;
}

// Drops the rest of a UTF-8 character whose first bytes lie before the cut.
std::string_view FromCharacterBoundary(std::string_view text) {
  size_t skip = 0;
  while (skip < text.size() && skip < 3 && (static_cast<unsigned char>(text[skip]) & 0xC0) == 0x80) ++skip;
  return text.substr(skip);
}

}  // namespace

bool IsJobMailDue(const JobMailFacts& facts, const OptionsRecord& options) {
  if ((facts.dwActions & ACT_EMAIL) == 0 || facts.stopRequested) return false;
  const bool always = (facts.dwActions & ACT_EMAIL_ALWAYS) != 0;
  const bool onError = (facts.dwActions & ACT_EMAIL_ON_ERROR) != 0 && facts.errors > 0;
  return (always || onError) && (options.dwMailFlags & MAIL_ENABLED) != 0;
}

std::string ReadRunTextForMail(const std::string& logPath) {
  LogTail tail;
  if (!ReadLogTail(logPath, MAIL_LOG_TAIL_BYTES, tail)) return {};
  const std::string text = WithoutCarriageReturns(tail.text);
  const size_t after = AfterLastSeparatorLine(text, tail.atLineStart);
  std::string_view run(text);
  if (after != std::string_view::npos)
    run.remove_prefix(after);
  else if (tail.cut)
    run = FromCharacterBoundary(run);
  return WithCrLf(run);
}

std::string JobMailBody(int outcome, std::string_view runText) {
  // Anything but a clean run or an empty selection reads as a failure: a mail never calls a run
  // of unknown outcome a success.
  std::string body = outcome == OUTCOME_CLEAN     ? "No errors"
                     : outcome == OUTCOME_NOFILES ? "*** No Files Were Backup ***"
                                                  : "*** Job Failed with some errors ***";
  body += "\r\n";
  body += runText;
  return body;
}

int MailLoginType(uint32_t dwMailFlags) {
  int loginType = SMTP_LOGIN_NONE;
  if (dwMailFlags & MAIL_LOGIN_NONE) loginType = SMTP_LOGIN_NONE;
  if (dwMailFlags & MAIL_LOGIN_SECURE) loginType = SMTP_LOGIN_SECURE;
  if (dwMailFlags & MAIL_LOGIN_PLAIN) loginType = SMTP_LOGIN_PLAIN;
  return loginType;
}

MailAddress ParseMailFrom(std::string_view szMailFrom) {
  const std::string_view text = Trim(szMailFrom);
  const size_t open = text.find('<');
  if (open != std::string_view::npos) {
    const size_t close = text.find('>', open + 1);
    if (close != std::string_view::npos && close > open + 1)
      return {std::string(Trim(text.substr(0, open))), std::string(text.substr(open + 1, close - open - 1))};
  }
  return {std::string(), std::string(text)};
}

std::string SendJobMailAndDescribe(const JobMailFacts& facts, const OptionsRecord& options,
                                   const std::string& logPath, const SmtpClientOptions& smtpOptions) {
  if (!IsJobMailDue(facts, options)) return {};
  const std::string server(FieldText(options.szSmtpServer));
  if (server.empty()) return "[EMAIL] * Cannot send Email * : Please verify your email settings\n";

  const std::string_view mailTo = FieldText(options.szMailTo);
  const std::string_view mailFrom = FieldText(options.szMailFrom);
  CMailSender sender(smtpOptions);
  // Without a sender or a recipient the message stays empty, and the server's refusal of it is
  // what the log reports.
  if (!mailTo.empty() && !mailFrom.empty()) {
    const MailAddress from = ParseMailFrom(mailFrom);
    sender.BuildMessage(from.name, from.address, mailTo, FieldText(options.szMailSubject),
                        JobMailBody(facts.outcome, ReadRunTextForMail(logPath)), "utf-8");
  }
  std::string outcomeText;
  const int result = sender.Send(server, MailLoginType(options.dwMailFlags), std::string(FieldText(options.szMailUser)),
                                 std::string(FieldText(options.szMailPassword)), static_cast<int>(options.nSmtpPort),
                                 outcomeText);
  if (result == SEND_MAIL_SENT) return "[EMAIL] sent to " + EscapeForLog(mailTo) + "\n";
  return "[EMAIL] " + outcomeText + "\n" + sender.LastResponse() + "\n";
}
