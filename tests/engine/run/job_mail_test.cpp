// The e-mail notification of a job run: its rules, the run's text taken from the log, and whole
// notifications sent to a real SMTP server (aiosmtpd) on loopback.
#include "engine/run/job_mail.h"

#include "engine/run/job_log.h"
#include "engine/run/log_lines.h"
#include "engine/run/job_notice.h"
#include "platform/mail/smtp_test_peers.h"
#include "support/test_tree.h"

#include <gtest/gtest.h>

#include <memory>

using smtptest::PythonSmtpServer;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Taken from the log code itself, so the runs built here are divided by the same line that the
// reader looks for. The sizes in RunTextFromTheLog count on it being 102 characters long.
const std::string kSeparatorLine = LogSeparatorLine();

// One run as the log holds it: the separator, the header and `lines`.
std::string RunLog(const std::string& jobName, const std::string& lines) {
  // The leading line feed puts the separator at the start of a line even when the text before it
  // has no final line feed, so runs can be joined with a plain +. The reader's result begins with
  // the line feed after the separator, which is why expected texts start with "\nJob Name".
  return "\n" + kSeparatorLine + "\nJob Name : " + jobName + "\nBackup Job Start :03/07/2026 02:05 PM\n" + lines;
}

// Gives the expected form of a log text in the mail. It puts a CR before each LF without looking
// at what stands there, so pass only text with bare line feeds: "a\r\n" would become "a\r\r\n".
std::string CrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// `total` bytes of numbered log lines, so that any cut in them is a different text.
std::string NumberedLines(size_t total) {
  // `total` must be at least 1, because total - 1 is unsigned and would wrap at 0.
  std::string text;
  for (int i = 0; text.size() < total; ++i) text += "   Copy /home/user/documents/file" + std::to_string(i) + ".txt\n";
  // The loop overshoots by up to a line. Cutting to total - 1 and adding the line feed gives
  // exactly `total` bytes that end a line, though the last name may be shortened. The cases that
  // place a cut at a given byte depend on this exact size.
  text.resize(total - 1);
  return text + "\n";
}

// The short response timeout keeps a server that stays silent from holding up the test run.
SmtpClientOptions FastOptions() {
  SmtpClientOptions options;
  options.responseTimeout = std::chrono::milliseconds(3000);
  options.greetingName = "workstation.test";
  return options;
}

// Settings that lead to a delivered mail without a login; tests change single fields from here.
// The record starts zeroed, so user and password are empty until a test sets them. The spaces
// around the sender are deliberate: WhatArrives expects the name and address without them.
std::unique_ptr<OptionsRecord> MailOptions(int port) {
  auto options = NewZeroRecord<OptionsRecord>();
  options->dwMailFlags = MAIL_ENABLED | MAIL_LOGIN_NONE;
  options->nSmtpPort = static_cast<uint32_t>(port);
  SetFieldText(options->szSmtpServer, "127.0.0.1");
  SetFieldText(options->szMailFrom, "  Ostrana Backup <backup@example.com> ");
  SetFieldText(options->szMailTo, "a@x.test; b@y.test");
  SetFieldText(options->szMailSubject, "Nightly backup finished");
  return options;
}

// A finished run without errors whose mail is due in any case, for tests that look at the sending
// and not at the rules.
const JobMailFacts kCleanRun{ACT_EMAIL | ACT_EMAIL_ALWAYS, false, 0, OUTCOME_CLEAN};

}  // namespace

