/*
 * Holds an SMTP conversation over m_transport, one command and one reply at a time. Connect opens
 * the transport, greets the server and logs in; SendMail needs that connection, and Disconnect
 * ends it with QUIT. Replies pass through ReadReply, which stores their text for the caller with
 * the password masked. A refused command returns false with m_lastError 0 and the server's words
 * in m_lastResponse, whereas a broken transport or malformed reply also closes the connection.
 */
#include "platform/mail/smtp_client.h"

#include "platform/mail/mime_encoding.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// Together the limits bound the text kept for one reply to 8192 * 512 bytes, or 4 MiB.
constexpr size_t kMaxReplyLine = 8192;
constexpr size_t kMaxReplyLines = 512;

std::string LocalHostName() {
  char name[256] = {};
  // One byte less than the zeroed buffer, because gethostname need not terminate a name it had to
  // cut.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// True when a line of an EHLO answer (without its code) names the keyword `extension`.
bool NamesExtension(std::string_view text, std::string_view extension) {
  text = TrimBlanks(text);
  size_t end = text.find_first_of(" \t");
  // The whole first word must match: "SIZE 1000" names SIZE, but "STARTTLSX" does not name
  // STARTTLS.
  return EqualsIgnoringCase(text.substr(0, end == std::string_view::npos ? text.size() : end), extension);
}

// An address as it can be shown in a message: control characters written as escapes.
std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) out += '?';
    else out += c;
  }
  return out;
}

// The text of one reply line after its code and separator; "" for a line that is a code alone.
std::string_view LineText(std::string_view line) { return line.size() > 4 ? line.substr(4) : std::string_view(); }

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  // An empty string is found at every position, so the loop would never end.
  if (what.empty()) return;
  // The search goes on behind the inserted text; otherwise a password of "*" would match its own
  // mask for ever.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

std::string Seconds(std::chrono::milliseconds timeout) {
  char text[32];
  // "%g" drops needless zeros: 30000 ms shows as "30" and 1500 ms as "1.5".
  std::snprintf(text, sizeof text, "%g", static_cast<double>(timeout.count()) / 1000.0);
  return text;
}

}  // namespace

CSmtpClient::CSmtpClient(SmtpClientOptions options) : m_options(std::move(options)) {
  // Reads m_options because `options` has been moved from. The name is flattened since it goes
  // into the HELO or EHLO line, where a line break would start another command.
  m_greetingName = FlattenHeaderText(m_options.greetingName.empty() ? LocalHostName() : m_options.greetingName);
}

CSmtpClient::~CSmtpClient() {
  if (m_connected) Disconnect();
}

std::chrono::steady_clock::time_point CSmtpClient::Deadline() const {
  // Worked out afresh for each step, so the timeout limits one step and not the whole
  // conversation.
  return std::chrono::steady_clock::now() + m_options.responseTimeout;
}

std::string CSmtpClient::Masked(std::string text) const {
  for (const std::string& secret : m_secrets) ReplaceAll(text, secret, "********");
  return text;
}

void CSmtpClient::SetLastResponse(std::string text) { m_lastResponse = Masked(std::move(text)); }

// The result is false in every case, so callers can record an error and leave with one return
// statement.
bool CSmtpClient::Failure(int code, std::string text) {
  m_lastError = code;
  SetLastResponse(std::move(text));
  return false;
}

void CSmtpClient::CloseConnection() {
  m_transport.Close();
  m_connected = false;
}

// The transport broke: the conversation cannot go on.
bool CSmtpClient::TransportFailure() {
  const SmtpTransportError& error = m_transport.Error();
  // Code and text are recorded before the connection is closed, so they do not depend on what
  // closing does to the transport's error.
  std::string text = error.code == ETIMEDOUT
                         ? "No response from " + m_peer + " within " + Seconds(m_options.responseTimeout) + " seconds"
                         : error.text;
  Failure(error.code, std::move(text));
  CloseConnection();
  return false;
}

void CSmtpClient::StoreReply(const Reply& reply) {
  std::string text;
  for (size_t i = 0; i < reply.lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += reply.lines[i];
  }
  // A complete reply clears the error code even when it is a refusal; callers tell a refusal from
  // a broken connection by this 0.
  m_lastError = 0;
  SetLastResponse(std::move(text));
}

