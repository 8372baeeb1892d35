// "Automatically run Ostrana when you log on": an XDG autostart entry MWBOstrana.desktop in the
// user's autostart folder, whose Exec is the program's command (its path quoted by the rules of
// desktop entries, then " /tray" when the window starts minimised). An empty command removes it.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char AUTOSTART_ENTRY_NAME[] = "MWBOstrana.desktop";

// The command for dwGeneralFlags: empty without GEN_RUN_AT_LOGON; else the quoted program path,
// and " /tray" with GEN_MINIMIZE_AT_START.
std::string LogonCommand(const std::string& programPath, uint32_t dwGeneralFlags);
// `path` as one argument of an Exec key (double quotes, with `"`, `` ` ``, `$` and `\` escaped), as
// it stands in the file (with the string escapes of the file and `%` doubled).
std::string QuotedExecArgument(const std::string& path);
// The whole entry for a command.
std::string AutostartEntryText(const std::string& command);
// $XDG_CONFIG_HOME/autostart, by default ~/.config/autostart.
std::string AutostartFolder();
// Writes the entry for `command` into `folder` (made when missing) atomically, or removes it for an
// empty command. False, with `error` saying why, when that could not be done.
bool WriteAutostartEntry(const std::string& folder, const std::string& command, std::string& error);
