// SMTP client (RFC 5321) for one message per connection: connect and greet with HELO, or with EHLO
// and a login; send one MIME message; end with QUIT. STARTTLS is used whenever an EHLO answer
// offers it, and port 465 speaks TLS from the start; certificates are verified against the
// system trust store and the server name. The client shows, prints and throws nothing: every
// step reports through its result, and LastResponse() says why. No password ever appears in
// LastResponse(). Not thread-safe: one thread uses one client.
#pragma once

#include "platform/mail/mail_message.h"
#include "platform/mail/smtp_connection.h"

#include <chrono>
#include <string>
#include <vector>

// Login types of Connect.
enum SmtpLoginType : int {
  SMTP_LOGIN_NONE = 0,    // "HELO"
  SMTP_LOGIN_SECURE = 2,  // "EHLO", "AUTH LOGIN" with Base64 prompts and answers
  SMTP_LOGIN_PLAIN = 3,   // "EHLO", "AUTH LOGIN PLAIN" with prompts and answers in clear text
};

struct SmtpClientOptions {
  // How long each response (and each connect or send) is awaited.
  std::chrono::milliseconds responseTimeout{60000};
  // TLS from the first byte on any port; port 465 always does so.
  bool implicitTls = false;
  // The name sent with HELO/EHLO and used in the Message-ID; empty: the local host name.
  std::string greetingName;
};

class CSmtpClient {
 public:
  explicit CSmtpClient(SmtpClientOptions options = {});
  // Sends QUIT when still connected.
  ~CSmtpClient();
  CSmtpClient(const CSmtpClient&) = delete;
  CSmtpClient& operator=(const CSmtpClient&) = delete;

  // Connects and runs the greeting and login dialogue of `loginType` (an SmtpLoginType). True
  // once the server has greeted with 220, accepted HELO/EHLO with 250 and, with a login, the login
  // with 235. A client that is already connected quits first. On failure the connection is
  // closed and the client can Connect again.
  bool Connect(const std::string& server, int port, int loginType, const std::string& user,
               const std::string& password);
  // Sends `message`: "MAIL FROM:<sender>" (250), one "RCPT TO:<address>" per recipient (250 or
  // 251), "DATA" (354), the dot-stuffed message and "." (250).
  bool SendMail(const CMailMessage& message);
  // "QUIT"; true when the server answered 221. The connection is closed either way; false
  // without a word to the server when there was no connection.
  bool Disconnect();

  bool IsConnected() const { return m_connected; }
  // True when the current connection is protected by TLS.
  bool IsTls() const { return m_transport.IsTls(); }
  // After a server's answer: that answer, all its lines joined by "\n" (no line end at the end).
  // After a failure without an answer: a readable sentence (cannot connect, no response within
  // the time, TLS or certificate failure, connection closed, invalid address).
  const std::string& LastResponse() const { return m_lastResponse; }
  // The errno value of the system call that failed last (ECONNREFUSED, ETIMEDOUT, ...); 0 when
  // the last failure was the server's answer or a check without a system call.
  int LastErrorCode() const { return m_lastError; }

 private:
  struct Reply {
    int code = 0;
    std::string lastLineText;  // the last line after its code and separator
    std::vector<std::string> lines;
  };

  bool Greet(const std::string& server, int loginType);
  bool Login(int loginType, const std::string& user, const std::string& password);
  bool ExpectPrompt(const Reply& reply, const char* prompt, bool base64);
  bool Command(const std::string& line, Reply& reply);
  bool ReadReply(Reply& reply);
  bool Expect(const Reply& reply, int code, int alternative = 0);
  bool TransportFailure();
  bool Failure(int code, std::string text);
  void StoreReply(const Reply& reply);
  // `text` with every form of the login's password replaced by "********".
  std::string Masked(std::string text) const;
  void SetLastResponse(std::string text);
  void CloseConnection();
  std::chrono::steady_clock::time_point Deadline() const;

  SmtpClientOptions m_options;
  std::string m_greetingName;
  std::string m_peer;
  CSmtpConnection m_transport;
  bool m_connected = false;
  std::string m_lastResponse;
  int m_lastError = 0;
  // From a login until the next Connect: the password in the forms it is sent in (clear text,
  // Base64) and as a message would show it, masked in every LastResponse.
  std::vector<std::string> m_secrets;
};
