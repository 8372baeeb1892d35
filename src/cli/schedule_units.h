// What `ostrana-cli schedule --install` writes: a systemd user service that runs `run-due` for one
// program folder, and a timer that starts it every minute; and the crontab line that does the same
// where no systemd user instance is there.
#pragma once

#include <string>

inline constexpr const char SCHEDULE_UNIT_NAME[] = "ostrana-run-due";

// `text` as one word of a systemd command line: double quotes, with "\" and '"' escaped, "%" as
// "%%" and "$" as "$$", so that neither quoting, specifiers nor variables change it.
std::string SystemdQuoted(const std::string& text);
// `text` as one word for /bin/sh (single quotes), with "%" escaped as crontab needs.
std::string CrontabQuoted(const std::string& text);

std::string ScheduleServiceText(const std::string& cliPath, const std::string& programFolder);
std::string ScheduleTimerText();
std::string ScheduleCrontabLine(const std::string& cliPath, const std::string& programFolder);
// $XDG_CONFIG_HOME/systemd/user (default ~/.config/systemd/user).
std::string SystemdUserFolder();
