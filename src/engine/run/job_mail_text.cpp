#include "engine/run/job_mail.h"

#include "engine/run/job_log.h"
#include "engine/run/job_notice.h"
#include "engine/mail/mail_sender.h"

#include <memory>
#include <utility>

#include "platform/fs/file_system.h"

namespace {

struct LogTail {
  std::string text;
  bool atLineStart = true;  // the text begins a line (the whole file, or a cut right after a line feed)
  bool cut = false;         // the text does not begin at the start of the file
};

// Reads up to `size` bytes from the file's position; fewer only when the file ends (it may have
// shrunk meanwhile).
bool ReadUpTo(ReadableFile& file, char* buffer, size_t size, size_t& got) {
  got = 0;
  int err = 0;
  while (got < size) {
    size_t n = 0;
    if (!file.Read(buffer + got, size - got, n, err)) return false;
    if (n == 0) break;
    got += n;
  }
  return true;
}

// Reads the last `limit` bytes of the file, with the byte before them to tell whether they begin a
// line. Opened read-only, so the writers of the log are not disturbed.
bool ReadLogTail(FileSystem& fs, const std::string& path, size_t limit, LogTail& tail) {
  std::unique_ptr<ReadableFile> file;
  FileAttributes attributes;
  int err = 0;
  if (!fs.OpenForRead(path, file, err) || !file->OpenedAttributes(attributes, err)) return false;
  const uint64_t size = attributes.size;
  const uint64_t start = size > limit ? size - limit : 0;
  const uint64_t from = start > 0 ? start - 1 : 0;
  std::string bytes(static_cast<size_t>(size - from), '\0');
  size_t got = 0;
  const bool ok = (from == 0 || file->Seek(from, err)) && ReadUpTo(*file, bytes.data(), bytes.size(), got);
  if (!ok) return false;
  bytes.resize(got);
  if (start > 0 && !bytes.empty()) {
    tail.atLineStart = bytes[0] == '\n';
    tail.cut = true;
    bytes.erase(0, 1);
  }
  tail.text = std::move(bytes);
  return true;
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

std::string ReadRunTextForMail(const std::string& logPath, FileSystem& fs) {
  LogTail tail;
  if (!ReadLogTail(fs, logPath, MAIL_LOG_TAIL_BYTES, tail)) return {};
  const std::string text = WithoutCarriageReturns(tail.text);
  std::string_view run = CurrentRunText(text, tail.atLineStart);
  // No separator in the tail: the run began before it, and the tail may begin inside a character.
  if (run.size() == text.size() && tail.cut) run = FromCharacterBoundary(run);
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

std::string SendJobMailAndDescribe(const JobMailFacts& facts, const OptionsRecord& options,
                                   const std::string& logPath, const SmtpClientOptions& smtpOptions,
                                   FileSystem& fs) {
  if (!IsJobMailDue(facts, options)) return {};
  const std::string server(FieldText(options.szSmtpServer));
  if (server.empty()) return "[EMAIL] * Cannot send Email * : Please verify your email settings\n";

  const std::string_view mailTo = FieldText(options.szMailTo);
  const std::string_view mailFrom = FieldText(options.szMailFrom);
  CMailSender sender(smtpOptions);
  // Without a sender or a recipient the message stays empty, and the server's refusal of it is
  // what the log reports.
  if (!mailTo.empty() && !mailFrom.empty()) {
    const MailAddress from = ParseMailbox(mailFrom, MailboxForm::Sender);
    sender.BuildMessage(from.name, from.address, mailTo, FieldText(options.szMailSubject),
                        JobMailBody(facts.outcome, ReadRunTextForMail(logPath, fs)), "utf-8");
  }
  std::string outcomeText;
  const int result = sender.Send(server, MailLoginType(options.dwMailFlags), std::string(FieldText(options.szMailUser)),
                                 std::string(FieldText(options.szMailPassword)), static_cast<int>(options.nSmtpPort),
                                 outcomeText);
  if (result == SEND_MAIL_SENT) return "[EMAIL] sent to " + EscapeForLog(mailTo) + "\n";
  return "[EMAIL] " + outcomeText + "\n" + sender.LastResponse() + "\n";
}
