// The mail sender against a real SMTP server (aiosmtpd) and a scripted peer on loopback.
#include "engine/mail/mail_sender.h"

#include "platform/mail/smtp_test_peers.h"

#include <gtest/gtest.h>

using smtptest::EachConnection;
using smtptest::PythonSmtpServer;
using smtptest::ScriptedPeer;
using Lines = std::vector<std::string>;

namespace {

// The short timeout keeps a silent peer from holding up the tests. The greeting name is fixed
// because it appears in the expected EHLO and HELO lines, which would otherwise vary with the
// machine.
SmtpClientOptions FastOptions() {
  SmtpClientOptions options;
  options.responseTimeout = std::chrono::milliseconds(3000);
  options.greetingName = "workstation.test";
  return options;
}

// Takes the first list by value and extends the copy, so the shared line lists below can be used
// in several rows.
Lines Concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(MailSender, BuiltMessageArrivesAsBuilt) {
  struct Case {
    const char* name;
    const char* subject;
    const char* expectedName;
  };
  const Case cases[] = {
      {"Ostrana on workstation", "Job \xc2\xabNightly\xc2\xbb finished", "Ostrana on workstation"},
      {"", "", ""},  // address alone, no subject
  };
  // One server takes the messages of both rows, so index has to run on across the loop to fetch
  // the right one.
  PythonSmtpServer server({});
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    std::string outcome;
    {
      // The sender lives in its own block, so its connection is closed before the stored message
      // is read.
      CMailSender sender(FastOptions());
      sender.BuildMessage(c.name, "backup@example.com", "Admin <admin@example.com>; second@example.com", c.subject,
                          "No errors\r\n\r\nJob Name : Nightly\r\n", "utf-8");
      ASSERT_EQ(sender.Send("127.0.0.1", SMTP_LOGIN_NONE, "", "", server.Port(), outcome), SEND_MAIL_SENT)
          << outcome << "\n" << sender.LastResponse();
      EXPECT_EQ(outcome, "Test message successfully sent.");
      EXPECT_EQ(sender.LastResponse(), "250 OK queued");
    }
    testsupport::Tree seen = server.Message(index++);
    EXPECT_EQ(seen["mail_from"], "backup@example.com");
    EXPECT_EQ(seen["rcpt_tos"], "admin@example.com\nsecond@example.com");
    EXPECT_EQ(seen["from_name"], c.expectedName);
    EXPECT_EQ(seen["from_address"], "backup@example.com");
    EXPECT_EQ(seen["content_type"], "multipart/mixed");
    EXPECT_EQ(seen["part0_charset"], "utf-8");
    EXPECT_EQ(seen["part0_body"], "No errors\r\n\r\nJob Name : Nightly\r\n");
    EXPECT_EQ(seen["subject"], c.subject);
    // An empty subject must leave the header out altogether, so the header's presence is compared
    // with the subject being non-empty.
    EXPECT_EQ(seen["header_names"].find("Subject") != std::string::npos, *c.subject != '\0');
    EXPECT_EQ(seen["header_names"].find("Reply-To"), std::string::npos);
    EXPECT_EQ(seen["header_names"].find("Cc"), std::string::npos);
    EXPECT_EQ(seen["header_names"].find("X-Mailer"), std::string::npos);
  }
}

