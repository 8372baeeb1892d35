/*
 * Opens go through to the wrapped file operations, and each success stores a stamp under its path
 * in a mutex-guarded map, where it stays until it is taken.
 */
#include "engine/backup/backup_zip_io.h"

bool CBackupZipIo::OpenSource(const std::string& path, std::unique_ptr<ReadableFile>& file, FileAttributes& attributes,
                              int& err) {
  if (!m_target.OpenSource(path, file, attributes, err)) return false;
  std::lock_guard<std::mutex> lock(m_statesMutex);
  // Opening a path again replaces its older stamp.
  m_states.insert_or_assign(path, StampOf(attributes));
  return true;
}

std::optional<FileStamp> CBackupZipIo::TakeSourceState(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_statesMutex);
  const auto found = m_states.find(path);
  if (found == m_states.end()) return std::nullopt;
  const FileStamp state = found->second;
  m_states.erase(found);
  return state;
}
