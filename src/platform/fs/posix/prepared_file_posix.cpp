/*
 * Carries a finished temporary file from Adopt to its end. WaitWritten and SyncAndClose bring its
 * data to the disk; then Release lets go of a temporary that has taken its final name, or Discard
 * removes one that has not. An undoable commit moves the paths into a second pair of fields, which
 * stay set until UndoCommit succeeds or ConfirmCommit runs.
 */
#include "platform/fs/prepared_file.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

#include "platform/fs/posix/posix_io.h"

// A soft limit of 1024 gives 512; when the limit is infinite or can't be read, a fixed 1024 is
// used.
size_t PreparedFilesAllowed() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return static_cast<size_t>(limit.rlim_cur / 2);
}

PreparedFile::PreparedFile(PreparedFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_temporary(std::move(other.m_temporary)),
      m_device(other.m_device),
      m_ticket(other.m_ticket),
      m_written(other.m_written),
      m_flushed(other.m_flushed),
      m_sourceState(other.m_sourceState),
      m_sourceLimit(other.m_sourceLimit),
      m_sourceGrew(other.m_sourceGrew),
      m_committedTo(std::move(other.m_committedTo)),
      m_replacedAt(std::move(other.m_replacedAt)) {
  // A moved-from string may keep its text, and the destructor of `other` would then unlink a file
  // this object now owns.
  other.m_temporary.clear();
  other.m_committedTo.clear();
  other.m_replacedAt.clear();
}

PreparedFile& PreparedFile::operator=(PreparedFile&& other) noexcept {
  if (this != &other) {
    Discard();
    m_fd = std::exchange(other.m_fd, -1);
    m_temporary = std::move(other.m_temporary);
    other.m_temporary.clear();
    m_device = other.m_device;
    m_ticket = other.m_ticket;
    m_written = other.m_written;
    m_flushed = other.m_flushed;
    m_sourceState = other.m_sourceState;
    m_sourceLimit = other.m_sourceLimit;
    m_sourceGrew = other.m_sourceGrew;
    m_committedTo = std::exchange(other.m_committedTo, std::string());
    m_replacedAt = std::exchange(other.m_replacedAt, std::string());
  }
  return *this;
}

void PreparedFile::Adopt(int fd, std::string temporary, uint64_t device) {
  Discard();
  m_fd = fd;
  m_temporary = std::move(temporary);
  m_device = device;
  m_ticket = 0;
  m_written = false;
  m_flushed = false;
  m_sourceState.reset();
  // m_sourceLimit keeps its value here: the caller sets it before the copy is prepared.
  m_sourceGrew = false;
  // Only a hint: the data starts on its way to the disk now, so that the sync later has less to wait for.
  ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool PreparedFile::WaitWritten(int& err) {
  if (m_fd < 0) {
    err = EBADF;
    return false;
  }
  // Waits for the writes begun at Adopt and reports their errors (those seen through this
  // descriptor), as fsync would, but without a flush of the disk's cache per file.
  constexpr unsigned kFlags = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  if (posix_io::RetryOnEintr([&] { return ::sync_file_range(m_fd, 0, 0, kFlags); }) != 0) {
    err = errno;
    return false;
  }
  // MarkFlushed copies this flag, so without a successful wait SyncAndClose still makes its own
  // fsync.
  m_written = true;
  return true;
}

bool PreparedFile::SyncAndClose(int& err) {
  if (m_fd < 0) {
    err = EBADF;
    return false;
  }
  bool ok = m_flushed || posix_io::RetryOnEintr([&] { return ::fsync(m_fd); }) == 0;
  // Saved before the close below, which can change errno; a sync error wins over a close error.
  // The descriptor is given up either way, so a second call fails with EBADF.
  if (!ok) err = errno;
  posix_io::UniqueFd fd(std::exchange(m_fd, -1));
  const int closeErr = fd.Reset();
  if (ok && closeErr != 0) {
    err = closeErr;
    ok = false;
  }
  return ok;
}

void PreparedFile::Discard() {
  ConfirmCommit();  // a commit left open is final
  if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
  if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
  m_temporary.clear();
  m_written = m_flushed = false;
}

void PreparedFile::Release() {
  if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
  m_temporary.clear();
  m_written = m_flushed = false;
}

void PreparedFile::CommittedUndoably(std::string destination, bool replaced) {
  m_committedTo = std::move(destination);
  // Must be read before Release clears m_temporary.
  m_replacedAt = replaced ? m_temporary : std::string();
  Release();
}

bool PreparedFile::UndoCommit(int& err) {
  if (m_committedTo.empty()) {
    err = EINVAL;
    return false;
  }
  if (m_replacedAt.empty()) {
    // A destination that is already gone counts as undone.
    if (::unlink(m_committedTo.c_str()) != 0 && errno != ENOENT) {
      err = errno;
      return false;
    }
  } else {
    // The two swap names again: the replaced file is back, the restored one under the temporary name.
    if (::renameat2(AT_FDCWD, m_replacedAt.c_str(), AT_FDCWD, m_committedTo.c_str(), RENAME_EXCHANGE) != 0) {
      // Both paths are kept, so the undo can be tried again; Discard would make the commit final
      // instead.
      err = errno;
      return false;
    }
    ::unlink(m_replacedAt.c_str());
  }
  m_committedTo.clear();
  m_replacedAt.clear();
  return true;
}

// Does nothing when no commit is open, so Discard can call it every time.
void PreparedFile::ConfirmCommit() {
  if (!m_replacedAt.empty()) ::unlink(m_replacedAt.c_str());
  m_committedTo.clear();
  m_replacedAt.clear();
}
