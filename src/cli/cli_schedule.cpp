/*
 * Installs, removes or prints a pair of systemd user units, a service and a timer, that look for
 * due jobs every minute; a single argument picks the action. Installing and printing build their
 * texts from the same two values, the path of the running program and the program folder, so what
 * is printed matches what would be written. Installing checks for a user instance, writes both
 * units and only then starts the timer, ending at the first step that fails. Removing goes the
 * other way: stop the timer, delete the files, reload.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "cli/cli_commands.h"
#include "cli/schedule_units.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/file_utilities.h"
#include "platform/fs/program_folders.h"
#include "platform/process/program_launcher.h"

namespace {

// The running ostrana-cli, as the timer must start it.
std::string ThisProgram() {
  // readlink writes no terminating NUL, so the length it returns must cut the buffer to the real
  // path. When the link can't be read, the bare program name stands in.
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  return length > 0 ? path.substr(0, static_cast<size_t>(length)) : std::string("ostrana-cli");
}

// Runs `commandLine` (split by shell quoting rules, no shell) and gives its exit code; -1 when it
// could not be started.
int Run(const std::string& commandLine) {
  ProgramHandle handle;
  int err = 0;
  if (!StartProgram(commandLine, false, &handle, err)) return -1;
  int code = -1;
  // The wait has to succeed before `code` means anything; a failed wait gives the same -1 as a
  // failed start, so callers need only compare with 0.
  if (!WaitForProgram(handle, -1, code)) return -1;
  return code;
}

// A systemd user instance answers on this session.
bool UserSystemdReachable() { return Run("systemctl --user --quiet show-environment") == 0; }

void PrintCrontabHint(const std::string& cli, const std::string& folder) {
  std::printf("No systemd user instance is reachable. To look for due jobs every minute, add this line\n"
              "with `crontab -e`:\n\n%s\n",
              ScheduleCrontabLine(cli, folder).c_str());
}

int Install() {
  const std::string cli = ThisProgram();
  const std::string folder = GetProgramFolder();
  // Checked before anything is written: without a user instance no unit file is left behind, only
  // the crontab line is offered. The exit code is still a failure because nothing has been
  // scheduled yet.
  if (!UserSystemdReachable()) {
    PrintCrontabHint(cli, folder);
    return CLI_EXIT_FAILED;
  }
  const std::string units = SystemdUserFolder();
  int err = 0;
  if (!IsFolder(units) && !CreateFolderPath(units, err)) {
    std::fprintf(stderr, "ostrana-cli: Cannot create the folder %s: %s\n", units.c_str(), std::strerror(err));
    return CLI_EXIT_FAILED;
  }
  const std::string base = units + "/" + SCHEDULE_UNIT_NAME;
  // The `||` stops at the first write that fails, so `err` belongs to that write when the message
  // is printed.
  if (!WriteFileAtomically(base + ".service", ScheduleServiceText(cli, folder), err) ||
      !WriteFileAtomically(base + ".timer", ScheduleTimerText(), err)) {
    std::fprintf(stderr, "ostrana-cli: Cannot write the units in %s: %s\n", units.c_str(), std::strerror(err));
    return CLI_EXIT_FAILED;
  }
  // The reload comes first so that systemd knows the files just written before it is asked to
  // enable the timer. `--now` also starts the timer at once instead of at the next login.
  if (Run("systemctl --user daemon-reload") != 0 ||
      Run(std::string("systemctl --user enable --now ") + SCHEDULE_UNIT_NAME + ".timer") != 0) {
    std::fprintf(stderr, "ostrana-cli: systemctl could not start %s.timer (see `systemctl --user status %s.timer`)\n",
                 SCHEDULE_UNIT_NAME, SCHEDULE_UNIT_NAME);
    return CLI_EXIT_FAILED;
  }
  std::printf("Due jobs of %s now run every minute (%s.timer).\n", folder.c_str(), SCHEDULE_UNIT_NAME);
  return CLI_EXIT_OK;
}

int Remove() {
  const std::string base = SystemdUserFolder() + "/" + SCHEDULE_UNIT_NAME;
  // Done while the unit files still exist, since systemctl works on the timer by its unit. The
  // exit code is ignored: a timer that was never installed must not keep the files from being
  // deleted.
  if (UserSystemdReachable()) Run(std::string("systemctl --user disable --now ") + SCHEDULE_UNIT_NAME + ".timer");
  bool removed = true;
  // A missing file counts as removed, so the command can be repeated. A failure on one file is
  // remembered in `removed` and the other is still tried.
  for (const char* suffix : {".timer", ".service"}) {
    int err = 0;
    const std::string path = base + suffix;
    if (PathExists(path) && !DeleteFileForced(path, err)) {
      std::fprintf(stderr, "ostrana-cli: Cannot remove %s: %s\n", path.c_str(), std::strerror(err));
      removed = false;
    }
  }
  if (UserSystemdReachable()) Run("systemctl --user daemon-reload");
  if (removed) std::printf("The timer %s.timer is removed; remove any crontab line you added yourself.\n",
                           SCHEDULE_UNIT_NAME);
  return removed ? CLI_EXIT_OK : CLI_EXIT_FAILED;
}

// What --install would write, and the crontab line, for a person to read or a test to check.
int Show() {
  const std::string cli = ThisProgram();
  const std::string folder = GetProgramFolder();
  std::printf("# %s/%s.service\n%s\n# %s/%s.timer\n%s\n# crontab\n%s\n", SystemdUserFolder().c_str(),
              SCHEDULE_UNIT_NAME, ScheduleServiceText(cli, folder).c_str(), SystemdUserFolder().c_str(),
              SCHEDULE_UNIT_NAME, ScheduleTimerText().c_str(), ScheduleCrontabLine(cli, folder).c_str());
  return CLI_EXIT_OK;
}

}  // namespace

int CliSchedule(const CliOptions& options) {
  if (options.arguments.size() == 1 && options.arguments[0] == "--install") return Install();
  if (options.arguments.size() == 1 && options.arguments[0] == "--remove") return Remove();
  if (options.arguments.size() == 1 && options.arguments[0] == "--show") return Show();
  std::fputs("Usage: ostrana-cli [--home DIR] schedule --install | --remove | --show\n", stderr);
  return CLI_EXIT_USAGE;
}
