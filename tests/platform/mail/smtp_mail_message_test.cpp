/*
 * Checks how mail messages are built, in two ways. Mailbox parsing, recipient lists, the address
 * check and the date form are tested by direct calls on small inputs. Whole messages are filled in
 * through the setters, turned into text by Compose, and passed to Inspect, which has a Python
 * script parse that text and returns its findings under names such as "subject" or "part0_body".
 * The expectations therefore describe what a mail reader sees, not the exact bytes Compose wrote.
 * Running them needs /usr/bin/python3 and the source tree.
 */
#include "platform/mail/mail_message.h"

#include "support/test_tree.h"

#include <gtest/gtest.h>

using testsupport::ReadTree;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::TempDir;
using testsupport::Tree;
using testsupport::WriteFile;

namespace {

// The message as Python's email package reads it (see smtp_inspect_message.py).
Tree Inspect(const std::string& raw) {
  TempDir dir;
  WriteFile(dir / "message.eml", raw);
  std::string output;
  // The script gets the message file and an output directory, and what it leaves there becomes the
  // returned tree. A new key used in a test must therefore also be produced by the script.
  int status = RunCommand("/usr/bin/python3 " + ShellQuote(std::string(OSTRANA_SOURCE_DIR) + "/tests/platform/mail/smtp_inspect_message.py") +
                              " " + ShellQuote(dir / "message.eml") + " " + ShellQuote(dir / "out"),
                          &output);
  // A failed run is reported with its output but does not stop the calling test. The lookups that
  // follow then work on an empty tree, so this first failure is the one to read.
  EXPECT_EQ(status, 0) << output;
  return status == 0 ? ReadTree(dir / "out") : Tree{};
}

}  // namespace

TEST(MailMessage, ParseMailbox) {
  struct Case { const char* text; const char* name; const char* address; };
  // Quotes come off a name and blanks around both parts are trimmed. An empty "<>" still yields
  // the name, while an unclosed "<" makes the whole text the address.
  const Case cases[] = {
      {"a@example.com", "", "a@example.com"},
      {"  a@example.com  ", "", "a@example.com"},
      {"Ann Smith <ann@example.com>", "Ann Smith", "ann@example.com"},
      {"\"Smith, Ann\" < ann@example.com >", "Smith, Ann", "ann@example.com"},
      {"<ann@example.com>", "", "ann@example.com"},
      {"Ann <>", "Ann", ""},
      {"Ann <ann@example.com", "", "Ann <ann@example.com"},
      {"   ", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MailAddress mailbox = ParseMailbox(c.text);
    EXPECT_EQ(mailbox.name, c.name);
    EXPECT_EQ(mailbox.address, c.address);
  }
}

TEST(MailMessage, AddRecipientsSplitsTrimsAndDropsEmptyParts) {
  CMailMessage message;
  // Both comma and semicolon separate. "Nobody <>" is dropped because it has no address, even
  // though it has a name, which leaves three recipients here; the second call appends two more.
  message.AddRecipients(" a@example.com, Bob <bob@example.com>;;c@example.com ; Nobody <> ,");
  message.AddRecipients("d@example.com,\"Doe; Jane\" <jane@example.com>");
  const auto& recipients = message.Recipients();
  ASSERT_EQ(recipients.size(), 5u);
  EXPECT_EQ(recipients[0].address, "a@example.com");
  EXPECT_EQ(recipients[1].name, "Bob");
  EXPECT_EQ(recipients[1].address, "bob@example.com");
  EXPECT_EQ(recipients[2].address, "c@example.com");
  EXPECT_EQ(recipients[3].address, "d@example.com");
  EXPECT_EQ(recipients[4].name, "Doe; Jane");  // separators inside quotes belong to the name
  EXPECT_EQ(recipients[4].address, "jane@example.com");
}

TEST(MailMessage, SendableAddresses) {
  for (const char* good : {"a@example.com", "first.last+tag@sub.example.org", "user"}) EXPECT_TRUE(IsSendableAddress(good)) << good;
  // Blanks, control characters and angle brackets are refused, since an address holding them could
  // end its SMTP command early and start another. A bare "user" without a domain passes.
  for (const char* bad : {"", "a@example.com>\r\nRCPT TO:<evil@example.com", "a b@example.com", "a<b@example.com",
                          "a@example.com\n", "tab\t@x"})
    EXPECT_FALSE(IsSendableAddress(bad)) << bad;
}

TEST(MailMessage, DateForm) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so month 2 is March.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 9;
  t.tm_wday = 6;
  EXPECT_EQ(FormatMailDate(t, 0), "Sat, 07 Mar 2026 14:05:09 +0000");
  EXPECT_EQ(FormatMailDate(t, 7200), "Sat, 07 Mar 2026 14:05:09 +0200");
  // The offset is in seconds: -12600 is 3 hours 30 minutes west. The sign has to be split off
  // before dividing, as rounding down would give -4 hours. The clock time itself is printed
  // unshifted.
  EXPECT_EQ(FormatMailDate(t, -(3 * 3600 + 30 * 60)), "Sat, 07 Mar 2026 14:05:09 -0330");
}

