/*
 * Reads a file through one descriptor in 64 KiB steps, retrying calls that a signal interrupts and
 * closing the descriptor on both ways out.
 */
#include "platform/whole_file_read.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

WholeFileRead ReadWholeFile(const std::string& path, std::string& bytes, int& err) {
  bytes.clear();
  err = 0;
  int fd;
  do fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    err = errno;
    return WholeFileRead::OpenFailed;
  }
  constexpr size_t kChunk = 1 << 16;
  struct stat info;
  // The size is only a hint that saves reallocations; the loop below relies on read() returning 0,
  // so a file that grows is still read to its end.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    bytes.reserve(static_cast<size_t>(info.st_size) + 1);
  size_t used = 0;
  for (;;) {
    if (bytes.size() < used + kChunk) bytes.resize(used + kChunk);
    ssize_t n = read(fd, bytes.data() + used, kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      close(fd);
      bytes.clear();
      return WholeFileRead::ReadFailed;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  close(fd);
  bytes.resize(used);
  return WholeFileRead::Ok;
}
