#include "prefs/option_rules.h"

#include <cctype>

#include "store/job_records.h"

int64_t LeadingNumber(std::string_view text, size_t maxChars) {
  text = text.substr(0, maxChars);
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) value = value * 10 + (text[i] - '0');
  return value;
}

StartupBoxes ApplyStartupRules(StartupBoxes boxes) {
  boxes.minimizeEnabled = boxes.runAtLogon;
  if (!boxes.runAtLogon) boxes.minimize = false;
  boxes.tipsEnabled = !boxes.minimize;
  if (boxes.minimize) boxes.tips = false;
  return boxes;
}

uint32_t GeneralFlagsOf(const StartupBoxes& boxes) {
  return (boxes.runAtLogon ? GEN_RUN_AT_LOGON : 0) | (boxes.minimize ? GEN_MINIMIZE_AT_START : 0) |
         (boxes.tips ? GEN_SHOW_TIPS : 0);
}

std::string LogsPageProblem(bool retention, std::string_view logsToKeepText) {
  if (!retention) return {};
  const int64_t count = LeadingNumber(logsToKeepText, 3);
  if (count < 1 || count > 100) return "The number of log files to keep must be between 1 and 100";
  return {};
}

namespace {

bool Empty(const std::string& text) { return text.empty(); }

// The field of the options record that keeps a text, for the length check.
struct Capacity {
  EmailField field;
  const std::string EmailPageValues::*value;
  const char* caption;
  size_t bytes;
};

}  // namespace

EmailProblem EmailPageProblem(const EmailPageValues& v) {
  if (v.mailServer) {
    if (Empty(v.server)) return {EmailField::Server, "Please enter the name of your SMTP server"};
    const int64_t port = LeadingNumber(v.port, 5);
    if (port < 1 || port > 65536) return {EmailField::Port, "Port Number must be between 1 and 65536"};
    if (v.loginIndex != 0 && Empty(v.user)) return {EmailField::User, "Please enter a User Name"};
    if (Empty(v.from)) return {EmailField::From, "Please enter the FROM email address"};
    if (Empty(v.to)) return {EmailField::To, "Please enter the TO email address"};
    if (Empty(v.subject)) return {EmailField::Subject, "Please enter a SUBJECT for the email"};
  }
  const OptionsRecord* r = nullptr;
  const Capacity capacities[] = {
      {EmailField::Server, &EmailPageValues::server, "SMTP", sizeof r->szSmtpServer - 1},
      {EmailField::User, &EmailPageValues::user, "User Name", sizeof r->szMailUser - 1},
      {EmailField::Password, &EmailPageValues::password, "Password", sizeof r->szMailPassword - 1},
      {EmailField::From, &EmailPageValues::from, "From", sizeof r->szMailFrom - 1},
      {EmailField::To, &EmailPageValues::to, "To", sizeof r->szMailTo - 1},
      {EmailField::Subject, &EmailPageValues::subject, "Subject", sizeof r->szMailSubject - 1},
  };
  for (const Capacity& c : capacities) {
    if ((v.*c.value).size() > c.bytes)
      return {c.field, std::string("The text of \"") + c.caption + "\" is too long: at most " +
                           std::to_string(c.bytes) + " bytes can be kept"};
  }
  return {};
}

uint32_t MailFlagsOf(const EmailPageValues& values) {
  uint32_t flags = values.mailServer ? MAIL_ENABLED : 0;
  switch (values.loginIndex) {
    case 0: flags |= MAIL_LOGIN_NONE; break;
    case 1: flags |= MAIL_LOGIN_SECURE; break;
    case 2: flags |= MAIL_LOGIN_PLAIN; break;
    default: break;
  }
  return flags;
}
