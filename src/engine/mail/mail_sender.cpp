/*
 * Fills one message and delivers it over one client connection. BuildMessage comes before Send,
 * which sends the message as it then stands.
 */
#include "engine/mail/mail_sender.h"

#include <utility>

CMailSender::CMailSender(SmtpClientOptions options) : m_client(std::move(options)) {}

void CMailSender::BuildMessage(std::string_view displayName, std::string_view address,
                               std::string_view recipientsText, std::string_view subject, std::string_view body,
                               std::string_view charset) {
  m_message.SetCharset(charset);
  m_message.AddRecipients(recipientsText);
  if (!subject.empty()) m_message.SetSubject(subject);
  m_message.AddTextBody(body);
  m_message.SetSender(displayName, address);
}

// Connecting and sending fail with separate results, so the caller can tell an unreachable server
// or failed login from a refused message.
int CMailSender::Send(const std::string& server, int loginType, const std::string& user,
                      const std::string& password, int port, std::string& outcomeText) {
  bool connected = m_client.Connect(server, port, loginType, user, password);
  m_lastResponse = m_client.LastResponse();
  // Without a login there is nothing to try differently, so type 0 gets a single attempt.
  if (!connected && loginType != SMTP_LOGIN_NONE) {
    // Servers that refuse the Base64 login often take the same account in plain text.
    connected = m_client.Connect(server, port, SMTP_LOGIN_PLAIN, user, password);
    m_lastResponse = m_client.LastResponse();
  }
  if (!connected) {
    // The code belongs to the last attempt made, the plain text one if there was a second.
    outcomeText = "Couldn't connect to server!, Error:" + std::to_string(m_client.LastErrorCode());
    return SEND_MAIL_NO_CONNECTION;
  }
  if (!m_client.SendMail(m_message)) {
    // The refusal goes into the outcome text only; m_lastResponse keeps the reply from connecting.
    outcomeText = "Couldn't send message!\nResponse:" + m_client.LastResponse();
    return SEND_MAIL_REFUSED;
  }
  m_lastResponse = m_client.LastResponse();
  outcomeText = "Test message successfully sent.";
  return SEND_MAIL_SENT;
}
