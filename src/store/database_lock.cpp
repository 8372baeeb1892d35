/*
 * Maps the result of an InstanceLock on the folder's lock file to this class's own, and keeps the
 * folder, on which UpdateJobListFile builds its path.
 */
#include "store/database_lock.h"

#include "platform/fs/file_system.h"

CDatabaseLock::Result CDatabaseLock::Acquire(const std::string& dataFolder) {
  // An empty folder stays empty, which gives a relative path.
  m_dataFolder = dataFolder.empty() || dataFolder.back() == '/' ? dataFolder : dataFolder + "/";
  m_error.clear();
  const std::string path = m_dataFolder + DATABASE_LOCK_FILE_NAME;
  int err = 0;
  switch (m_lock.Acquire(path, err)) {
    case InstanceLock::Result::Held: return Result::Held;
    case InstanceLock::Result::HeldByOther: return Result::HeldByOther;
    case InstanceLock::Result::Failed: break;
  }
  m_error = "Cannot lock " + path + ": " + SystemErrorText(err);
  return Result::Failed;
}

void CDatabaseLock::Release() { m_lock.Release(); }