// When several login flags are set, plain wins over secure and secure over none; with no login
// flag the result is no login. MAIL_ENABLED plays no part, as the row with MAIL_LOGIN_PLAIN alone
// shows.
TEST(JobMailRules, LoginTypeFromFlags) {
  struct Case { uint32_t flags; int loginType; };
  const Case cases[] = {
      {MAIL_ENABLED | MAIL_LOGIN_NONE, SMTP_LOGIN_NONE},
      {MAIL_ENABLED | MAIL_LOGIN_SECURE, SMTP_LOGIN_SECURE},
      {MAIL_LOGIN_PLAIN, SMTP_LOGIN_PLAIN},
      {MAIL_ENABLED, SMTP_LOGIN_NONE},  // no login chosen on the Email page
      {0, SMTP_LOGIN_NONE},
      {MAIL_LOGIN_NONE | MAIL_LOGIN_SECURE, SMTP_LOGIN_SECURE},
      {MAIL_LOGIN_SECURE | MAIL_LOGIN_PLAIN, SMTP_LOGIN_PLAIN},
      {MAIL_LOGIN_NONE | MAIL_LOGIN_SECURE | MAIL_LOGIN_PLAIN, SMTP_LOGIN_PLAIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(MailLoginType(c.flags), c.loginType);
  }
}

// The text between the first "<" and the next ">" is the address and the trimmed text before it
// the name, quotes included. Without a filled pair in that order, the whole trimmed text becomes
// the address and the name stays empty, so a malformed entry is passed on rather than dropped.
TEST(JobMailRules, SenderFromMailFrom) {
  struct Case { const char* text; const char* name; const char* address; };
  const Case cases[] = {
      {"Ostrana Backup <backup@example.com>", "Ostrana Backup", "backup@example.com"},
      {"  Ostrana   <backup@example.com>  ", "Ostrana", "backup@example.com"},
      {"<backup@example.com>", "", "backup@example.com"},
      {"backup@example.com", "", "backup@example.com"},
      {"  backup@example.com\t", "", "backup@example.com"},
      {"Name <>", "", "Name <>"},                  // nothing between the brackets
      {"Name > x <", "", "Name > x <"},            // no ">" after the "<"
      {"A <b@x> <c@y>", "A", "b@x"},               // the first pair
      {"\"Quoted\" <q@example.com>", "\"Quoted\"", "q@example.com"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MailAddress from = ParseMailbox(c.text, MailboxForm::Sender);
    EXPECT_EQ(from.name, c.name);
    EXPECT_EQ(from.address, c.address);
  }
}

// The status line is followed directly by the run's text. The empty line in the first case comes
// from the CR LF that the text itself begins with.
TEST(JobMailRules, BodyStatusLineByOutcome) {
  EXPECT_EQ(JobMailBody(OUTCOME_CLEAN, "\r\nJob Name : A\r\n"), "No errors\r\n\r\nJob Name : A\r\n");
  EXPECT_EQ(JobMailBody(OUTCOME_ERRORS, "x"), "*** Job Failed with some errors ***\r\nx");
  EXPECT_EQ(JobMailBody(OUTCOME_NOFILES, ""), "*** No Files Were Backup ***\r\n");
}

TEST(JobMailText, RunTextFromTheLog) {
  // Only a line that is the separator and nothing else starts a run. Here the same characters end
  // a file name and, further down, begin a line that goes on with "y"; neither may cut the text.
  const std::string pipes = RunLog("Pipes", "   Copy /home/user/a|b.txt\n   Copy /home/user/" + kSeparatorLine +
                                                "\n   Copy /home/user/x\n" + kSeparatorLine + "y\n");
  // A separator line that begins exactly where the tail begins, with the tail's first line ending there.
  const std::string lateRun = "\nJob Name : Late\n" + NumberedLines(MAIL_LOG_TAIL_BYTES - 102 - 17);
  // lateRun has 17 + (MAIL_LOG_TAIL_BYTES - 119) bytes, which is 102 less than the tail, so the
  // tail starts with the first character of the separator. The line feed that proves it to be a
  // whole line lies just before the tail.
  const std::string atCut = std::string(100, 'x') + "\n" + kSeparatorLine + lateRun;
  // The counterpart of atCut: the last 103 bytes of the tail's allowance hold 101 "=", the "|" and
  // the line feed, which look like a separator line. The other 29 "=" lie before the cut, so this
  // is the end of a longer row and the whole tail must be kept.
  const std::string inLongRow =
      NumberedLines(MAIL_LOG_TAIL_BYTES) + std::string(130, '=') + "|\n" + NumberedLines(MAIL_LOG_TAIL_BYTES - 102 - 1);
  // The run is longer than the tail, so its separator is out of reach and the text starts wherever
  // the cut falls, even within a line.
  const std::string big = RunLog("Big", NumberedLines(40000));
  // The older run is cut by the tail but the newer one fits, so the text must still start at the
  // newer run's separator.
  const std::string twoBig = RunLog("Old", NumberedLines(40000)) + RunLog("New", NumberedLines(20000));
  // The tail starts at \xa9, the second byte of the two-byte character. That stray byte is dropped
  // so that the mail stays valid UTF-8, which leaves one byte less than the tail's size.
  const std::string utf8 = "caf\xc3\xa9" + std::string(MAIL_LOG_TAIL_BYTES - 1, 'z');
  struct Case {
    const char* name;
    std::string log;
    std::string expected;
  };
  const Case cases[] = {
      {"last run", RunLog("First", "   Copy a\n") + RunLog("Second", "   Copy b\nDone\n"),
       CrLf("\nJob Name : Second\nBackup Job Start :03/07/2026 02:05 PM\n   Copy b\nDone\n")},
      {"file names with | do not cut the run", pipes, CrLf(pipes.substr(1 + kSeparatorLine.size()))},
      {"no separator", "one\ntwo | three\n", "one\r\ntwo | three\r\n"},
      {"CR LF on disk", "a\r\n" + kSeparatorLine + "\r\nJob\r\nend", "\r\nJob\r\nend"},
      {"empty log", "", ""},
      {"tail of a long run", big, CrLf(big.substr(big.size() - MAIL_LOG_TAIL_BYTES))},
      {"last run in the tail", twoBig, CrLf("\nJob Name : New" + twoBig.substr(twoBig.rfind("\nBackup Job Start")))},
      {"separator where the tail begins", atCut, CrLf(lateRun)},
      {"row of = cut by the tail", inLongRow, CrLf(inLongRow.substr(inLongRow.size() - MAIL_LOG_TAIL_BYTES))},
      {"character cut by the tail", utf8, std::string(MAIL_LOG_TAIL_BYTES - 1, 'z')},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "00000001.log", c.log);
    EXPECT_EQ(ReadRunTextForMail(dir / "00000001.log"), c.expected);
  }
  // A log that cannot be read gives an empty text and no exception, so a notification can still go
  // out with its status line alone.
  EXPECT_EQ(ReadRunTextForMail(dir / "missing.log"), "");
  EXPECT_EQ(ReadRunTextForMail(dir.path()), "") << "a folder is no log";
}

// A mail is due when ACT_EMAIL and MAIL_ENABLED are set, the run was not stopped, and either the
// "always" condition holds or the "on error" condition meets at least one error. ACT_EMAIL without
// a condition sends nothing.
TEST(JobMail, DueRules) {
  struct Case {
    const char* name;
    uint32_t actions;
    bool stopped;
    int errors;
    bool mailEnabled;
    bool due;
  };
  const Case cases[] = {
      {"always", ACT_EMAIL | ACT_EMAIL_ALWAYS, false, 0, true, true},
      {"always, with errors", ACT_EMAIL | ACT_EMAIL_ALWAYS, false, 3, true, true},
      {"on error, no errors", ACT_EMAIL | ACT_EMAIL_ON_ERROR, false, 0, true, false},
      {"on error, one error", ACT_EMAIL | ACT_EMAIL_ON_ERROR, false, 1, true, true},
      {"stopped", ACT_EMAIL | ACT_EMAIL_ALWAYS, true, 0, true, false},
      {"stopped with errors", ACT_EMAIL | ACT_EMAIL_ON_ERROR, true, 1, true, false},
      {"ACT_EMAIL clear", ACT_EMAIL_ALWAYS | ACT_EMAIL_ON_ERROR, false, 1, true, false},
      {"no condition", ACT_EMAIL, false, 1, true, false},
      {"MAIL_ENABLED clear", ACT_EMAIL | ACT_EMAIL_ALWAYS, false, 1, false, false},
  };
  PythonSmtpServer server({});
  TempDir dir;
  WriteFile(dir / "00000001.log", RunLog("Nightly", "done\n"));
  // Index of the next mail on the server, which all cases share. After the first two cases it is
  // 2, so the third, which is not due, must leave Message(2) empty.
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = MailOptions(server.Port());
    if (!c.mailEnabled) options->dwMailFlags &= ~MAIL_ENABLED;
    JobMailFacts facts{c.actions, c.stopped, c.errors, c.errors > 0 ? OUTCOME_ERRORS : OUTCOME_CLEAN};
    EXPECT_EQ(IsJobMailDue(facts, *options), c.due);
    // The rules are checked again through the sending itself: a mail that is not due gives an
    // empty line, not a failure line.
    std::string line = SendJobMailAndDescribe(facts, *options, dir / "00000001.log", FastOptions());
    EXPECT_EQ(line, c.due ? "[EMAIL] sent to a@x.test; b@y.test\n" : "");
    if (c.due) {
      EXPECT_FALSE(server.Message(sent++).empty()) << "the mail arrived";
    }
    EXPECT_TRUE(server.Message(sent).empty()) << "no other mail arrived";
  }
}