// A login that the server refuses is tried once more with plain text login; a dialogue without a
// login is not.
TEST(MailSender, RefusedLoginIsRetriedOnceInPlainText) {
  // A script holds the peer's lines for one connection. This one stops at the third line, since
  // the login is refused before a user name is asked for.
  const Lines secureRefused = {"220 ready", "250 peer", "504 5.7.4 Unrecognized authentication type"};
  const Lines plainAccepted = Concat({"220 ready", "250 peer", "334 username:", "334 Password:", "235 welcome"},
                                     {"250 sender ok", "250 rcpt ok", "354 go", "250 queued as 7", "221 bye"});
  const Lines plainRefused = {"220 ready", "250 peer", "334 username:", "334 Password:", "535 5.7.8 bad credentials"};
  const Lines secureAttempt = {"EHLO workstation.test", "AUTH LOGIN"};
  // The plain text attempt differs in the AUTH line and in sending the user name and password as
  // they are, without Base64.
  const Lines plainAttempt = {"EHLO workstation.test", "AUTH LOGIN PLAIN", "user@example.com", "s3cret"};
  struct Case {
    const char* name;
    int loginType;
    // One script per connection: the retry does not go on with the refused connection but starts
    // again at "220 ready" and EHLO.
    std::vector<Lines> scripts;
    int result;
    const char* outcome;
    const char* lastResponse;
    Lines sent;  // without the message itself
  };
  // A refused login is tried again even when the first attempt was already plain text, and the
  // second refusal is final. Without a login the greeting is HELO instead of EHLO and a refusal
  // ends the matter. "Error:0" in the outcome means that the connection itself was made and the
  // server turned it down.
  const Case cases[] = {
      {"secure refused, plain accepted", SMTP_LOGIN_SECURE, {secureRefused, plainAccepted}, SEND_MAIL_SENT,
       "Test message successfully sent.", "250 queued as 7",
       Concat(Concat(secureAttempt, plainAttempt), {"MAIL FROM:<from@example.com>", "RCPT TO:<to@example.com>", "DATA",
                                                    "QUIT"})},
      {"both refused", SMTP_LOGIN_SECURE, {secureRefused, plainRefused}, SEND_MAIL_NO_CONNECTION,
       "Couldn't connect to server!, Error:0", "535 5.7.8 bad credentials", Concat(secureAttempt, plainAttempt)},
      {"plain refused, tried again", SMTP_LOGIN_PLAIN, {plainRefused, plainRefused}, SEND_MAIL_NO_CONNECTION,
       "Couldn't connect to server!, Error:0", "535 5.7.8 bad credentials", Concat(plainAttempt, plainAttempt)},
      // A second connection would find nobody answering and end with "No response ...".
      {"no login, no retry", SMTP_LOGIN_NONE, {{"220 ready", "554 not you"}}, SEND_MAIL_NO_CONNECTION,
       "Couldn't connect to server!, Error:0", "554 not you", {"HELO workstation.test"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(EachConnection{}, c.scripts);
    std::string outcome;
    {
      CMailSender sender(FastOptions());
      sender.BuildMessage("", "from@example.com", "to@example.com", "Job done", "No errors\r\n", "utf-8");
      EXPECT_EQ(sender.Send("127.0.0.1", c.loginType, "user@example.com", "s3cret", peer.Port(), outcome), c.result);
      EXPECT_EQ(outcome, c.outcome);
      EXPECT_EQ(sender.LastResponse(), c.lastResponse);
    }  // the sender is discarded here: QUIT when connected
    // Read after the sender is gone, so that its QUIT is among the lines.
    Lines sent = peer.Received();
    if (c.result == SEND_MAIL_SENT) {
      // The message itself travels between DATA and QUIT.
      ASSERT_GE(sent.size(), 2u);
      EXPECT_NE(sent[sent.size() - 2].find("Subject: Job done\r\n"), std::string::npos);
      // The message is one entry just before QUIT. It is checked above for its subject and then
      // taken out, so that the rest can be compared with the row's list.
      sent.erase(sent.end() - 2);
    }
    EXPECT_EQ(sent, c.sent);
  }
}

TEST(MailSender, NoServerListening) {
  const int port = smtptest::ClosedPort();
  // With a login type that allows a retry the result must be the same as without one: nobody
  // answers either time.
  for (int loginType : {SMTP_LOGIN_NONE, SMTP_LOGIN_SECURE}) {
    SCOPED_TRACE(loginType);
    CMailSender sender(FastOptions());
    sender.BuildMessage("", "from@example.com", "to@example.com", "", "body", "utf-8");
    std::string outcome;
    EXPECT_EQ(sender.Send("127.0.0.1", loginType, "user", "pw", port, outcome), SEND_MAIL_NO_CONNECTION);
    // 111 is ECONNREFUSED on Linux; here the system error is reported, unlike the 0 for a server
    // that answered and refused.
    EXPECT_EQ(outcome, "Couldn't connect to server!, Error:111");
    EXPECT_EQ(sender.LastResponse(), "Cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
  }
}

// A refused message reports the refusal in the outcome; LastResponse keeps what the server said
// after the connection was made.
TEST(MailSender, RefusedMessageKeepsTheResponseOfTheConnection) {
  PythonSmtpServer server({});
  CMailSender sender(FastOptions());  // nothing built: no sender, no recipient
  std::string outcome;
  // The connection succeeds although nothing was built, so the failure is SEND_MAIL_REFUSED and
  // not SEND_MAIL_NO_CONNECTION.
  EXPECT_EQ(sender.Send("127.0.0.1", SMTP_LOGIN_NONE, "", "", server.Port(), outcome), SEND_MAIL_REFUSED);
  EXPECT_EQ(outcome, "Couldn't send message!\nResponse:503 Error: need RCPT command");
  // This is the reply to the greeting. The 503 stands in the outcome and does not replace it.
  EXPECT_EQ(sender.LastResponse(), "250 test.server");
  EXPECT_TRUE(server.Message(0).empty());
}

TEST(MailSender, PasswordEchoedByTheServerIsMasked) {
  // The refusal quotes the password as it was sent, in Base64 and in clear text.
  ScriptedPeer peer(EachConnection{},
                    {{"220 ready", "250 peer", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "535 not czNjcmV0IHfDtnJk"},
                     {"220 ready", "250 peer", "334 username:", "334 password:", "535 not s3cret w\xc3\xb6rd"}});
  CMailSender sender(FastOptions());
  sender.BuildMessage("", "from@example.com", "to@example.com", "", "body", "utf-8");
  std::string outcome;
  // Each script refuses the password, so both the secure attempt and its plain text retry take
  // place, and the last response is the one from the retry.
  EXPECT_EQ(sender.Send("127.0.0.1", SMTP_LOGIN_SECURE, "user", "s3cret w\xc3\xb6rd", peer.Port(), outcome),
            SEND_MAIL_NO_CONNECTION);
  // The blank and the non-ASCII letter belong to the password and are masked with it. Eight stars
  // replace its 12 bytes, so the length does not show.
  EXPECT_EQ(sender.LastResponse(), "535 not ********");
  EXPECT_EQ(outcome.find("s3cret"), std::string::npos);
}
