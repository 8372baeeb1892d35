// The client's dialogues, step by step, against a scripted peer that answers with given codes.
#include "platform/mail/smtp_client.h"

#include "smtp_test_peers.h"

#include <gtest/gtest.h>

#include <cerrno>

using smtptest::ScriptedPeer;
using Lines = std::vector<std::string>;

namespace {

// The fixed greeting name makes the HELO and EHLO lines predictable, and two seconds keep a test
// from hanging for long when an expected reply does not come.
SmtpClientOptions FastOptions() {
  SmtpClientOptions options;
  options.responseTimeout = std::chrono::milliseconds(2000);
  options.greetingName = "client.test";
  return options;
}

// The two recipients, one bare and one with a display name, cause two RCPT TO commands, so scripts
// that accept this message need two replies there. The second body line starts with a dot because
// SMTP ends a message with a line holding a single dot, and such lines need special treatment.
CMailMessage SmallMessage() {
  CMailMessage message;
  message.SetSender("Backup", "from@example.com");
  message.AddRecipients("one@example.com; Two <two@example.com>");
  message.SetSubject("Job done");
  message.AddTextBody("No errors\n.line with a dot\n");
  return message;
}

// One reply for each step from MAIL FROM to QUIT: sender, two recipients, DATA, the message itself
// and the goodbye. It has to change together with the number of recipients in SmallMessage.
const Lines kSendReplies = {"250 sender ok", "250 one ok", "250 two ok", "354 go ahead", "250 queued as 42",
                            "221 bye"};

// Takes the first list by value and extends that copy, so shared lists such as kSendReplies stay
// as they are.
Lines Concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(SmtpDialogue, HeloWithoutLoginThenMailAndQuit) {
  // The first reply is the greeting, which the server sends unasked. Eight replies therefore
  // belong to only seven entries received from the client.
  ScriptedPeer peer(Concat({"220 peer ready", "250 hello"}, kSendReplies));
  {
    CSmtpClient client(FastOptions());
    ASSERT_TRUE(client.Connect("127.0.0.1", peer.Port(), SMTP_LOGIN_NONE, "", "")) << client.LastResponse();
    EXPECT_EQ(client.LastResponse(), "250 hello");
    ASSERT_TRUE(client.SendMail(SmallMessage())) << client.LastResponse();
    EXPECT_EQ(client.LastResponse(), "250 queued as 42");
    EXPECT_TRUE(client.Disconnect());
    EXPECT_EQ(client.LastResponse(), "221 bye");
    EXPECT_FALSE(client.IsConnected());
  }
  const Lines& got = peer.Received();
  // The peer records the whole message as one entry, between DATA and QUIT.
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0], "HELO client.test");
  EXPECT_EQ(got[1], "MAIL FROM:<from@example.com>");
  EXPECT_EQ(got[2], "RCPT TO:<one@example.com>");
  EXPECT_EQ(got[3], "RCPT TO:<two@example.com>");
  EXPECT_EQ(got[4], "DATA");
  EXPECT_NE(got[5].find("\r\n..line with a dot\r\n"), std::string::npos) << "the dot is doubled on the wire";
  EXPECT_EQ(got[5].substr(got[5].size() - 5), "\r\n.\r\n");
  // The first place where the end mark is found must also be the last five bytes. An earlier match
  // would make the server stop reading there and take the rest of the text for commands.
  EXPECT_EQ(got[5].find("\r\n.\r\n"), got[5].size() - 5) << "the message ends only once";
  EXPECT_EQ(got[6], "QUIT");
}

