#include "app/dispatch/single_instance.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

std::string InstanceLockPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/" + INSTANCE_MUTEX_NAME + ".lock";
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp && tmp[0] == '/' ? tmp : "/tmp";
  return folder + "/" + INSTANCE_MUTEX_NAME + "-" + std::to_string(::geteuid()) + ".lock";
}

CSingleInstance::Result CSingleInstance::Acquire(const std::string& lockPath) {
  int err = 0;
  switch (m_lock.Acquire(lockPath, err)) {
    case InstanceLock::Result::Held: return Result::First;
    case InstanceLock::Result::HeldByOther: return Result::AlreadyRunning;
    case InstanceLock::Result::Failed: break;
  }
  char buffer[256];
  m_error = "Cannot lock " + lockPath + ": " + strerror_r(err, buffer, sizeof buffer);
  return Result::Failed;
}
