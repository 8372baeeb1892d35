// Mail through a real SMTP server (aiosmtpd) on loopback: plain, STARTTLS and implicit TLS, with
// certificates of a throwaway authority that the client trusts through SSL_CERT_FILE.
#include "platform/mail/smtp_client.h"

#include "platform/mail/mime_encoding.h"

#include "smtp_test_peers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using smtptest::PythonSmtpServer;
using smtptest::TestCertificates;

namespace {

// Mixes one CR LF with bare LFs. The line with a single dot would end the SMTP data early if the
// client did not double it, and the other leading dots, the trailing blank and the UTF-8 letters
// have to arrive unchanged too.
constexpr const char* kBody =
    "No errors\r\n\n[PRE] Application true terminated at 03/07/2026 02:05 PM\n.\n.hidden/file.txt copied\n"
    "..\nTrailing blank \nna\xc3\xafve caf\xc3\xa9\n";
// Each bare LF has become CR LF, while the CR LF after the first line is not doubled. The dots
// match kBody because the receiving side takes off the ones added for transport.
constexpr const char* kBodyOnTheWire =
    "No errors\r\n\r\n[PRE] Application true terminated at 03/07/2026 02:05 PM\r\n.\r\n.hidden/file.txt copied\r\n"
    "..\r\nTrailing blank \r\nna\xc3\xafve caf\xc3\xa9\r\n";

// The certificates are made once for the suite, since that takes several openssl runs. Each test
// starts its own server, so message 0 is the first one that test sent.
class SmtpServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_certificates = std::make_unique<TestCertificates>();
    // The last argument replaces a value inherited from the environment. This runs before the
    // first test connects, so OpenSSL finds the test authority when it looks for its default
    // certificates.
    setenv("SSL_CERT_FILE", s_certificates->Path("ca.pem").c_str(), 1);
    // A folder that does not exist keeps the system's certificate folder out, so trust rests on
    // ca.pem alone.
    setenv("SSL_CERT_DIR", s_certificates->Path("no-such-folder").c_str(), 1);
  }
  static void TearDownTestSuite() { s_certificates.reset(); }

  // Tls("starttls", "wrong_name") gives the mode plus the paths of wrong_name.pem and
  // wrong_name.key. It reads s_certificates, so it works only between suite set-up and tear-down.
  static std::vector<std::string> Tls(const std::string& mode, const std::string& certificate = "server") {
    return {"--mode", mode, "--cert", s_certificates->Path(certificate + ".pem"), "--key",
            s_certificates->Path(certificate + ".key")};
  }
  // Takes the list by value and appends to it, so it can wrap Tls() or an empty list. The password
  // has a blank and a two-byte UTF-8 letter, which the login must carry byte for byte.
  static std::vector<std::string> WithLogin(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--user", "backup@example.com", "--password", "p\xc3\xa4ss word"});
    return arguments;
  }

  // The greeting name returns in helo_name and at the end of the message id, so a change here must
  // be repeated in ExpectJobMessage.
  static SmtpClientOptions Options() {
    SmtpClientOptions options;
    options.responseTimeout = std::chrono::milliseconds(10000);
    options.greetingName = "workstation.test";
    return options;
  }

  // One recipient has a display name and the other is a bare address, both given in one string, so
  // the list has to be split and each address taken out of its brackets for the envelope.
  static CMailMessage JobMessage() {
    CMailMessage message;
    message.SetSender("Ostrana on workstation", "backup@example.com");
    message.AddRecipients("Admin <admin@example.com>, second@example.com");
    message.SetSubject("Job \xc2\xabNightly\xc2\xbb finished");
    message.SetCharset("utf-8");
    message.AddTextBody(kBody);
    return message;
  }

  static std::unique_ptr<TestCertificates> s_certificates;
};

std::unique_ptr<TestCertificates> SmtpServer::s_certificates;

void ExpectJobMessage(testsupport::Tree seen) {
  EXPECT_EQ(seen["mail_from"], "backup@example.com");
  EXPECT_EQ(seen["rcpt_tos"], "admin@example.com\nsecond@example.com");
  EXPECT_EQ(seen["helo_name"], "workstation.test");
  EXPECT_EQ(seen["from_name"], "Ostrana on workstation");
  EXPECT_EQ(seen["to"], "Admin|admin@example.com\n|second@example.com");
  EXPECT_EQ(seen["subject"], "Job \xc2\xabNightly\xc2\xbb finished");
  EXPECT_EQ(seen["date_ok"], "yes");
  EXPECT_NE(seen["message_id"].find("@workstation.test>"), std::string::npos);
  EXPECT_EQ(seen["content_type"], "multipart/mixed");
  EXPECT_EQ(seen["part0_charset"], "utf-8");
  EXPECT_EQ(seen["part0_body"], kBodyOnTheWire);
  EXPECT_EQ(seen["defects"], "");
  // Expected although subject and body contain bytes above 127, so both must be encoded before
  // they are sent.
  EXPECT_EQ(seen["eight_bit"], "no");
}

}  // namespace

TEST_F(SmtpServer, PlainHeloDeliversTheMessage) {
  PythonSmtpServer server({});
  CSmtpClient client(Options());
  ASSERT_TRUE(client.Connect("127.0.0.1", server.Port(), SMTP_LOGIN_NONE, "", "")) << client.LastResponse();
  EXPECT_FALSE(client.IsTls());
  ASSERT_TRUE(client.SendMail(JobMessage())) << client.LastResponse();
  EXPECT_EQ(client.LastResponse(), "250 OK queued");
  EXPECT_TRUE(client.Disconnect()) << client.LastResponse();
  testsupport::Tree seen = server.Message(0);
  ExpectJobMessage(seen);
  EXPECT_EQ(seen["tls"], "no");
  EXPECT_EQ(seen["auth_user"], "");
}

