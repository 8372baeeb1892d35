/*
 * Turns the start-up option flags into a command line, the command into the text of a desktop
 * entry, and brings the file in the autostart folder in line with it. An empty command stands for
 * "no entry" all the way through, so the same call both installs and removes. Nothing is
 * remembered between calls: the file is the only state.
 */
#include "prefs/autostart_entry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/fs/atomic_file.h"
#include "platform/fs/file_utilities.h"
#include "store/job_records.h"

std::string QuotedExecArgument(const std::string& path) {
  // Inside the quotes of an Exec argument these four take a backslash; the file's string escapes
  // then double every backslash, and a field code's "%" is written "%%".
  std::string quoted = "\"";
  // For the path /opt/a$b the file gets "/opt/a\\$b": reading the string value leaves \$, and the
  // Exec quoting then leaves $. One backslash in the path becomes four by the same two steps.
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string LogonCommand(const std::string& programPath, uint32_t dwGeneralFlags) {
  if (!(dwGeneralFlags & GEN_RUN_AT_LOGON)) return {};
  std::string command = QuotedExecArgument(programPath);
  if (dwGeneralFlags & GEN_MINIMIZE_AT_START) command += " /tray";
  return command;
}

std::string AutostartEntryText(const std::string& command) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Ostrana\n"
         "Comment=Runs scheduled backups\n"
         "Exec=" + command + "\n"
         "Icon=ostrana\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::string AutostartFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative XDG_CONFIG_HOME is passed over, as the XDG rules accept absolute paths
  // alone.
  if (config && *config == '/') return std::string(config) + "/autostart";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/autostart";
}

bool WriteAutostartEntry(const std::string& folder, const std::string& command, std::string& error) {
  const std::string path = AddTrailingSlash(folder) + AUTOSTART_ENTRY_NAME;
  int err = 0;
  if (command.empty()) {
    // A file that is already absent counts as removed, so storing the switched-off option again
    // succeeds.
    if (!PathExists(path) || DeleteFileForced(path, err)) return true;
    error = "Cannot remove " + path + ": " + std::strerror(err);
    return false;
  }
  if (!IsFolder(folder) && !CreateFolderPath(folder, err)) {
    error = "Cannot create the folder " + folder + ": " + std::strerror(err);
    return false;
  }
  if (!WriteFileAtomically(path, AutostartEntryText(command), err)) {
    error = "Cannot write " + path + ": " + std::strerror(err);
    return false;
  }
  return true;
}