TEST(SmtpDialogue, LoginDialoguesOfBothTypes) {
  struct Case {
    int loginType;
    Lines replies;
    Lines expected;
  };
  // The secure type sends the user name and the password in Base64, the plain type sends them as
  // they are. Either way the client starts with EHLO instead of HELO, and it asks for the login
  // even if the EHLO answer, such as "250 peer", does not offer one.
  const Case cases[] = {
      {SMTP_LOGIN_SECURE,
       {"220 ready", "250-peer\r\n250-AUTH LOGIN\r\n250 8BITMIME", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6",
        "235 welcome", "221 bye"},
       {"EHLO client.test", "AUTH LOGIN", "dXNlckBleGFtcGxlLmNvbQ==", "czNjcmV0IHfDtnJk", "QUIT"}},
      // prompts compared without regard to case
      {SMTP_LOGIN_SECURE,
       {"220 ready", "250 peer", "334 dXNlcm5hbWU6", "334 UEFTU1dPUkQ6", "235 welcome", "221 bye"},
       {"EHLO client.test", "AUTH LOGIN", "dXNlckBleGFtcGxlLmNvbQ==", "czNjcmV0IHfDtnJk", "QUIT"}},
      {SMTP_LOGIN_PLAIN,
       {"220 ready", "250-peer\r\n250 AUTH LOGIN PLAIN", "334 username:", "334 Password:", "235 welcome", "221 bye"},
       {"EHLO client.test", "AUTH LOGIN PLAIN", "user@example.com", "s3cret w\xc3\xb6rd", "QUIT"}},
      {SMTP_LOGIN_PLAIN,
       {"220 ready", "250 peer", "334 USERNAME:", "334 PASSWORD:", "235 welcome", "221 bye"},
       {"EHLO client.test", "AUTH LOGIN PLAIN", "user@example.com", "s3cret w\xc3\xb6rd", "QUIT"}},
  };
  for (const Case& c : cases) {
    // Entry 2 is the prompt for the user name, which differs in each case and so identifies it.
    SCOPED_TRACE(c.replies[2]);
    ScriptedPeer peer(c.replies);
    {
      CSmtpClient client(FastOptions());
      EXPECT_TRUE(client.Connect("127.0.0.1", peer.Port(), c.loginType, "user@example.com", "s3cret w\xc3\xb6rd"))
          << client.LastResponse();
      EXPECT_EQ(client.LastResponse(), "235 welcome");
    }  // discarded while connected: QUIT
    EXPECT_EQ(peer.Received(), c.expected);
  }
}

TEST(SmtpDialogue, MultiLineRepliesAreReadWhole) {
  ScriptedPeer peer({"220-peer.example ESMTP\r\n220-no spam please\r\n220 really", "250-peer.example\r\n250-SIZE 100\r\n250 HELP",
                     "221 bye"});
  CSmtpClient client(FastOptions());
  ASSERT_TRUE(client.Connect("127.0.0.1", peer.Port(), SMTP_LOGIN_NONE, "", ""))
      << client.LastResponse();
  // The lines of one reply are joined with a line feed alone, and the codes stay in the text. Had
  // the client stopped at the first line of the greeting, the second would have been taken for the
  // answer to HELO.
  EXPECT_EQ(client.LastResponse(), "250-peer.example\n250-SIZE 100\n250 HELP");
  client.Disconnect();
  EXPECT_EQ(peer.Received(), (Lines{"HELO client.test", "QUIT"}));
}