// Follows one notification from the options and the log to the received message: bare address in
// the envelope, name in the header, one envelope recipient for each entry of the list, and only
// the last run in the body.
TEST(JobMail, WhatArrives) {
  PythonSmtpServer server({});
  TempDir dir;
  const std::string run = "   Copy /home/user/report|final.txt\n   Copy /home/user/na\xc3\xafve.txt\n"
                          "Backup Job End : 03/07/2026 02:06 PM\n";
  WriteFile(dir / "00000001.log", RunLog("Earlier", "old\n") + RunLog("Nightly", run));
  auto options = MailOptions(server.Port());
  JobMailFacts facts{ACT_EMAIL | ACT_EMAIL_ON_ERROR, false, 2, OUTCOME_ERRORS};
  EXPECT_EQ(SendJobMailAndDescribe(facts, *options, dir / "00000001.log", FastOptions()),
            "[EMAIL] sent to a@x.test; b@y.test\n");
  testsupport::Tree seen = server.Message(0);
  EXPECT_EQ(seen["mail_from"], "backup@example.com");
  EXPECT_EQ(seen["from_name"], "Ostrana Backup");
  EXPECT_EQ(seen["rcpt_tos"], "a@x.test\nb@y.test");
  EXPECT_EQ(seen["subject"], "Nightly backup finished");
  EXPECT_EQ(seen["part0_charset"], "utf-8");
  EXPECT_EQ(seen["part0_body"], "*** Job Failed with some errors ***\r\n" +
                                    CrLf("\nJob Name : Nightly\nBackup Job Start :03/07/2026 02:05 PM\n" + run));
  EXPECT_EQ(seen["defects"], "");
}

