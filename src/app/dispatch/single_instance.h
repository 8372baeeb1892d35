// The guard that keeps one instance of Ostrana (desktop program or runner) per user: a lock file
// named after the program's instance mutex.
#pragma once

#include <string>

#include "platform/instance_lock.h"

inline constexpr const char INSTANCE_MUTEX_NAME[] = "{50760E6F-85AA-4943-8B07-12D11C891E25}";
inline constexpr const char ALREADY_RUNNING_TEXT[] = "Ostrana is already running";

// $XDG_RUNTIME_DIR/{50760E6F-...}.lock; without a runtime folder, the temporary folder ($TMPDIR,
// else /tmp) with the user id in the name: {50760E6F-...}-1000.lock.
std::string InstanceLockPath();

class CSingleInstance {
 public:
  enum class Result { First, AlreadyRunning, Failed };

  // Takes the guard for the life of the object. Failed (with Error() saying why) when the lock
  // file cannot be made or locked: the caller must not run jobs then, since it cannot tell whether
  // another instance runs them.
  Result Acquire(const std::string& lockPath = InstanceLockPath());
  const std::string& Error() const { return m_error; }

 private:
  InstanceLock m_lock;
  std::string m_error;
};
