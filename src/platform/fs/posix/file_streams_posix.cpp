// Streaming reads and writes on POSIX file descriptors, with a buffer for small requests.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/file_system.h"
#include "platform/fs/posix/posix_io.h"

using posix_io::RetryOnEintr;
using posix_io::UniqueFd;

namespace {

// Requests of this size or more bypass the buffer; the buffer is only made when needed, so that
// opening a million small files costs no big allocations.
constexpr size_t kBufferSize = 256 * 1024;

class PosixReadableFile : public ReadableFile {
 public:
  explicit PosixReadableFile(UniqueFd fd) : m_fd(std::move(fd)) {}

  bool Read(char* buffer, size_t size, size_t& got, int& err) override {
    got = 0;
    if (size == 0) return true;
    if (m_begin < m_end) {  // serve what is buffered first
      got = std::min(size, m_end - m_begin);
      std::memcpy(buffer, m_buffer.get() + m_begin, got);
      m_begin += got;
      return true;
    }
    if (size >= kBufferSize) return ReadSystem(buffer, size, got, err);
    if (!m_buffer) m_buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    size_t filled = 0;
    if (!ReadSystem(m_buffer.get(), kBufferSize, filled, err)) return false;
    m_begin = 0;
    m_end = filled;
    got = std::min(size, filled);
    std::memcpy(buffer, m_buffer.get(), got);
    m_begin = got;
    return true;
  }

 private:
  bool ReadSystem(char* buffer, size_t size, size_t& got, int& err) {
    ssize_t n = RetryOnEintr([&] { return ::read(m_fd.get(), buffer, size); });
    if (n < 0) {
      err = errno;
      got = 0;
      return false;
    }
    got = static_cast<size_t>(n);
    return true;
  }

  UniqueFd m_fd;
  std::unique_ptr<char[]> m_buffer;
  size_t m_begin = 0;
  size_t m_end = 0;
};

bool WriteAll(int fd, const char* data, size_t size, int& err) {
  while (size > 0) {
    ssize_t n = RetryOnEintr([&] { return ::write(fd, data, size); });
    if (n < 0) {
      err = errno;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

class PosixWritableFile : public WritableFile {
 public:
  explicit PosixWritableFile(UniqueFd fd) : m_fd(std::move(fd)) {}

  bool Write(const char* data, size_t size, int& err) override {
    if (!m_fd.valid()) return Closed(err);
    if (m_used + size <= kBufferSize && size < kBufferSize) {
      if (!m_buffer) m_buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
      std::memcpy(m_buffer.get() + m_used, data, size);
      m_used += size;
      return true;
    }
    if (!Flush(err)) return false;
    if (size < kBufferSize) return Write(data, size, err);
    return WriteAll(m_fd.get(), data, size, err);
  }

  bool Flush(int& err) override {
    if (!m_fd.valid()) return Closed(err);
    size_t used = m_used;
    m_used = 0;
    return used == 0 || WriteAll(m_fd.get(), m_buffer.get(), used, err);
  }

  bool Sync(int& err) override {
    if (!Flush(err)) return false;
    if (RetryOnEintr([&] { return ::fsync(m_fd.get()); }) != 0) {
      err = errno;
      return false;
    }
    return true;
  }

  bool Close(int& err) override {
    bool flushed = Flush(err);
    if (!m_fd.valid()) return false;
    int closeErr = m_fd.Reset();
    if (!flushed) return false;
    if (closeErr != 0) {
      err = closeErr;
      return false;
    }
    return true;
  }

 private:
  static bool Closed(int& err) {
    err = EBADF;
    return false;
  }

  UniqueFd m_fd;
  std::unique_ptr<char[]> m_buffer;
  size_t m_used = 0;
};

// Opens `path` without blocking on a FIFO put in the file's place, refuses anything but a regular
// file (EISDIR for a folder), then makes the descriptor blocking again for the real I/O.
bool OpenRegularFile(const std::string& path, int flags, UniqueFd& owner, int& err) {
  int fd = RetryOnEintr([&] { return ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666); });
  if (fd < 0) {
    err = errno;
    return false;
  }
  owner = UniqueFd(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    err = errno;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  int current = fcntl(fd, F_GETFL);
  if (current < 0 || fcntl(fd, F_SETFL, current & ~O_NONBLOCK) != 0) {
    err = errno;
    return false;
  }
  return true;
}

}  // namespace

bool PosixOpenForRead(const std::string& path, std::unique_ptr<ReadableFile>& file, int& err) {
  UniqueFd owner;
  if (!OpenRegularFile(path, O_RDONLY, owner, err)) return false;
  posix_fadvise(owner.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  file = std::make_unique<PosixReadableFile>(std::move(owner));
  return true;
}

bool PosixOpenForWrite(const std::string& path, WriteMode mode, std::unique_ptr<WritableFile>& file, int& err) {
  int flags = O_WRONLY | O_CREAT;
  switch (mode) {
    case WriteMode::Truncate: flags |= O_TRUNC; break;
    case WriteMode::CreateNew: flags |= O_EXCL; break;
    case WriteMode::Append: flags |= O_APPEND; break;
  }
  UniqueFd owner;
  if (!OpenRegularFile(path, flags, owner, err)) return false;
  file = std::make_unique<PosixWritableFile>(std::move(owner));
  return true;
}
