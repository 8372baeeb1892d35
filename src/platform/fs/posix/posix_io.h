// Small helpers shared by the POSIX implementation files of the platform (not for callers
// outside platform/).
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/file_attributes.h"

class ExtendedAttributes;

namespace posix_io {

// Tells the kernel that `fd` will be read from start to end. A file that the kernel's first
// read-ahead takes whole (128 KiB) gains nothing by it, so it costs such a file no system call.
inline void AdviseSequentialRead(int fd, off_t size) {
  constexpr off_t kFirstReadAhead = 128 * 1024;
  if (size > kFirstReadAhead) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// Calls `call` again while it fails with EINTR; returns its last result.
template <typename Call>
auto RetryOnEintr(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// A file descriptor closed when the object dies.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      m_fd = other.Release();
    }
    return *this;
  }
  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  // Closes the descriptor; returns the errno of a failed close, else 0. EINTR is not retried:
  // on Linux the descriptor is gone either way.
  int Reset() {
    int err = 0;
    if (m_fd >= 0 && ::close(m_fd) != 0 && errno != EINTR) err = errno;
    m_fd = -1;
    return err;
  }

 private:
  int m_fd = -1;
};

inline int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Files are opened with O_NONBLOCK, so that a FIFO put in a file's place never blocks the open.
// On a regular file the flag changes nothing on Linux; should a file system answer EAGAIN all the
// same, this makes the descriptor blocking (true), and the call is made again.
bool MadeBlocking(int fd, int err);

// Writes all of `size` bytes at the descriptor's position; a write that makes no progress fails
// with ENOSPC.
bool WriteAll(int fd, const char* data, size_t size, int& err);

// Socket, FIFO or device node.
inline bool IsSpecialMode(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode); }
inline bool IsHiddenName(const std::string& name) {
  return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

// Attributes from a stat of the target, all but the archive attribute (left false); `name` is
// the entry's last part (for `hidden`).
void FillAttributes(const std::string& name, const struct stat& st, bool isLink, FileAttributes& out);

// The stamp that marks a file as archived.
std::string ArchiveStamp(const struct stat& st);

// Whether the regular file `path`, as `st` describes it, has the archive attribute.
bool HasArchiveAttribute(ExtendedAttributes& xattrs, const std::string& path, const struct stat& st);
// The same for the entry `entryName` of the open folder `folderFd` whose path is `folderPrefix`
// (ending with "/") followed by `entryName`.
bool HasArchiveAttributeInFolder(ExtendedAttributes& xattrs, int folderFd, const std::string& folderPrefix,
                                 const std::string& entryName, const struct stat& st);
inline FileStamp StampOf(const struct stat& st) {
  return {MtimeNs(st), static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_ino)};
}

// Clears the archive attribute of `path` (FileSystem::ClearArchive); with `saved`, only while the
// file is in that state (FileSystem::ClearArchiveFor).
bool ClearArchiveAttribute(ExtendedAttributes& xattrs, const std::string& path, const FileStamp* saved, int& err);

}  // namespace posix_io