TEST_F(SmtpServer, SecureLoginWithoutTlsOnAServerThatOffersNone) {
  PythonSmtpServer server(WithLogin({}));
  {
    // The inner scope destroys the client without Disconnect; the message was already accepted, so
    // it must still be there afterwards.
    CSmtpClient client(Options());
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port(), SMTP_LOGIN_SECURE, "backup@example.com", "p\xc3\xa4ss word"))
        << client.LastResponse();
    EXPECT_EQ(client.LastResponse(), "235 2.7.0 Authentication successful");
    ASSERT_TRUE(client.SendMail(JobMessage())) << client.LastResponse();
  }  // discarded while connected
  testsupport::Tree seen = server.Message(0);
  ExpectJobMessage(seen);
  EXPECT_EQ(seen["auth_user"], "backup@example.com");
}

TEST_F(SmtpServer, StartTlsIsUsedWheneverOffered) {
  // The server advertises AUTH only once the connection is protected, like most servers do.
  PythonSmtpServer server(WithLogin(Tls("starttls")));
  CSmtpClient client(Options());
  ASSERT_TRUE(client.Connect("127.0.0.1", server.Port(), SMTP_LOGIN_SECURE, "backup@example.com", "p\xc3\xa4ss word"))
      << client.LastResponse();
  EXPECT_TRUE(client.IsTls());
  // A second part as long as a big log, with many lines that begin with a dot.
  std::string log;
  // Every third line starts with a dot, 1334 of the 4000, and the text comes to about 92 KB, so
  // dot doubling is tried over far more data than the short body gives.
  for (int i = 0; i < 4000; ++i) log += (i % 3 == 0 ? "." : "   ") + std::string("/home/user/file ") + std::to_string(i) + "\n";
  CMailMessage message = JobMessage();
  message.AddTextBody(log);
  ASSERT_TRUE(client.SendMail(message)) << client.LastResponse();
  EXPECT_TRUE(client.Disconnect());
  testsupport::Tree seen = server.Message(0);
  ExpectJobMessage(seen);
  EXPECT_EQ(seen["part1_body"], NormaliseLineEnds(log));
  EXPECT_EQ(seen["tls"], "yes");
  EXPECT_EQ(seen["auth_user"], "backup@example.com");
}

TEST_F(SmtpServer, ImplicitTls) {
  PythonSmtpServer server(WithLogin(Tls("implicit")));
  SmtpClientOptions options = Options();
  // The server listens on a free port, so the mode has to be asked for explicitly.
  options.implicitTls = true;  // what port 465 does
  CSmtpClient client(options);
  ASSERT_TRUE(client.Connect("localhost", server.Port(), SMTP_LOGIN_SECURE, "backup@example.com", "p\xc3\xa4ss word"))
      << client.LastResponse();
  EXPECT_TRUE(client.IsTls());
  ASSERT_TRUE(client.SendMail(JobMessage())) << client.LastResponse();
  EXPECT_TRUE(client.Disconnect());
  EXPECT_EQ(server.Message(0)["tls"], "yes");
}

TEST_F(SmtpServer, WrongPasswordIsRefused) {
  PythonSmtpServer server(WithLogin(Tls("starttls")));
  CSmtpClient client(Options());
  EXPECT_FALSE(client.Connect("127.0.0.1", server.Port(), SMTP_LOGIN_SECURE, "backup@example.com", "guess"));
  EXPECT_EQ(client.LastResponse(), "535 5.7.8 Authentication credentials invalid");
  // The refusal is an answer from the server, not a system failure, so the error code stays 0 and
  // the reason is in LastResponse().
  EXPECT_EQ(client.LastErrorCode(), 0);
  EXPECT_FALSE(client.IsConnected());
}

TEST_F(SmtpServer, CertificatesThatDoNotVerifyFailTheConnection) {
  struct Case { const char* host; const char* certificate; const char* mode; const char* reason; };
  // wrong_name comes from the trusted authority but names another host; untrusted names the right
  // host but comes from the other authority. The reasons are OpenSSL's own wording, which differs
  // for an address and a host name.
  const Case cases[] = {
      {"127.0.0.1", "wrong_name", "starttls", "certificate verify failed: IP address mismatch"},
      {"localhost", "wrong_name", "starttls", "certificate verify failed: hostname mismatch"},
      {"localhost", "wrong_name", "implicit", "certificate verify failed: hostname mismatch"},
      {"127.0.0.1", "untrusted", "starttls", "certificate verify failed: unable to get local issuer certificate"},
      {"127.0.0.1", "untrusted", "implicit", "certificate verify failed: unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.certificate + " " + c.mode);
    PythonSmtpServer server(WithLogin(Tls(c.mode, c.certificate)));
    SmtpClientOptions options = Options();
    options.implicitTls = std::string(c.mode) == "implicit";
    CSmtpClient client(options);
    EXPECT_FALSE(client.Connect(c.host, server.Port(), SMTP_LOGIN_SECURE, "backup@example.com", "p\xc3\xa4ss word"));
    EXPECT_EQ(client.LastResponse(), std::string("TLS handshake with ") + c.host + " failed: " + c.reason);
    EXPECT_FALSE(client.IsConnected());
    // Message() gives an empty tree when the server wrote no folder 0, so this shows that nothing
    // was accepted.
    EXPECT_TRUE(server.Message(0).empty());
  }
}