TEST(JobMail, LongRunSendsTheEndOfItsText) {
  PythonSmtpServer server({});
  TempDir dir;
  const std::string log = RunLog("Big", NumberedLines(50000));
  WriteFile(dir / "00000001.log", log);
  auto options = MailOptions(server.Port());
  ASSERT_EQ(SendJobMailAndDescribe(kCleanRun, *options, dir / "00000001.log", FastOptions()),
            "[EMAIL] sent to a@x.test; b@y.test\n");
  // The limit counts bytes as they stand in the log. The CRs and the status line come on top, so
  // the body is larger than MAIL_LOG_TAIL_BYTES.
  EXPECT_EQ(server.Message(0)["part0_body"], "No errors\r\n" + CrLf(log.substr(log.size() - MAIL_LOG_TAIL_BYTES)));
}

TEST(JobMail, LoginWithTheAccountOfTheOptions) {
  PythonSmtpServer server({"--user", "backup@example.com", "--password", "s3cret w\xc3\xb6rd"});
  TempDir dir;
  WriteFile(dir / "00000001.log", RunLog("Nightly", "done\n"));
  auto options = MailOptions(server.Port());
  options->dwMailFlags = MAIL_ENABLED | MAIL_LOGIN_SECURE;
  SetFieldText(options->szMailUser, "backup@example.com");
  SetFieldText(options->szMailPassword, "s3cret w\xc3\xb6rd");
  EXPECT_EQ(SendJobMailAndDescribe(kCleanRun, *options, dir / "00000001.log", FastOptions()),
            "[EMAIL] sent to a@x.test; b@y.test\n");
  EXPECT_EQ(server.Message(0)["auth_user"], "backup@example.com");

  // The same server and options are used again with only the password changed, so the refusal can
  // come from nothing else.
  SetFieldText(options->szMailPassword, "wrong s3cret");
  std::string line = SendJobMailAndDescribe(kCleanRun, *options, dir / "00000001.log", FastOptions());
  // A refused login is reported with the connection message and error 0, since no system call
  // failed. Only the start is compared, as the server's own words follow.
  EXPECT_EQ(line.rfind("[EMAIL] Couldn't connect to server!, Error:0\n", 0), 0u) << line;
  // The searched part occurs in both the accepted and the wrong password, so neither may show up
  // in the line.
  EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  EXPECT_TRUE(server.Message(1).empty());
}

