/*
 * Owns a temporary file through two separate marks, the descriptor and the path: an open
 * descriptor still has to be closed, a non-empty path still has to be unlinked. Adopt sets both,
 * SyncAndClose gives up only the descriptor, and then either Release forgets the path or Discard
 * removes the file.
 */
#include "platform/prepared_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "platform/posix_io.h"

PreparedFile::PreparedFile(PreparedFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_temporary(std::move(other.m_temporary)),
      m_device(other.m_device),
      m_ticket(other.m_ticket),
      m_synced(other.m_synced) {
  // A moved-from string may keep its text; the other object's destructor would then unlink the
  // file that now belongs here.
  other.m_temporary.clear();
}

PreparedFile& PreparedFile::operator=(PreparedFile&& other) noexcept {
  if (this != &other) {
    Discard();
    m_fd = std::exchange(other.m_fd, -1);
    m_temporary = std::move(other.m_temporary);
    other.m_temporary.clear();
    m_device = other.m_device;
    m_ticket = other.m_ticket;
    m_synced = other.m_synced;
  }
  return *this;
}

void PreparedFile::Adopt(int fd, std::string temporary, uint64_t device) {
  Discard();
  m_fd = fd;
  m_temporary = std::move(temporary);
  m_device = device;
  m_ticket = 0;
  m_synced = false;
  // Only a hint: the data starts on its way to the disk now, so that the sync later has less to wait for.
  ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool PreparedFile::Sync(int& err) {
  if (m_fd < 0) {
    err = EBADF;
    return false;
  }
  if (posix_io::RetryOnEintr([&] { return ::fsync(m_fd); }) != 0) {
    err = errno;
    return false;
  }
  m_synced = true;
  return true;
}

bool PreparedFile::SyncAndClose(int& err) {
  if (m_fd < 0) {
    err = EBADF;
    return false;
  }
  bool ok = m_synced || Sync(err);
  // The descriptor is closed even after a failed sync, and `err` then keeps the sync's errno
  // rather than that of the close.
  posix_io::UniqueFd fd(std::exchange(m_fd, -1));
  const int closeErr = fd.Reset();
  if (ok && closeErr != 0) {
    err = closeErr;
    ok = false;
  }
  return ok;
}

void PreparedFile::Discard() {
  if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
  if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
  m_temporary.clear();
  m_synced = false;
}

void PreparedFile::Release() {
  if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
  // Forgetting the path without unlinking it leaves the destructor's Discard nothing to remove.
  m_temporary.clear();
  m_synced = false;
}
