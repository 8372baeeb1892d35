/*
 * Maps the outcome of locking the job database to the start result; an outcome not listed counts
 * as Failed.
 */
#include "app/dispatch/single_instance.h"

CSingleInstance::Result CSingleInstance::Acquire(const std::string& dataFolder) {
  switch (m_lock.Acquire(dataFolder)) {
    case CDatabaseLock::Result::Held: return Result::First;
    case CDatabaseLock::Result::HeldByOther: return Result::AlreadyRunning;
    case CDatabaseLock::Result::Failed: break;
  }
  return Result::Failed;
}
