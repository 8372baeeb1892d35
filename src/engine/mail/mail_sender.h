// The program's mail sender: builds one message and sends it through one SMTP connection. Used by
// the e-mail notification of a job run and by the test mail of the Email preferences page. Shows,
// prints and logs nothing; the result and the outcome text say what happened. One sender lives for
// one mail and one thread; discarding it ends a connection that is still open with "QUIT".
#pragma once

#include "platform/mail/mail_message.h"
#include "platform/mail/smtp_client.h"

#include <string>
#include <string_view>

// Results of CMailSender::Send.
constexpr int SEND_MAIL_SENT = 0;
constexpr int SEND_MAIL_NO_CONNECTION = 1;
constexpr int SEND_MAIL_REFUSED = 2;

class CMailSender {
 public:
  // `options` sets the SMTP response timeout (60 seconds unless given) and the greeting name.
  explicit CMailSender(SmtpClientOptions options = {});

  // Fills the message: the character set, the recipients ("," or ";" separated), the subject when
  // it is not empty, `body` as one text part, and the sender (display name and address, or the
  // address alone when the name is empty).
  void BuildMessage(std::string_view displayName, std::string_view address, std::string_view recipientsText,
                    std::string_view subject, std::string_view body, std::string_view charset);

  // Connects (once more with plain text login when the first attempt failed and `loginType` is
  // not 0) and sends the message. Returns SEND_MAIL_SENT, SEND_MAIL_NO_CONNECTION or
  // SEND_MAIL_REFUSED; `outcomeText` receives "Test message successfully sent.",
  // "Couldn't connect to server!, Error:<errno>" or "Couldn't send message!\nResponse:<reply>".
  int Send(const std::string& server, int loginType, const std::string& user, const std::string& password,
           int port, std::string& outcomeText);

  // The server's last response as it stood after connecting, or after a successful send. Never
  // holds the password.
  const std::string& LastResponse() const { return m_lastResponse; }

 private:
  CSmtpClient m_client;
  CMailMessage m_message;
  std::string m_lastResponse;
};
