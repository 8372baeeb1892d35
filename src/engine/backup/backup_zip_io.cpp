#include "engine/backup/backup_zip_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "engine/backupset/backup_temp_files.h"

bool CBackupZipIo::OpenSource(const std::string& path, int& fd, struct stat& st, int& err) {
  if (!m_target.OpenSource(path, fd, st, err)) return false;
  const FileStamp state{static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                        static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_ino)};
  std::lock_guard<std::mutex> lock(m_statesMutex);
  m_states.insert_or_assign(path, state);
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

bool CBackupZipIo::CreateTempBeside(const std::string& target, std::string& path, int& fd, int& err) {
  if (m_archivePath.empty() || target != m_archivePath) return m_target.CreateTempBeside(target, path, fd, err);
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = BackupTempPath(m_archivePath);
    do {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return true;
    if (errno != EEXIST) break;
  }
  err = errno;
  return false;
}
