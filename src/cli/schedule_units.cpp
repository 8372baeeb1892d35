/*
 * Builds the texts of a systemd service, its timer and an equal crontab line as strings; nothing
 * here writes a file or starts a program. Both paths pass through the quoting function of the
 * format they end up in, since the two formats escape different characters. The timer names its
 * service through SCHEDULE_UNIT_NAME, so the service text must be stored under that name plus
 * ".service".
 */
#include "cli/schedule_units.h"

#include <cstdlib>

std::string SystemdQuoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    // Added here and once more below: 50% comes out as "50%%".
    if (c == '%' || c == '$') quoted += c;
    quoted += c;
  }
  return quoted + "\"";
}

std::string CrontabQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the word is closed and reopened: it's
    // becomes 'it'\''s'.
    if (c == '\'') quoted += "'\\''";
    else if (c == '%') quoted += "\\%";
    else quoted += c;
  }
  return quoted + "'";
}

std::string ScheduleServiceText(const std::string& cliPath, const std::string& programFolder) {
  return "[Unit]\n"
         "Description=Ostrana: run the backup jobs that are due\n"
         "Documentation=man:ostrana-cli(1)\n"
         "\n"
         "[Service]\n"
         "Type=oneshot\n"
         "ExecStart=" + SystemdQuoted(cliPath) + " --home " + SystemdQuoted(programFolder) + " run-due\n"
         "# 3: the desktop program holds this program folder and runs its schedules itself.\n"
         "SuccessExitStatus=3\n"
         "Nice=10\n"
         "IOSchedulingClass=idle\n";
}

std::string ScheduleTimerText() {
  return std::string("[Unit]\n"
                     "Description=Ostrana: look for due backup jobs every minute\n"
                     "\n"
                     "[Timer]\n"
                     "OnCalendar=*-*-* *:*:00\n"
                     "AccuracySec=5s\n"
                     "Unit=") + SCHEDULE_UNIT_NAME + ".service\n"
         "\n"
         "[Install]\n"
         "WantedBy=timers.target\n";
}

std::string ScheduleCrontabLine(const std::string& cliPath, const std::string& programFolder) {
  return "* * * * * " + CrontabQuoted(cliPath) + " --home " + CrontabQuoted(programFolder) + " run-due";
}

std::string SystemdUserFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative value is passed over like an empty one.
  if (config && *config == '/') return std::string(config) + "/systemd/user";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/systemd/user";
}
