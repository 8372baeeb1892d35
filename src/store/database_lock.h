// The lock of one job database: an exclusive lock on a lock file in its Data folder, held while
// the object lives. Exactly the processes that share one program folder exclude each other with
// it, whatever their environment (a desktop session, cron, another user's shell). The program and
// the runner take it at start-up and keep it to their end; whoever writes the database's files
// holds it (see UpdateJobListFile in store/job_database.h).
#pragma once

#include <string>

#include "platform/process/instance_lock.h"

// Named after the program's instance mutex.
inline constexpr const char DATABASE_LOCK_FILE_NAME[] = "{50760E6F-85AA-4943-8B07-12D11C891E25}.lock";

class CDatabaseLock {
 public:
  enum class Result { Held, HeldByOther, Failed };

  // Takes the lock of the database in `dataFolder` (a folder path ending with "/", as
  // GetDataFolder gives it) without waiting. The lock file is made with owner-only permissions
  // when it is missing and is never removed. Failed, with Error() saying why, when the folder
  // cannot hold it: missing, not writable, or something other than a regular file in its place.
  Result Acquire(const std::string& dataFolder);
  void Release();
  bool Held() const { return m_lock.Held(); }

  // The folder given to the last Acquire, ending with "/".
  const std::string& DataFolder() const { return m_dataFolder; }
  // Why the last Acquire failed: "Cannot lock <lock file>: <system's text>".
  const std::string& Error() const { return m_error; }

 private:
  InstanceLock m_lock;
  std::string m_dataFolder;
  std::string m_error;
};
