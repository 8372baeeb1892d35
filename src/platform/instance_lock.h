// An exclusive advisory lock on a lock file, held while the object lives: one running instance
// of the program per user.
#pragma once

#include <string>

class InstanceLock {
 public:
  enum class Result {
    Held,         // this object holds the lock now
    HeldByOther,  // another open file (another process) holds it
    Failed,       // the lock file could not be opened or locked; `err` says why
  };

  InstanceLock() = default;
  ~InstanceLock() { Release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Opens (creating, mode 0600) the file `path` and takes an exclusive lock without waiting. A
  // link in the last part of `path`, a file that is not regular or one owned by another user is
  // refused (Failed with EPERM), so that nobody can steer the lock in a shared folder. `err` is an
  // errno value for Failed.
  Result Acquire(const std::string& path, int& err);
  // Gives the lock up (closing the file; the file stays).
  void Release();
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};