bool CSmtpClient::ReadReply(Reply& reply) {
  reply = Reply{};
  // One deadline covers all lines of the reply, so a server that sends them slowly cannot stretch
  // the wait.
  const auto deadline = Deadline();
  std::string line;
  for (;;) {
    if (!m_transport.ReadLine(line, kMaxReplyLine, deadline)) return TransportFailure();
    // Three digits, then the end of the line, a blank or "-"; the code is computed from these
    // digits without further checks.
    bool wellFormed = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                      std::isdigit(static_cast<unsigned char>(line[1])) &&
                      std::isdigit(static_cast<unsigned char>(line[2])) &&
                      (line.size() == 3 || line[3] == ' ' || line[3] == '-');
    if (!wellFormed) {
      // Masked before control characters are rewritten, which could hide the password's form.
      Failure(0, "Unexpected response from the server: " + Printable(Masked(line)));
      CloseConnection();
      return false;
    }
    reply.lines.push_back(line);
    if (line.size() > 3 && line[3] == '-') {
      // Tested only when another line is announced, so a reply of exactly 512 lines is still
      // accepted.
      if (reply.lines.size() >= kMaxReplyLines) {
        Failure(EMSGSIZE, "The server's response is too long");
        CloseConnection();
        return false;
      }
      continue;
    }
    // The last line supplies the code and the prompt text: "250-SIZE" and "250 HELP" give 250 and
    // "HELP", with both lines kept in `lines`.
    reply.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    reply.lastLineText = std::string(LineText(line));
    StoreReply(reply);
    return true;
  }
}

// The line is sent as given, so callers must keep CR and LF out of it. Writing and reading each
// get their own deadline.
bool CSmtpClient::Command(const std::string& line, Reply& reply) {
  if (!m_transport.Write(line + "\r\n", Deadline())) return TransportFailure();
  return ReadReply(reply);
}

bool CSmtpClient::Expect(const Reply& reply, int code, int alternative) {
  // An alternative of 0 means that only `code` is accepted.
  return reply.code == code || (alternative != 0 && reply.code == alternative);
}

bool CSmtpClient::Connect(const std::string& server, int port, int loginType, const std::string& user,
                          const std::string& password) {
  if (m_connected) Disconnect();
  CloseConnection();
  // Cleared after the old connection is gone, because the QUIT above stores a reply of its own.
  m_lastResponse.clear();
  m_lastError = 0;
  m_peer = server + ":" + std::to_string(port);
  if (loginType != SMTP_LOGIN_NONE && loginType != SMTP_LOGIN_SECURE && loginType != SMTP_LOGIN_PLAIN)
    return Failure(EINVAL, "Unknown login type " + std::to_string(loginType));
  if (!m_transport.Open(server, port, Deadline())) return TransportFailure();
  // On port 465 TLS comes before the greeting; on other ports Greet may switch to it later through
  // STARTTLS.
  if ((port == 465 || m_options.implicitTls) && !m_transport.StartTls(server, Deadline())) return TransportFailure();
  m_secrets.clear();
  bool ok = Greet(server, loginType) && Login(loginType, user, password);
  if (!ok) {
    // Closed without QUIT, whose reply would overwrite the reason for the failure in
    // m_lastResponse.
    CloseConnection();
    return false;
  }
  m_connected = true;
  return true;
}

bool CSmtpClient::Greet(const std::string& server, int loginType) {
  Reply reply;
  if (!ReadReply(reply)) return false;
  if (!Expect(reply, 220)) return false;
  // Without a login the plain HELO is enough; no extensions are asked for, so STARTTLS is not
  // tried on this path.
  if (loginType == SMTP_LOGIN_NONE) return Command("HELO " + m_greetingName, reply) && Expect(reply, 250);
  if (!Command("EHLO " + m_greetingName, reply) || !Expect(reply, 250)) return false;
  if (m_transport.IsTls()) return true;
  bool offersTls = false;
  // Starts at 1 because the first line of an EHLO answer carries the server's name, not a keyword.
  for (size_t i = 1; i < reply.lines.size(); ++i)
    offersTls = offersTls || NamesExtension(LineText(reply.lines[i]), "STARTTLS");
  if (!offersTls) return true;
  if (!Command("STARTTLS", reply) || !Expect(reply, 220)) return false;
  if (!m_transport.StartTls(server, Deadline())) return TransportFailure();
  // The extension list from before TLS no longer counts, so the server must be greeted again
  // before the login.
  return Command("EHLO " + m_greetingName, reply) && Expect(reply, 250);
}

