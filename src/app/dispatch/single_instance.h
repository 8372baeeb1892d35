// The guard that keeps one instance of Ostrana (desktop program or runner) per program folder: the
// lock of its job database (store/database_lock.h), taken at start-up and held to the end.
#pragma once

#include <string>

#include "platform/fs/program_folders.h"
#include "store/database_lock.h"

inline constexpr const char ALREADY_RUNNING_TEXT[] = "Ostrana is already running";

class CSingleInstance {
 public:
  enum class Result { First, AlreadyRunning, Failed };

  // Takes the guard of the program folder whose Data folder is `dataFolder` for the life of the
  // object. Failed (with Error() saying why) when the lock file cannot be made or locked: the
  // caller must not run jobs then, since it cannot tell whether another instance runs them.
  Result Acquire(const std::string& dataFolder = GetDataFolder());
  const std::string& Error() const { return m_lock.Error(); }
  // The lock held; the store's writers take it as proof.
  const CDatabaseLock& DatabaseLock() const { return m_lock; }

 private:
  CDatabaseLock m_lock;
};
