/*
 * Writes whole buffers to a descriptor and turns stat results into file attributes, with
 * MadeBlocking letting WriteAll repeat a write that would have blocked.
 */
#include "platform/fs/posix/posix_io.h"

#include <fcntl.h>

namespace posix_io {

bool MadeBlocking(int fd, int err) {
  if (err != EAGAIN && err != EWOULDBLOCK) return false;
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool WriteAll(int fd, const char* data, size_t size, int& err) {
  while (size > 0) {
    const ssize_t n = RetryOnEintr([&] { return ::write(fd, data, size); });
    if (n < 0) {
      err = errno;
      // This cannot loop forever: once O_NONBLOCK is cleared, a second EAGAIN finds the flag unset
      // and MadeBlocking returns false.
      if (MadeBlocking(fd, err)) continue;
      return false;
    }
    if (n == 0) {
      err = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void FillAttributes(const std::string& name, const struct stat& st, bool isLink, FileAttributes& out) {
  out = FileAttributes{};
  out.isFolder = S_ISDIR(st.st_mode);
  out.isLink = isLink;
  out.isSpecial = IsSpecialMode(st.st_mode);
  // Only the owner's write bit counts, so mode 0444 is read-only and 0644 is not.
  out.readOnly = (st.st_mode & S_IWUSR) == 0;
  out.hidden = IsHiddenName(name);
  out.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  out.mtimeNs = MtimeNs(st);
  out.mode = st.st_mode;
  out.inode = st.st_ino;
  out.dev = st.st_dev;
}

}  // namespace posix_io
