/*
 * Tests the rules behind the preferences pages without any window. The functions take plain
 * values, such as box states or the text of a field, and return adjusted values, flags or the
 * message to show; an empty message means the page may be stored. Most tests run a table of cases,
 * with a trace naming the case that failed.
 */
#include "prefs/option_rules.h"

#include <gtest/gtest.h>

#include "store/job_records.h"

TEST(OptionRules, StartupBoxesFollowTheLogonAndMinimiseBoxes) {
  struct Case {
    StartupBoxes in;
    bool minimize, minimizeEnabled, tips, tipsEnabled;
    uint32_t flags;
  };
  const Case cases[] = {
      // The log-on box cleared: the minimise box is cleared and disabled, the tips box enabled again.
      {{false, true, false}, false, false, false, true, 0},
      {{false, false, true}, false, false, true, true, GEN_SHOW_TIPS},
      // Minimise set: the tips box is cleared and disabled.
      {{true, true, true}, true, true, false, false, GEN_RUN_AT_LOGON | GEN_MINIMIZE_AT_START},
      {{true, false, true}, false, true, true, true, GEN_RUN_AT_LOGON | GEN_SHOW_TIPS},
  };
  // The flags are computed from the adjusted boxes, not from the input, so a box the rules cleared
  // must not leave its flag behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in.runAtLogon << c.in.minimize << c.in.tips);
    const StartupBoxes out = ApplyStartupRules(c.in);
    EXPECT_EQ(out.minimize, c.minimize);
    EXPECT_EQ(out.minimizeEnabled, c.minimizeEnabled);
    EXPECT_EQ(out.tips, c.tips);
    EXPECT_EQ(out.tipsEnabled, c.tipsEnabled);
    EXPECT_EQ(GeneralFlagsOf(out), c.flags);
  }
}

TEST(OptionRules, LogsToKeepMustLieBetween1And100WhileRetentionIsOn) {
  const std::string refused = "The number of log files to keep must be between 1 and 100";
  struct Case { bool retention; const char* text; bool ok; };
  // The rule gets the raw text: an empty field counts as 0 and is refused, but only while
  // retention is on.
  const Case cases[] = {
      {true, "0", false}, {true, "101", false}, {true, "", false}, {true, "1", true}, {true, "100", true},
      {true, "1000", true},  // judged by its first three characters: 100
      {false, "0", true},    {false, "", true},  {false, "999", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.retention << " '" << c.text << "'");
    EXPECT_EQ(LogsPageProblem(c.retention, c.text), c.ok ? "" : refused);
  }
}

TEST(OptionRules, EmailPageChecksInTheirOrderOnlyWhileTheServerIsSet) {
  // Passes every check, so a case that changes one thing shows the effect of that change alone.
  // Login index 2 is a type that requires a user name.
  EmailPageValues good;
  good.mailServer = true;
  good.server = "smtp.example.org";
  good.port = "25";
  good.loginIndex = 2;
  good.user = "me";
  good.from = "me@example.org";
  good.to = "you@example.org";
  good.subject = "Backup";

  struct Case { const char* name; std::function<void(EmailPageValues&)> change; EmailField field; const char* text; };
  // Cases that break two fields pin the order: an empty server with port 0 reports the server, and
  // empty FROM and TO report FROM. Port "655369" passes because its first five digits give 65536,
  // the highest value allowed. Only login index 0 does without a user name; -1, no choice made,
  // still needs one. A user of 100 bytes is one over its limit of 99.
  const Case cases[] = {
      {"good", [](EmailPageValues&) {}, EmailField::None, ""},
      {"no server", [](EmailPageValues& v) { v.server.clear(); v.port = "0"; }, EmailField::Server,
       "Please enter the name of your SMTP server"},
      {"blanks count as text", [](EmailPageValues& v) { v.server = "  "; }, EmailField::None, ""},
      {"port 0", [](EmailPageValues& v) { v.port = "0"; }, EmailField::Port, "Port Number must be between 1 and 65536"},
      {"port 65537", [](EmailPageValues& v) { v.port = "65537"; }, EmailField::Port,
       "Port Number must be between 1 and 65536"},
      {"port 65536", [](EmailPageValues& v) { v.port = "65536"; }, EmailField::None, ""},
      {"six digits judged by five", [](EmailPageValues& v) { v.port = "655369"; }, EmailField::None, ""},
      {"plain login without user", [](EmailPageValues& v) { v.user.clear(); }, EmailField::User,
       "Please enter a User Name"},
      {"no login type without user", [](EmailPageValues& v) { v.loginIndex = -1; v.user.clear(); }, EmailField::User,
       "Please enter a User Name"},
      {"None without user", [](EmailPageValues& v) { v.loginIndex = 0; v.user.clear(); }, EmailField::None, ""},
      {"no from", [](EmailPageValues& v) { v.from.clear(); v.to.clear(); }, EmailField::From,
       "Please enter the FROM email address"},
      {"no to", [](EmailPageValues& v) { v.to.clear(); }, EmailField::To, "Please enter the TO email address"},
      {"no subject", [](EmailPageValues& v) { v.subject.clear(); }, EmailField::Subject,
       "Please enter a SUBJECT for the email"},
      {"server off, all empty", [](EmailPageValues& v) { v = EmailPageValues(); }, EmailField::None, ""},
      {"too long for its field", [](EmailPageValues& v) { v.user = std::string(100, 'u'); }, EmailField::User,
       "The text of \"User Name\" is too long: at most 99 bytes can be kept"},
      {"a password of 49 bytes fits", [](EmailPageValues& v) { v.password = std::string(49, 'p'); }, EmailField::None,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a fresh copy, so no change carries over into the next case.
    EmailPageValues v = good;
    c.change(v);
    const EmailProblem problem = EmailPageProblem(v);
    EXPECT_EQ(problem.field, c.field);
    EXPECT_EQ(problem.text, c.text);
  }
}

TEST(OptionRules, MailFlagsAndLeadingNumbers) {
  EmailPageValues v;
  // Default values have the mail server off, which gives no flags at all.
  EXPECT_EQ(MailFlagsOf(v), 0u);
  v.mailServer = true;
  v.loginIndex = 1;
  EXPECT_EQ(MailFlagsOf(v), MAIL_ENABLED | MAIL_LOGIN_SECURE);
  v.loginIndex = 0;
  EXPECT_EQ(MailFlagsOf(v), MAIL_ENABLED | MAIL_LOGIN_NONE);
  // The second argument limits how many characters are read. Reading also stops at the first
  // non-digit, so "12ab" gives 12, and text without a leading digit gives 0.
  EXPECT_EQ(LeadingNumber("587", 5), 587);
  EXPECT_EQ(LeadingNumber("12ab", 5), 12);
  EXPECT_EQ(LeadingNumber("x", 5), 0);
  // The sixth digit is cut off, not rounded or refused; this is what lets an overlong port pass
  // above.
  EXPECT_EQ(LeadingNumber("123456", 5), 12345);
}