TEST(MailMessage, ComposedMessageReadsBackInAMailReader) {
  CMailMessage message;
  message.SetSender("Ostrana Backup \xc3\xa9t\xc3\xa9", "backup@example.com");
  message.AddRecipients("Ann <ann@example.com>; \"Smith, Bob\" <bob@example.com>");
  // The literal is split because a hex escape takes every hex digit that follows, so "\xa9e" would
  // be read as one escape.
  message.SetSubject("Sauvegarde termin\xc3\xa9" "e \xe2\x9c\x93 " + std::string(120, 'x'));
  message.SetCharset("utf-8");
  // Mixes LF, CRLF and lone CR line ends, leading dots, a blank before a line end, an equals sign,
  // a line too long to send unfolded and a last line without an end.
  const std::string body = "No errors\n.hidden line\n..two dots\nTrailing blank \nA=B\n" + std::string(300, 'L') +
                           "\r\nUnicode \xe2\x82\xac\rlast line";
  message.AddTextBody(body);
  Tree seen = Inspect(message.Compose(1772892309, "workstation.local"));
  EXPECT_EQ(seen["from_name"], "Ostrana Backup \xc3\xa9t\xc3\xa9");
  EXPECT_EQ(seen["from_address"], "backup@example.com");
  EXPECT_EQ(seen["to"], "Ann|ann@example.com\nSmith, Bob|bob@example.com");
  EXPECT_EQ(seen["subject"], "Sauvegarde termin\xc3\xa9" "e \xe2\x9c\x93 " + std::string(120, 'x'));
  EXPECT_EQ(seen["date_ok"], "yes");
  EXPECT_NE(seen["message_id"].find("@workstation.local>"), std::string::npos);
  EXPECT_EQ(seen["content_type"], "multipart/mixed");
  EXPECT_EQ(seen["part0_type"], "text/plain");
  EXPECT_EQ(seen["part0_charset"], "utf-8");
  EXPECT_EQ(seen["part0_encoding"], "quoted-printable");
  // Each line end comes back as CRLF, nothing is added after the last line, and leading dots are
  // not doubled.
  std::string crlfBody = "No errors\r\n.hidden line\r\n..two dots\r\nTrailing blank \r\nA=B\r\n" + std::string(300, 'L') +
                         "\r\nUnicode \xe2\x82\xac\r\nlast line";
  EXPECT_EQ(seen["part0_body"], crlfBody);
  EXPECT_EQ(seen["defects"], "");
  EXPECT_EQ(seen["eight_bit"], "no");  // survives a 7-bit server
  EXPECT_EQ(seen["bare_lf"], "no");
  EXPECT_LE(std::stoi(seen["longest_line"]), 78);
}

TEST(MailMessage, LineBreaksInHeaderFieldsCannotAddHeaders) {
  CMailMessage message;
  message.SetSender("Eve\r\nX-Injected: 1", "eve@example.com");
  // The break sits in the display name and there is no separator, so this stays one recipient.
  message.AddRecipients("Ann\r\nBcc: spy@example.com <ann@example.com>");
  message.SetSubject("Report\r\nBcc: spy@example.com\r\n\r\nfake body");
  message.SetCharset("utf-8\r\nX-Injected: 2");  // not a charset name: ignored
  message.AddTextBody("body");
  Tree seen = Inspect(message.Compose(1772892309, "host"));
  // Comparing the complete list, in order, catches any extra header whatever its name.
  EXPECT_EQ(seen["header_names"], "Date\nFrom\nTo\nSubject\nMessage-ID\nMIME-Version\nContent-Type");
  // Each CR and each LF turns into one space, so "\r\n" leaves two and "\r\n\r\n" four.
  EXPECT_EQ(seen["subject"], "Report  Bcc: spy@example.com    fake body");
  EXPECT_EQ(seen["from_name"], "Eve  X-Injected: 1");
  EXPECT_EQ(seen["to"], "Ann  Bcc: spy@example.com|ann@example.com");
  EXPECT_EQ(seen["part0_charset"], "utf-8");
  EXPECT_EQ(seen["part0_body"], "body");
}

TEST(MailMessage, SeveralTextPartsAndNoSubject) {
  CMailMessage message;
  message.SetSender("", "a@example.com");
  message.AddRecipients("b@example.com");
  message.AddTextBody("first\n");
  message.AddTextBody("second");
  Tree seen = Inspect(message.Compose(1772892309, "host"));
  // Counting the key tells a missing Subject header from an empty one, which a comparison with ""
  // could not.
  EXPECT_EQ(seen.count("subject"), 0u);
  EXPECT_EQ(seen["from_name"], "");
  EXPECT_EQ(seen["part0_body"], "first\r\n");
  EXPECT_EQ(seen["part1_body"], "second");
}
