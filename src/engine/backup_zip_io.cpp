/*
 * Opens the temporary file for the archive at m_archivePath itself, and passes other targets on.
 */
#include "engine/backup_zip_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "engine/backup_temp_files.h"

bool CBackupZipIo::CreateTempBeside(const std::string& target, std::string& path, int& fd, int& err) {
  if (m_archivePath.empty() || target != m_archivePath) return m_target.CreateTempBeside(target, path, fd, err);
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = BackupTempPath(m_archivePath);
    do {
      // O_EXCL makes an existing name fail with EEXIST, the one error that leads to another
      // attempt.
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return true;
    if (errno != EEXIST) break;
  }
  err = errno;
  return false;
}
