// The process ids in temporary names, on POSIX.
#include <cerrno>
#include <signal.h>
#include <string>
#include <string_view>
#include <unistd.h>

// This process's id as decimal digits (a child made by fork has its own).
std::string CurrentProcessIdText() { return std::to_string(::getpid()); }

// Whether the process with this id (all digits) has ended, so that none of its writes is still
// going on. A running process of another user (EPERM) has not ended.
bool ProcessHasEnded(std::string_view digits) {
  if (digits.size() > 9) return true;  // no process id is that large
  const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
  if (pid <= 0) return true;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}
