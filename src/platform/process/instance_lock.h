// An exclusive advisory lock on a lock file, held while the object lives.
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

  // Opens the file `path` for reading and writing, creating it with owner-only permissions
  // (0600) when it is missing, and takes an exclusive lock without waiting. A link in the last
  // part of `path` or anything but a regular file there is refused (Failed: ELOOP for a link,
  // EISDIR for a folder, EPERM for the rest). Whoever owns the file, every process that can open
  // it is kept out by the lock. The file stays open, and is closed on exec, so that no program
  // started meanwhile keeps the lock. `err` is an errno value for Failed.
  Result Acquire(const std::string& path, int& err);
  // Gives the lock up by closing the file. The file is never removed: a process that opened it
  // meanwhile must lock the same file as the next one.
  void Release();
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};
