// The rules of the preferences pages that need no window: the start-up boxes' dependencies, the
// checks of the Logs and Email pages with their messages, and the numbers read from their edits.
// The pages call these; so can anything else that changes the options.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The leading decimal digits of the first `maxChars` characters of `text` (blanks before them
// skipped), 0 when there are none: how the pages read their number edits.
int64_t LeadingNumber(std::string_view text, size_t maxChars);

// The General page's three boxes after its two rules: the minimise box needs the log-on box, and
// the tips box is off while the window starts minimised.
struct StartupBoxes {
  bool runAtLogon = false;
  bool minimize = false;
  bool tips = false;
  bool minimizeEnabled = true;
  bool tipsEnabled = true;
};
StartupBoxes ApplyStartupRules(StartupBoxes boxes);
uint32_t GeneralFlagsOf(const StartupBoxes& boxes);

// The Logs page: empty when it may be left, else the message.
std::string LogsPageProblem(bool retention, std::string_view logsToKeepText);

// The Email page's values as typed; loginIndex 0 None, 1 Secure login, 2 Plain text login, -1 none.
struct EmailPageValues {
  bool mailServer = false;
  std::string server;
  std::string port;
  int loginIndex = -1;
  std::string user;
  std::string password;
  std::string from;
  std::string to;
  std::string subject;
};
enum class EmailField { None, Server, Port, User, Password, From, To, Subject };
struct EmailProblem {
  EmailField field = EmailField::None;
  std::string text;  // empty: the page may be left
};
// The checks in their order, the first failure only. While "Mail Server" is set: the required
// fields, the port; always: a text longer than its field in the options record can hold.
EmailProblem EmailPageProblem(const EmailPageValues& values);
// dwMailFlags for the page's values.
uint32_t MailFlagsOf(const EmailPageValues& values);