// The prompt must be the expected one, compared without regard to case, before the next answer
// goes out. This keeps the password from being sent in reply to some other question.
bool CSmtpClient::ExpectPrompt(const Reply& reply, const char* prompt, bool base64) {
  if (!Expect(reply, 334)) return false;
  std::string text(TrimBlanks(reply.lastLineText));
  if (base64) {
    std::string decoded;
    if (!Base64Decode(text, decoded)) return false;
    text = decoded;
  }
  return EqualsIgnoringCase(text, prompt);
}

bool CSmtpClient::Login(int loginType, const std::string& user, const std::string& password) {
  if (loginType == SMTP_LOGIN_NONE) return true;
  const bool base64 = loginType == SMTP_LOGIN_SECURE;
  // In clear text a line break would end the answer and start a command of its own.
  if (!base64 && (user.find_first_of("\r\n") != std::string::npos || password.find_first_of("\r\n") != std::string::npos))
    return Failure(EINVAL, "The user name or password holds a line break");
  // Base64 text holds no line breaks, which is why the check above is needed only for the clear
  // form.
  const std::string userAnswer = base64 ? Base64Encode(user) : user;
  const std::string passwordAnswer = base64 ? Base64Encode(password) : password;
  // Kept until the next Connect: a server may quote the password in any later reply.
  m_secrets.clear();
  if (!password.empty()) {
    // The password can come back as sent, in Base64, or with its control characters rewritten by
    // Printable, so all three forms are masked.
    m_secrets = {password, Base64Encode(password), Printable(password)};
    // The longest first, so that no part of one form is left beside the mask of another.
    std::sort(m_secrets.begin(), m_secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    // std::unique removes only neighbours. That is enough: equal forms have equal length, and the
    // Base64 form is longer than the password, so it cannot stand between them.
    m_secrets.erase(std::unique(m_secrets.begin(), m_secrets.end()), m_secrets.end());
  }
  Reply reply;
  if (!Command(base64 ? "AUTH LOGIN" : "AUTH LOGIN PLAIN", reply) || !ExpectPrompt(reply, "username:", base64))
    return false;
  if (!Command(userAnswer, reply) || !ExpectPrompt(reply, "password:", base64)) return false;
  return Command(passwordAnswer, reply) && Expect(reply, 235);
}

bool CSmtpClient::SendMail(const CMailMessage& message) {
  if (!m_connected) return Failure(ENOTCONN, "Not connected to a mail server");
  const std::string& sender = message.Sender().address;
  // The null sender "<>" is allowed; anything else must not change the command it goes into.
  if (!sender.empty() && !IsSendableAddress(sender))
    return Failure(EINVAL, "Invalid sender address: " + Printable(sender));
  // All addresses are checked before the first command, so a bad one leaves the conversation with
  // the server untouched.
  for (const MailAddress& recipient : message.Recipients()) {
    if (!IsSendableAddress(recipient.address))
      return Failure(EINVAL, "Invalid recipient address: " + Printable(recipient.address));
  }
  // Stuffed as a whole, after composing, because a body line that starts with "." could otherwise
  // end the message early.
  const std::string text = DotStuff(message.Compose(std::time(nullptr), m_greetingName));
  Reply reply;
  if (!Command("MAIL FROM:<" + sender + ">", reply) || !Expect(reply, 250)) return false;
  for (const MailAddress& recipient : message.Recipients()) {
    // 251 means the server will forward the mail. A single refused recipient ends the attempt
    // before DATA, so nobody gets the message.
    if (!Command("RCPT TO:<" + recipient.address + ">", reply) || !Expect(reply, 250, 251)) return false;
  }
  if (!Command("DATA", reply) || !Expect(reply, 354)) return false;
  // Comes after DATA so that a server's own refusal is reported first; this branch is for one that
  // answered 354 anyway.
  if (message.Recipients().empty()) {
    // A server that takes a message for nobody would report a mail that goes nowhere as sent.
    // Closing without the final "." makes it drop what it has.
    Failure(0, "The message has no recipients");
    CloseConnection();
    return false;
  }
  // Compose ends its text with CR LF, so the final "." stands on a line of its own as the protocol
  // requires.
  if (!m_transport.Write(text, Deadline()) || !m_transport.Write(".\r\n", Deadline())) return TransportFailure();
  // Success rests on this last reply: 250 means the server has accepted the message.
  return ReadReply(reply) && Expect(reply, 250);
}

bool CSmtpClient::Disconnect() {
  if (!m_transport.IsOpen()) {
    m_connected = false;
    return false;
  }
  Reply reply;
  bool ok = Command("QUIT", reply) && Expect(reply, 221);
  // Closes whatever QUIT brought; false then only says that no 221 came back.
  CloseConnection();
  return ok;
}
