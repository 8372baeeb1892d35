// Starting other programs: the command line is split by shell quoting rules (GLib) and started
// with posix_spawnp, without a shell. Every child is waited for by someone: the caller through
// WaitForProgram, or the reaper, a detached thread per released child that collects its status.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include <glib.h>

#include "platform/process/program_launcher.h"
#include "platform/fs/posix/posix_io.h"

extern char** environ;

namespace {

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

// The words of `commandLine`, or an errno.
int SplitCommandLine(const std::string& commandLine, gchar**& argv) {
  gint argc = 0;
  GError* error = nullptr;
  if (g_shell_parse_argv(commandLine.c_str(), &argc, &argv, &error)) return 0;
  int err = error && g_error_matches(error, G_SHELL_ERROR, G_SHELL_ERROR_EMPTY_STRING) ? ENOENT : EINVAL;
  if (error) g_error_free(error);
  argv = nullptr;
  return err;
}

int Spawn(gchar** argv, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // No descriptor of ours but the standard three reaches the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The program starts with default signal handling and nothing blocked, whatever this process
  // ignores or blocks.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  int err = posix_spawnp(&pid, argv[0], &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

// Collects `pid` without blocking; true when it has ended.
bool TryReap(pid_t pid, int& exitCode) {
  int status = 0;
  pid_t result = posix_io::RetryOnEintr([&] { return waitpid(pid, &status, WNOHANG); });
  if (result == 0) return false;
  exitCode = result == pid ? ExitCodeOf(status) : 0;  // ECHILD: the status cannot be read
  return true;
}

int ReapBlocking(pid_t pid) {
  int status = 0;
  pid_t result = posix_io::RetryOnEintr([&] { return waitpid(pid, &status, 0); });
  return result == pid ? ExitCodeOf(status) : 0;
}

}  // namespace

ProgramHandle::~ProgramHandle() { ReleaseProgram(*this); }

ProgramHandle& ProgramHandle::operator=(ProgramHandle&& other) noexcept {
  if (this != &other) {
    ReleaseProgram(*this);
    pid = other.pid;
    other.pid = -1;
  }
  return *this;
}

bool StartProgram(const std::string& commandLine, bool /*show*/, ProgramHandle* handle, int& err) {
  gchar** argv = nullptr;
  err = SplitCommandLine(commandLine, argv);
  if (err != 0) return false;
  pid_t pid = -1;
  err = Spawn(argv, pid);
  g_strfreev(argv);
  if (err != 0) return false;
  ProgramHandle started;
  started.pid = pid;
  if (handle)
    *handle = std::move(started);
  // else `started` hands the program to the reaper as it goes out of scope
  return true;
}

bool StartProgram(const std::string& commandLine, bool show, ProgramHandle* handle) {
  int err = 0;
  return StartProgram(commandLine, show, handle, err);
}

bool WaitForProgram(ProgramHandle& handle, int timeoutMs, int& exitCode) {
  exitCode = 0;
  if (handle.pid <= 0) return true;
  if (timeoutMs < 0) {
    exitCode = ReapBlocking(handle.pid);
    handle.pid = -1;
    return true;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (TryReap(handle.pid, exitCode)) {
      handle.pid = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    struct timespec pause {0, 2 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

void ReleaseProgram(ProgramHandle& handle) {
  if (handle.pid <= 0) return;
  pid_t pid = handle.pid;
  handle.pid = -1;
  int exitCode = 0;
  if (TryReap(pid, exitCode)) return;
  try {
    std::thread([pid] { ReapBlocking(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: wait here rather than leave a zombie behind.
    ReapBlocking(pid);
  }
}

int RunProgramAndWait(const std::string& commandLine, bool show) {
  if (commandLine.empty()) return -1;
  ProgramHandle handle;
  int err = 0;
  if (!StartProgram(commandLine, show, &handle, err)) return err;
  int exitCode = 0;
  WaitForProgram(handle, -1, exitCode);
  return exitCode;
}

int RunProgramBriefly(const std::string& commandLine, bool show) {
  if (commandLine.empty()) return -1;
  ProgramHandle handle;
  int err = 0;
  if (!StartProgram(commandLine, show, &handle, err)) return err;
  int exitCode = 0;
  if (WaitForProgram(handle, 100, exitCode)) return exitCode;
  ReleaseProgram(handle);
  return STILL_ACTIVE_CODE;
}
