// Reads and streaming writes on POSIX file descriptors: reads go straight to the system, small
// writes through a buffer.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/file_system.h"
#include "platform/fs/file_utilities.h"
#include "platform/fs/posix/posix_io.h"

using posix_io::RetryOnEintr;
using posix_io::UniqueFd;

namespace {

// Writes of this size or more go straight to the system (their caller has gathered them). Smaller
// ones are gathered in a buffer that is made when needed and grows with need up to kBufferSize, so
// that a million small files, or files written in large pieces, cost no big allocations.
constexpr size_t kDirectBytes = 32 * 1024;
constexpr size_t kFirstBuffer = 4 * 1024;
constexpr size_t kBufferSize = 256 * 1024;

using posix_io::MadeBlocking;
using posix_io::WriteAll;

class PosixReadableFile : public ReadableFile {
 public:
  PosixReadableFile(UniqueFd fd, const FileAttributes& opened) : m_fd(std::move(fd)), m_opened(opened) {}

  bool Read(char* buffer, size_t size, size_t& got, int& err) override {
    got = 0;
    for (;;) {
      const ssize_t n = RetryOnEintr([&] { return ::read(m_fd.get(), buffer, size); });
      if (n >= 0) {
        got = static_cast<size_t>(n);
        return true;
      }
      err = errno;
      if (!MadeBlocking(m_fd.get(), err)) return false;
    }
  }

  bool Seek(uint64_t offset, int& err) override {
    if (::lseek(m_fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
      err = errno;
      return false;
    }
    return true;
  }

  bool OpenedAttributes(FileAttributes& out, int&) override {
    out = m_opened;
    return true;
  }

 private:
  UniqueFd m_fd;
  FileAttributes m_opened;
};

class PosixWritableFile : public WritableFile {
 public:
  explicit PosixWritableFile(UniqueFd fd) : m_fd(std::move(fd)) {}

  bool Write(const char* data, size_t size, int& err) override {
    if (!m_fd.valid()) return Closed(err);
    if (size == 0) return true;
    if (size >= kDirectBytes) return Flush(err) && WriteAll(m_fd.get(), data, size, err);
    if (m_used + size > m_capacity) {
      if (!Flush(err)) return false;
      if (m_capacity < kBufferSize) {  // empty now: a larger one loses nothing
        size_t capacity = std::max(kFirstBuffer, 2 * m_capacity);
        while (capacity < size) capacity *= 2;
        m_capacity = std::min(capacity, kBufferSize);
        m_buffer = std::make_unique_for_overwrite<char[]>(m_capacity);
      }
    }
    std::memcpy(m_buffer.get() + m_used, data, size);
    m_used += size;
    return true;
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

  bool Truncate(uint64_t size, int& err) override {
    if (!Flush(err)) return false;
    if (RetryOnEintr([&] { return ::ftruncate(m_fd.get(), static_cast<off_t>(size)); }) != 0 ||
        ::lseek(m_fd.get(), static_cast<off_t>(size), SEEK_SET) < 0) {
      err = errno;
      return false;
    }
    return true;
  }

  bool ReadAttributes(FileAttributes& out, int& err) override {
    if (!Flush(err)) return false;
    struct stat st {};
    if (fstat(m_fd.get(), &st) != 0) {
      err = errno;
      return false;
    }
    posix_io::FillAttributes(std::string(), st, false, out);
    out.archive = true;
    return true;
  }

  bool SetModeAndTime(uint32_t mode, int64_t mtimeNs, int& err) override {
    if (!Flush(err)) return false;
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(mtimeNs / 1000000000);
    times[0].tv_nsec = static_cast<long>(mtimeNs % 1000000000);
    if (times[0].tv_nsec < 0) {  // before 1970
      times[0].tv_nsec += 1000000000;
      times[0].tv_sec -= 1;
    }
    times[1] = times[0];
    if (fchmod(m_fd.get(), static_cast<mode_t>(mode & 07777)) != 0 || futimens(m_fd.get(), times) != 0) {
      err = errno;
      return false;
    }
    return true;
  }

  bool HandOver(const std::string& path, PreparedFile& out, int& err) override {
    struct stat st {};
    bool ok = Flush(err);
    if (ok && fstat(m_fd.get(), &st) != 0) {
      err = errno;
      ok = false;
    }
    if (!ok) {
      m_fd.Reset();
      return false;
    }
    out.Adopt(m_fd.Release(), path, static_cast<uint64_t>(st.st_dev));
    return true;
  }

 private:
  static bool Closed(int& err) {
    err = EBADF;
    return false;
  }

  UniqueFd m_fd;
  std::unique_ptr<char[]> m_buffer;
  size_t m_capacity = 0;
  size_t m_used = 0;
};

// Opens `path` without blocking on a FIFO put in the file's place and refuses anything but a
// regular file (EISDIR for a folder); `st` is the status of what was opened.
bool OpenRegularFile(const std::string& path, int flags, UniqueFd& owner, struct stat& st, int& err) {
  int fd = RetryOnEintr([&] { return ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666); });
  if (fd < 0) {
    err = errno;
    return false;
  }
  owner = UniqueFd(fd);
  if (fstat(fd, &st) != 0) {
    err = errno;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  return true;
}

}  // namespace

bool PosixOpenForRead(const std::string& path, std::unique_ptr<ReadableFile>& file, int& err) {
  UniqueFd owner;
  struct stat st {};
  if (!OpenRegularFile(path, O_RDONLY, owner, st, err)) return false;
  posix_io::AdviseSequentialRead(owner.get(), st.st_size);
  FileAttributes opened;
  posix_io::FillAttributes(NameOf(path), st, false, opened);
  opened.archive = true;
  file = std::make_unique<PosixReadableFile>(std::move(owner), opened);
  return true;
}

bool PosixOpenForWrite(const std::string& path, WriteMode mode, std::unique_ptr<WritableFile>& file, int& err) {
  UniqueFd owner;
  if (mode == WriteMode::CreateNew) {
    // O_EXCL makes a new regular file or fails (also on a link): nothing else can be opened.
    owner = UniqueFd(
        RetryOnEintr([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }));
    if (!owner.valid()) {
      err = errno;
      return false;
    }
  } else {
    struct stat st {};
    if (!OpenRegularFile(path, O_WRONLY | O_CREAT | (mode == WriteMode::Append ? O_APPEND : O_TRUNC), owner, st, err))
      return false;
  }
  file = std::make_unique<PosixWritableFile>(std::move(owner));
  return true;
}
