#include "platform/process/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "platform/fs/posix/posix_io.h"

using posix_io::RetryOnEintr;
using posix_io::UniqueFd;

InstanceLock::Result InstanceLock::Acquire(const std::string& path, int& err) {
  Release();
  err = 0;
  UniqueFd fd(RetryOnEintr([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); }));
  if (!fd.valid()) {
    err = errno;
    return Result::Failed;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    err = errno;
    return Result::Failed;
  }
  // Whoever may open the file shares the folder it lies in, so its owner does not matter: every
  // process that can open it is kept out by the lock, whatever user it runs as.
  if (!S_ISREG(st.st_mode)) {
    err = EPERM;
    return Result::Failed;
  }
  if (RetryOnEintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
    err = errno;
    return err == EWOULDBLOCK ? Result::HeldByOther : Result::Failed;
  }
  m_fd = fd.Release();
  return Result::Held;
}

void InstanceLock::Release() {
  if (m_fd < 0) return;
  UniqueFd fd(m_fd);  // closing the file releases the lock
  m_fd = -1;
}