TEST(JobMail, FailureLines) {
  PythonSmtpServer server({});
  TempDir dir;
  const std::string log = dir / "00000001.log";
  WriteFile(log, RunLog("Nightly", "done\n"));
  // Needed before the cases are built, because the expected line of "nobody listening" contains
  // the port number.
  const int closedPort = smtptest::ClosedPort();
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so the port is handed in as an
    // argument.
    void (*change)(OptionsRecord&, int closedPort);
    std::string line;
  };
  const Case cases[] = {
      {"no recipient", [](OptionsRecord& o, int) { SetFieldText(o.szMailTo, ""); },
       "[EMAIL] Couldn't send message!\nResponse:503 Error: need RCPT command\n250 test.server\n"},
      {"no sender", [](OptionsRecord& o, int) { SetFieldText(o.szMailFrom, ""); },
       "[EMAIL] Couldn't send message!\nResponse:503 Error: need RCPT command\n250 test.server\n"},
      {"no server", [](OptionsRecord& o, int) { SetFieldText(o.szSmtpServer, ""); },
       "[EMAIL] * Cannot send Email * : Please verify your email settings\n"},
      {"nobody listening", [](OptionsRecord& o, int port) { o.nSmtpPort = static_cast<uint32_t>(port); },
       "[EMAIL] Couldn't connect to server!, Error:111\nCannot connect to 127.0.0.1:" + std::to_string(closedPort) +
           ": Connection refused\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = MailOptions(server.Port());
    c.change(*options, closedPort);
    EXPECT_EQ(SendJobMailAndDescribe(kCleanRun, *options, log, FastOptions()), c.line);
  }
  // Checked after the loop, so it also covers the cases that did reach the server and were turned
  // down there.
  EXPECT_TRUE(server.Message(0).empty()) << "nothing was delivered";
}

// Against a scripted peer: an EHLO answer that ends with a bare "250" is an answer like any other,
// and a password that the server quotes after the login stays out of the "[EMAIL] " line.
TEST(JobMail, ScriptedServerReplies) {
  using smtptest::ScriptedPeer;
  using Lines = std::vector<std::string>;
  // The replies up to a completed login: greeting, EHLO answer, the two challenges of AUTH LOGIN
  // and the acceptance. Each entry answers one step, so a case must continue with exactly the
  // replies its own commands call for.
  const Lines login = {"220 ready", "250-peer.example\r\n250-AUTH LOGIN\r\n250", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6",
                       "235 ok"};
  // Takes `a` by value, so `login` stays unchanged for the next case.
  auto concat = [](Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* label;
    Lines replies;
    std::string line;
  };
  // After the login, a full delivery needs six replies: MAIL FROM, one RCPT TO for each of the two
  // recipients, DATA, the end of the message and QUIT. A refused MAIL FROM goes straight to QUIT,
  // so that script has only two. In the failure lines the second reply shown is the one that
  // closed the login, even when others came in between.
  const Case cases[] = {
      {"bare code ends the EHLO answer", concat(login, {"250", "250", "250", "354", "250", "221"}),
       "[EMAIL] sent to a@x.test; b@y.test\n"},
      {"password quoted in the answer to MAIL FROM",
       concat(login, {"550 5.7.1 s3cret w\xc3\xb6rd (czNjcmV0IHfDtnJk) may not send", "221 bye"}),
       "[EMAIL] Couldn't send message!\nResponse:550 5.7.1 ******** (********) may not send\n235 ok\n"},
      {"password quoted at the end of the message",
       concat(login, {"250 ok", "250 ok", "250 ok", "354 go", "554 s3cret w\xc3\xb6rd", "221 bye"}),
       "[EMAIL] Couldn't send message!\nResponse:554 ********\n235 ok\n"},
  };
  TempDir dir;
  WriteFile(dir / "00000001.log", RunLog("Nightly", "done\n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new peer for each case, as a script serves one conversation. It must exist before the
    // options, which need its port.
    ScriptedPeer peer(c.replies);
    auto options = MailOptions(peer.Port());
    options->dwMailFlags = MAIL_ENABLED | MAIL_LOGIN_SECURE;
    SetFieldText(options->szMailUser, "backup@example.com");
    SetFieldText(options->szMailPassword, "s3cret w\xc3\xb6rd");
    std::string line;
    // `line` is declared outside because the macro runs its statement in a scope of its own. An
    // exception while reading a reply is reported under this case's label and the remaining cases
    // still run.
    EXPECT_NO_THROW(line = SendJobMailAndDescribe(kCleanRun, *options, dir / "00000001.log", FastOptions()));
    EXPECT_EQ(line, c.line);
    // The session is closed properly after a refusal as well as after a delivery.
    EXPECT_EQ(peer.Received().back(), "QUIT");
  }
}
