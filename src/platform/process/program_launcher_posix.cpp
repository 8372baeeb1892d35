// Starting other programs: the command line is split by shell quoting rules (GLib) and started
// with posix_spawnp, without a shell. Every child is waited for by someone: the caller through
// WaitForProgram, or the reaper, one thread for the process that collects the released children.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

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

// The reaper: one thread, started when the first running program is released, that collects every
// released program when it ends. It waits on a process descriptor of each, so it needs no signal
// and never collects a child it was not given; one whose descriptor cannot be had is looked at
// every few milliseconds instead. A child made by fork has neither the thread nor the programs:
// it starts a reaper of its own when it needs one.
class CReaper {
 public:
  static CReaper& Instance() {
    static CReaper* reaper = new CReaper();  // never destroyed: its thread waits for the process's end
    return *reaper;
  }

  // Takes over `pid`, a child not collected yet. False when there is no reaper to be had; the
  // caller then collects it itself.
  bool Adopt(pid_t pid) noexcept {
    try {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_watchingForks) return false;
      if (!m_started) {
        if (m_wake < 0) m_wake = eventfd(0, EFD_CLOEXEC);
        if (m_wake < 0) return false;
        std::thread([this] { Serve(); }).detach();
        m_started = true;
      }
      m_adopted.push_back(pid);
    } catch (...) {  // no thread or no memory
      return false;
    }
    const uint64_t one = 1;
    posix_io::RetryOnEintr([&] { return write(m_wake, &one, sizeof one); });
    return true;
  }

 private:
  struct Child {
    pid_t pid;
    int fd;  // its process descriptor, or -1
  };

  // How often a child without a descriptor is looked at.
  static constexpr int kLookMs = 20;

  CReaper() {
    s_reaper = this;
    m_watchingForks = pthread_atfork([] { s_reaper->m_mutex.lock(); }, [] { s_reaper->m_mutex.unlock(); },
                                     [] { s_reaper->ForgetInChild(); }) == 0;
  }

  void ForgetInChild() {
    m_adopted.clear();
    if (m_wake >= 0) close(m_wake);  // the parent's reaper waits on it
    m_wake = -1;
    m_started = false;
    m_mutex.unlock();
  }

  void Serve() {
    std::vector<Child> children;
    std::vector<pollfd> polled;
    for (;;) {
      polled.assign(1, pollfd{m_wake, POLLIN, 0});
      bool looking = false;
      for (const Child& child : children) {
        if (child.fd >= 0)
          polled.push_back(pollfd{child.fd, POLLIN, 0});
        else
          looking = true;
      }
      if (poll(polled.data(), polled.size(), looking ? kLookMs : -1) < 0 && errno != EINTR) {
        struct timespec pause {0, kLookMs * 1000 * 1000};  // no memory for the moment: look again shortly
        nanosleep(&pause, nullptr);
      }
      if (polled[0].revents & POLLIN) {
        uint64_t count = 0;
        posix_io::RetryOnEintr([&] { return read(m_wake, &count, sizeof count); });
        std::vector<pid_t> adopted;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          adopted.swap(m_adopted);
        }
        for (pid_t pid : adopted) children.push_back(Child{pid, static_cast<int>(syscall(SYS_pidfd_open, pid, 0))});
      }
      for (size_t i = 0; i < children.size();) {
        int exitCode = 0;
        if (!TryReap(children[i].pid, exitCode)) {
          ++i;
          continue;
        }
        if (children[i].fd >= 0) close(children[i].fd);
        children[i] = children.back();
        children.pop_back();
      }
    }
  }

  std::mutex m_mutex;  // guards the members below
  std::vector<pid_t> m_adopted;  // handed over, not yet seen by the thread
  int m_wake = -1;                // an eventfd: something was handed over
  bool m_started = false;
  bool m_watchingForks = false;  // false: no reaper, as a child made by fork could not have one
  static inline CReaper* s_reaper = nullptr;
};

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
  // Without a reaper, wait here rather than leave a zombie behind.
  if (!CReaper::Instance().Adopt(pid)) ReapBlocking(pid);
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