// A refusal at any step fails that step, leaves the refusal in LastResponse and sends nothing more
// of the dialogue.
TEST(SmtpDialogue, RefusalAtEachStep) {
  struct Case {
    const char* step;
    Lines replies;
    // The login is part of Connect, so a refusal up to the password makes Connect fail, and one
    // from MAIL FROM on makes SendMail fail.
    bool connects;
    const char* lastResponse;
    size_t linesSent;  // before QUIT, if any
  };
  // The count of lines is the number of steps taken, the refused one included. For "RCPT TO" these
  // are EHLO, AUTH LOGIN, user name, password, MAIL FROM and two RCPT TO, so 7. In "user prompt"
  // the server sends the password prompt first; the client gives up there and does not send the
  // user name in answer to the wrong question.
  const Case cases[] = {
      {"greeting", {"554 go away"}, false, "554 go away", 0},
      {"EHLO", {"220 ready", "502 no EHLO here"}, false, "502 no EHLO here", 1},
      {"AUTH", {"220 ready", "250 ok", "504 5.7.4 Unrecognized authentication type"}, false,
       "504 5.7.4 Unrecognized authentication type", 2},
      {"user prompt", {"220 ready", "250 ok", "334 UGFzc3dvcmQ6"}, false, "334 UGFzc3dvcmQ6", 2},
      {"user refused", {"220 ready", "250 ok", "334 VXNlcm5hbWU6", "535 no such user"}, false, "535 no such user", 3},
      {"password", {"220 ready", "250 ok", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "535 5.7.8 bad credentials"}, false,
       "535 5.7.8 bad credentials", 4},
      {"MAIL FROM", {"220 ready", "250 ok", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 ok", "550 sender refused", "221 bye"},
       true, "550 sender refused", 5},
      {"RCPT TO", {"220 ready", "250 ok", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 ok", "250 ok", "250 ok",
                   "550 5.1.1 <two@example.com>: no such user", "221 bye"},
       true, "550 5.1.1 <two@example.com>: no such user", 7},
      {"DATA", {"220 ready", "250 ok", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 ok", "250 ok", "250 ok", "250 ok",
                "554 no data today", "221 bye"},
       true, "554 no data today", 8},
      {"end of data", {"220 ready", "250 ok", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 ok", "250 ok", "250 ok", "250 ok",
                       "354 go", "552 5.3.4 message too big", "221 bye"},
       true, "552 5.3.4 message too big", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    ScriptedPeer peer(c.replies);
    {
      CSmtpClient client(FastOptions());
      bool connected = client.Connect("127.0.0.1", peer.Port(), SMTP_LOGIN_SECURE, "user", "pw");
      EXPECT_EQ(connected, c.connects);
      if (connected) {
        EXPECT_FALSE(client.SendMail(SmallMessage()));
      }
      EXPECT_EQ(client.LastResponse(), c.lastResponse);
      // Zero means that the server answered and said no; failures of the network leave an errno
      // value here instead.
      EXPECT_EQ(client.LastErrorCode(), 0);
      // A refused message leaves the session usable, while a refused login closes it.
      EXPECT_EQ(client.IsConnected(), c.connects);
    }
    Lines got = peer.Received();
    // QUIT is sent only on a session that was established. After a failed Connect nothing is
    // removed, so the count below also proves that no QUIT went out.
    if (c.connects) {
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.back(), "QUIT");
      got.pop_back();
    }
    EXPECT_EQ(got.size(), c.linesSent);
  }
}

TEST(SmtpDialogue, PeerThatNeverAnswersFailsAfterTheTimeout) {
  struct Case { const char* step; Lines replies; bool connectFails; };
  // An empty reply keeps the peer silent at that step. In the last case the silence comes after
  // the whole message has been sent, so the client cannot know whether it was accepted and has to
  // report a failure.
  const Case cases[] = {
      {"greeting", {""}, true},
      {"HELO", {"220 ready", ""}, true},
      {"end of data", {"220 ready", "250 ok", "250 ok", "250 ok", "250 ok", "354 go", ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    ScriptedPeer peer(c.replies);
    SmtpClientOptions options = FastOptions();
    options.responseTimeout = std::chrono::milliseconds(300);
    CSmtpClient client(options);
    auto start = std::chrono::steady_clock::now();
    bool connected = client.Connect("127.0.0.1", peer.Port(), SMTP_LOGIN_NONE, "", "");
    EXPECT_EQ(connected, !c.connectFails);
    if (connected) {
      EXPECT_FALSE(client.SendMail(SmallMessage()));
    }
    auto waited = std::chrono::steady_clock::now() - start;
    // Far above the 300 ms set here, so a slow machine passes and only a wait that ignores the
    // option fails.
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(client.LastResponse(), "No response from 127.0.0.1:" + std::to_string(peer.Port()) + " within 0.3 seconds");
    EXPECT_EQ(client.LastErrorCode(), ETIMEDOUT);
    // Unlike a refusal, a timeout ends the session: a late answer would otherwise be read as the
    // reply to the next command.
    EXPECT_FALSE(client.IsConnected());
  }
}

TEST(SmtpDialogue, ConnectionFailuresSayWhy) {
  // One client goes through all these failures in turn, so each also shows that the one before
  // left nothing behind that blocks the next Connect.
  CSmtpClient client(FastOptions());
  int port = smtptest::ClosedPort();
  EXPECT_FALSE(client.Connect("127.0.0.1", port, SMTP_LOGIN_NONE, "", ""));
  EXPECT_EQ(client.LastErrorCode(), ECONNREFUSED);
  EXPECT_EQ(client.LastResponse(), "Cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");

  EXPECT_FALSE(client.Connect("127.0.0.1", 0, SMTP_LOGIN_NONE, "", ""));
  EXPECT_EQ(client.LastResponse(), "Invalid port 0");
  // The port is still the closed one. The message names the login type and not a refused
  // connection, so the type is checked before the network is touched.
  EXPECT_FALSE(client.Connect("127.0.0.1", port, 1, "", ""));
  EXPECT_EQ(client.LastResponse(), "Unknown login type 1");
  EXPECT_FALSE(client.SendMail(SmallMessage()));
  EXPECT_EQ(client.LastResponse(), "Not connected to a mail server");
  // Without a session there is nobody to say QUIT to, and the result is false.
  EXPECT_FALSE(client.Disconnect());

  ScriptedPeer closing({"220 ready", "250 ok", "<close>"});  // hangs up at MAIL FROM
  EXPECT_TRUE(client.Connect("127.0.0.1", closing.Port(), SMTP_LOGIN_NONE, "", ""));
  EXPECT_FALSE(client.SendMail(SmallMessage()));
  EXPECT_EQ(client.LastResponse(), "The server closed the connection");
  EXPECT_FALSE(client.IsConnected());

  ScriptedPeer garbled({"hello there"});
  EXPECT_FALSE(client.Connect("127.0.0.1", garbled.Port(), SMTP_LOGIN_NONE, "", ""));
  EXPECT_EQ(client.LastResponse(), "Unexpected response from the server: hello there");
}

TEST(SmtpDialogue, ConnectAgainAfterAFailedLogin) {
  // The mail sender retries a refused "Secure login" with "Plain text login" on the same client.
  ScriptedPeer refusing({"220 ready", "250 ok", "504 not supported"});
  ScriptedPeer accepting({"220 ready", "250 ok", "334 Username:", "334 Password:", "235 ok", "221 bye"});
  CSmtpClient client(FastOptions());
  EXPECT_FALSE(client.Connect("127.0.0.1", refusing.Port(), SMTP_LOGIN_SECURE, "u", "p"));
  // Connect is called again with no Disconnect in between, so the failed login must have closed
  // the first connection by itself.
  EXPECT_TRUE(client.Connect("127.0.0.1", accepting.Port(), SMTP_LOGIN_PLAIN, "u", "p")) << client.LastResponse();
  EXPECT_TRUE(client.Disconnect());
  EXPECT_EQ(refusing.Received(), (Lines{"EHLO client.test", "AUTH LOGIN"}));
  EXPECT_EQ(accepting.Received(), (Lines{"EHLO client.test", "AUTH LOGIN PLAIN", "u", "p", "QUIT"}));
}

TEST(SmtpDialogue, PasswordNeverShowsInLastResponse) {
  struct Case { int loginType; Lines replies; };
  // The server quotes the password in clear text, in both forms at once, and in a line that is no
  // valid reply. The last one reaches LastResponse by another way, inside the client's own message
  // about an unexpected response, and has to be masked there too.
  const Case cases[] = {
      {SMTP_LOGIN_PLAIN, {"220 ready", "250 ok", "334 Username:", "334 Password:", "535 wrong password 'Tr0ub4dor'"}},
      {SMTP_LOGIN_SECURE,
       {"220 ready", "250 ok", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "535 cannot decode VHIwdWI0ZG9y (Tr0ub4dor)"}},
      {SMTP_LOGIN_PLAIN, {"220 ready", "250 ok", "334 Username:", "334 Password:", "Tr0ub4dor?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replies.back());
    ScriptedPeer peer(c.replies);
    CSmtpClient client(FastOptions());
    EXPECT_FALSE(client.Connect("127.0.0.1", peer.Port(), c.loginType, "user", "Tr0ub4dor"));
    EXPECT_EQ(client.LastResponse().find("Tr0ub4dor"), std::string::npos) << client.LastResponse();
    EXPECT_EQ(client.LastResponse().find("VHIwdWI0ZG9y"), std::string::npos) << client.LastResponse();
    // The mask must be present, as an empty last response would pass the two checks above while
    // hiding the server's reason.
    EXPECT_NE(client.LastResponse().find("********"), std::string::npos) << client.LastResponse();
  }
}

TEST(SmtpDialogue, LineBreaksCannotSmuggleCommands) {
  // In addresses: refused before any command of the transaction goes out.
  ScriptedPeer peer({"220 ready", "250 ok", "221 bye"});
  {
    CSmtpClient client(FastOptions());
    ASSERT_TRUE(client.Connect("127.0.0.1", peer.Port(), SMTP_LOGIN_NONE, "", ""));
    CMailMessage message = SmallMessage();
    // Written out unchanged, this address would end its own command and start a second RCPT TO.
    // The response shows the line break as the visible characters \r\n, so that it stays on one
    // line.
    message.AddRecipients("x@example.com>\r\nRCPT TO:<evil@example.com");
    EXPECT_FALSE(client.SendMail(message));
    EXPECT_EQ(client.LastResponse(), "Invalid recipient address: x@example.com>\\r\\nRCPT TO:<evil@example.com");
    CMailMessage badSender = SmallMessage();
    badSender.SetSender("", "me@example.com>\nRSET");
    EXPECT_FALSE(client.SendMail(badSender));
    EXPECT_EQ(client.LastResponse(), "Invalid sender address: me@example.com>\\nRSET");
    // The addresses are checked before MAIL FROM, so the server has seen nothing of either message
    // and the session can go on.
    EXPECT_TRUE(client.IsConnected());
  }
  EXPECT_EQ(peer.Received(), (Lines{"HELO client.test", "QUIT"}));

  // In a clear-text login.
  ScriptedPeer login({"220 ready", "250 ok"});
  {
    CSmtpClient client(FastOptions());
    // The line break is found after EHLO and before AUTH, so neither the user name nor the
    // password leaves the client.
    EXPECT_FALSE(client.Connect("127.0.0.1", login.Port(), SMTP_LOGIN_PLAIN, "user\r\nMAIL FROM:<x@y>", "p"));
    EXPECT_EQ(client.LastResponse(), "The user name or password holds a line break");
  }
  EXPECT_EQ(login.Received(), (Lines{"EHLO client.test"}));
}

TEST(SmtpDialogue, MessageWithoutRecipientsIsNeverReportedSent) {
  // A server refuses DATA without recipients; its refusal is the last response.
  ScriptedPeer refusing({"220 ready", "250 ok", "250 ok", "503 5.5.1 Error: need RCPT command", "221 bye"});
  {
    CSmtpClient client(FastOptions());
    ASSERT_TRUE(client.Connect("127.0.0.1", refusing.Port(), SMTP_LOGIN_NONE, "", ""));
    // An empty message has no sender either, which gives the empty address in "MAIL FROM:<>", and
    // no RCPT TO follows it.
    EXPECT_FALSE(client.SendMail(CMailMessage{}));
    EXPECT_EQ(client.LastResponse(), "503 5.5.1 Error: need RCPT command");
  }
  EXPECT_EQ(refusing.Received(), (Lines{"HELO client.test", "MAIL FROM:<>", "DATA", "QUIT"}));
  // A server that would take it anyway gets no message.
  ScriptedPeer lax({"220 ready", "250 ok", "250 ok", "354 go"});
  CSmtpClient client(FastOptions());
  ASSERT_TRUE(client.Connect("127.0.0.1", lax.Port(), SMTP_LOGIN_NONE, "", ""));
  EXPECT_FALSE(client.SendMail(CMailMessage{}));
  EXPECT_EQ(client.LastResponse(), "The message has no recipients");
  // After 354 the server takes everything it receives for message text, a QUIT included. Dropping
  // the connection is the way out that does not deliver an empty message.
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(lax.Received(), (Lines{"HELO client.test", "MAIL FROM:<>", "DATA"}));
}

TEST(SmtpDialogue, StartTlsRefusedOrTamperedFailsTheConnection) {
  // Offered but refused: no login in clear after all.
  ScriptedPeer refused({"220 ready", "250-peer\r\n250 STARTTLS", "454 TLS not available"});
  CSmtpClient client(FastOptions());
  // The client asks for TLS by itself once the EHLO answer lists STARTTLS. The answers in the
  // other tests do not list it, and there the login follows EHLO directly.
  EXPECT_FALSE(client.Connect("127.0.0.1", refused.Port(), SMTP_LOGIN_SECURE, "u", "p"));
  EXPECT_EQ(client.LastResponse(), "454 TLS not available");
  EXPECT_EQ(refused.Received(), (Lines{"EHLO client.test", "STARTTLS"}));
  // Plain text sent behind the STARTTLS answer would be read as if it were protected.
  ScriptedPeer injected({"220 ready", "250-peer\r\n250 STARTTLS", "220 go ahead\r\n250 injected"});
  EXPECT_FALSE(client.Connect("127.0.0.1", injected.Port(), SMTP_LOGIN_SECURE, "u", "p"));
  EXPECT_EQ(client.LastResponse(), "TLS handshake with 127.0.0.1 failed: the server sent data before the handshake");
  EXPECT_EQ(injected.Received(), (Lines{"EHLO client.test", "STARTTLS"}));
}

// RFC 5321 allows a reply code without text: such a line is a reply whose text is empty, in the
// greeting, in each line of an EHLO answer and in every later step.
TEST(SmtpDialogue, RepliesWithoutTextAreRead) {
  // The prompts keep their text even in the bare-code cases, because the client compares it to
  // know what is being asked for.
  const Lines plainLogin = {"334 username:", "334 password:"};
  struct Case {
    const char* label;
    Lines replies;
    const char* lastResponseAfterSend;
  };
  const Case cases[] = {
      {"every reply a bare code", Concat(Concat({"220", "250"}, plainLogin), {"235", "250", "250", "250", "354", "250", "221"}),
       "250"},
      {"EHLO answer ends with a bare code", Concat(Concat({"220 ready", "250-peer\r\n250"}, plainLogin), Concat({"235 ok"}, kSendReplies)),
       "250 queued as 42"},
      {"bare codes inside answers", Concat(Concat({"220-ready\r\n220", "250-peer\r\n250-\r\n250-8BITMIME\r\n250"}, plainLogin),
                                           Concat({"235 ok"}, kSendReplies)),
       "250 queued as 42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedPeer peer(c.replies);
    {
      CSmtpClient client(FastOptions());
      ASSERT_TRUE(client.Connect("127.0.0.1", peer.Port(), SMTP_LOGIN_PLAIN, "user", "pw")) << client.LastResponse();
      EXPECT_TRUE(client.SendMail(SmallMessage())) << client.LastResponse();
      EXPECT_EQ(client.LastResponse(), c.lastResponseAfterSend);
    }
    Lines got = peer.Received();
    // Four lines of login, then MAIL FROM, two RCPT TO, DATA, the message and QUIT. Counting from
    // zero, the message is entry 8, which is removed so that the rest can be compared as plain
    // commands.
    ASSERT_EQ(got.size(), 10u);
    got.erase(got.begin() + 8);  // the message
    EXPECT_EQ(got, (Lines{"EHLO client.test", "AUTH LOGIN PLAIN", "user", "pw", "MAIL FROM:<from@example.com>",
                          "RCPT TO:<one@example.com>", "RCPT TO:<two@example.com>", "DATA", "QUIT"}));
  }

  // A prompt without text is not the prompt awaited: the login fails with it as its last response.
  ScriptedPeer ehlo({"220 ready", "250-peer\r\n250", "334"});
  CSmtpClient client(FastOptions());
  EXPECT_FALSE(client.Connect("127.0.0.1", ehlo.Port(), SMTP_LOGIN_SECURE, "user", "pw"));
  EXPECT_EQ(client.LastResponse(), "334");
  EXPECT_EQ(ehlo.Received(), (Lines{"EHLO client.test", "AUTH LOGIN"}));
}

// Whatever a server sends, the step fails with a last response that says why, and nothing is thrown.
TEST(SmtpDialogue, MalformedRepliesFailTheStep) {
  // 9004 characters, beyond what the client accepts for a reply. The limit has to hold while
  // reading, since the case without a line end would otherwise go on collecting text.
  const std::string longLine = "250 " + std::string(9000, 'x');
  struct Case {
    const char* label;
    std::string reply;
    std::string lastResponse;
  };
  // Replies marked <raw> go out without an added line end, and <close> hangs up. "2500" fails
  // although a bare "250" is valid, because a code has exactly three digits followed by a blank, a
  // hyphen or nothing. A control character is shown as "?", and its literal is split in two so
  // that the 0 after it is not read as part of the hexadecimal escape.
  const Case cases[] = {
      {"empty line", "<raw>\r\n", "Unexpected response from the server: "},
      {"two digits", "25", "Unexpected response from the server: 25"},
      {"four digits", "2500", "Unexpected response from the server: 2500"},
      {"continued, then the end of the stream", "250-<close>", "The server closed the connection"},
      {"continued, then nothing more", "<raw>250-more\r\n<close>", "The server closed the connection"},
      {"no digits", "OK fine", "Unexpected response from the server: OK fine"},
      {"digits after a blank", " 250 ok", "Unexpected response from the server:  250 ok"},
      {"code with a bad separator", "250_ok", "Unexpected response from the server: 250_ok"},
      {"control characters", "<raw>2\x01" "0 ok\r\n", "Unexpected response from the server: 2?0 ok"},
      {"very long line", longLine, "The server's response is too long"},
      {"very long line without an end", "<raw>" + longLine + longLine + longLine, "The server's response is too long"},
      {"line without a line end", "<raw>250 ok<close>", "The server closed the connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // As the answer to EHLO: no connection.
    {
      ScriptedPeer peer({"220 ready", c.reply});
      CSmtpClient client(FastOptions());
      // Starts as true, so the check below passes only if Connect really returned false.
      bool connected = true;
      EXPECT_NO_THROW(connected = client.Connect("127.0.0.1", peer.Port(), SMTP_LOGIN_SECURE, "user", "pw"));
      EXPECT_FALSE(connected);
      EXPECT_EQ(client.LastResponse(), c.lastResponse);
      EXPECT_FALSE(client.IsConnected());
    }
    // As the answer at the end of the message: the message is not sent.
    {
      ScriptedPeer peer({"220 ready", "250 ok", "250 ok", "250 ok", "250 ok", "354 go", c.reply});
      CSmtpClient client(FastOptions());
      ASSERT_TRUE(client.Connect("127.0.0.1", peer.Port(), SMTP_LOGIN_NONE, "", "")) << client.LastResponse();
      bool sent = true;
      EXPECT_NO_THROW(sent = client.SendMail(SmallMessage()));
      EXPECT_FALSE(sent);
      EXPECT_EQ(client.LastResponse(), c.lastResponse);
      // Here the connection is given up, unlike after a proper refusal, because the client no
      // longer knows where the next reply begins.
      EXPECT_FALSE(client.IsConnected());
    }
  }
}

// A line that ends with LF alone is read as a line, as most clients do.
TEST(SmtpDialogue, LineEndWithoutCarriageReturnIsALineEnd) {
  // Each kind of reply arrives with bare line feeds: the greeting, a continued answer and the
  // goodbye. A client that waited for a carriage return would run into its timeout at the first
  // one.
  ScriptedPeer peer({"<raw>220 ready\n", "<raw>250-peer\n250 8BITMIME\n", "<raw>221 bye\n"});
  CSmtpClient client(FastOptions());
  ASSERT_TRUE(client.Connect("127.0.0.1", peer.Port(), SMTP_LOGIN_NONE, "", "")) << client.LastResponse();
  EXPECT_EQ(client.LastResponse(), "250-peer\n250 8BITMIME");
  EXPECT_TRUE(client.Disconnect());
}

// A server that quotes the password later in the dialogue (in the answer to MAIL FROM, RCPT TO,
// the message or QUIT) never gets it into LastResponse, in clear text or in the Base64 form
// that the login sent.
TEST(SmtpDialogue, PasswordEchoedAfterTheLoginIsMasked) {
  const std::string password = "Tr0ub4dor";
  const std::string base64 = "VHIwdWI0ZG9y";
  const Lines login = {"220 ready", "250 ok", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 ok"};
  struct Case {
    const char* step;
    Lines replies;
    bool sent;
    const char* lastResponse;
  };
  // The expected texts are compared in full, so the mask has one length: eight stars replace the
  // nine characters of the password and also the twelve of its Base64 form. A reply to a message
  // that was accepted is masked like a refusal.
  const Case cases[] = {
      {"MAIL FROM", Concat(login, {"550 sender Tr0ub4dor refused"}), false, "550 sender ******** refused"},
      {"RCPT TO", Concat(login, {"250 ok", "250-you said VHIwdWI0ZG9y\r\n250 ok", "550 no Tr0ub4dor"}), false,
       "550 no ********"},
      {"end of data", Concat(login, {"250 ok", "250 ok", "250 ok", "354 go", "250 queued Tr0ub4dor/VHIwdWI0ZG9y"}), true,
       "250 queued ********/********"},
      {"unexpected text", Concat(login, {"Tr0ub4dor!"}), false, "Unexpected response from the server: ********!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // The added reply answers QUIT. It is not used in the "unexpected text" case, where the client
    // has already dropped the connection.
    ScriptedPeer peer(Concat(c.replies, {"221 bye Tr0ub4dor"}));
    CSmtpClient client(FastOptions());
    ASSERT_TRUE(client.Connect("127.0.0.1", peer.Port(), SMTP_LOGIN_SECURE, "user", password)) << client.LastResponse();
    EXPECT_EQ(client.SendMail(SmallMessage()), c.sent);
    EXPECT_EQ(client.LastResponse(), c.lastResponse);
    if (client.IsConnected()) {
      client.Disconnect();
      EXPECT_EQ(client.LastResponse(), "221 bye ********");
    }
  }
}
