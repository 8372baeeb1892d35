// Copy of one regular file: content (copy_file_range, so file systems that can clone do; else
// read/write with a large buffer), permission bits and modification time, written to a temporary
// file beside the destination (a prepared file) and renamed into place only when complete and
// synced.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/prepared_file.h"
#include "platform/posix_io.h"

using posix_io::RetryOnEintr;
using posix_io::UniqueFd;

namespace {

constexpr size_t kCopyChunk = 1024 * 1024;

bool CopyByReadWrite(int in, int out, int& err) {
  auto buffer = std::make_unique<char[]>(kCopyChunk);
  for (;;) {
    ssize_t n = RetryOnEintr([&] { return ::read(in, buffer.get(), kCopyChunk); });
    if (n < 0) {
      err = errno;
      return false;
    }
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = RetryOnEintr([&] { return ::write(out, buffer.get() + done, static_cast<size_t>(n - done)); });
      if (w < 0) {
        err = errno;
        return false;
      }
      done += w;
    }
  }
}

// Errors of copy_file_range that mean "not here", not "failed": the copy goes on by read/write
// from the current offsets.
bool CopyRangeUnsupported(int err) {
  return err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == ENOTSUP || err == EBADF;
}

bool CopyContent(int in, int out, int& err) {
  for (;;) {
    ssize_t n = RetryOnEintr([&] { return ::copy_file_range(in, nullptr, out, nullptr, kCopyChunk * 64, 0); });
    if (n == 0) return true;
    if (n < 0) {
      if (CopyRangeUnsupported(errno)) return CopyByReadWrite(in, out, err);
      err = errno;
      return false;
    }
  }
}

bool OpenSource(const std::string& source, UniqueFd& fd, struct stat& st, int& err) {
  fd = UniqueFd(RetryOnEintr([&] { return ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
  if (!fd.valid() || fstat(fd.get(), &st) != 0) {
    err = errno;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {  // never read a FIFO or a device
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    err = errno;
    return false;
  }
  posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

// Writes the copy into the open temporary file: content, mode and time.
bool FillTemporary(int in, const struct stat& st, int out, int& err) {
  if (!CopyContent(in, out, err)) return false;
  if (fchmod(out, st.st_mode & 0777) != 0) {
    err = errno;
    return false;
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = st.st_mtim;
  if (futimens(out, times) != 0) {
    err = errno;
    return false;
  }
  return true;
}

// Moves the finished temporary file to `destination` without replacing anything there.
bool MoveIntoPlaceNoReplace(const std::string& temp, const std::string& destination, int& err) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    err = errno;
    return false;
  }
  // A file system without RENAME_NOREPLACE: a hard link fails as well when the name is taken.
  if (::link(temp.c_str(), destination.c_str()) == 0) {
    ::unlink(temp.c_str());
    return true;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
    err = errno;
    return false;
  }
  // No hard links either (FAT and the like): check, then rename.
  struct stat st {};
  if (lstat(destination.c_str(), &st) == 0) {
    err = EEXIST;
    return false;
  }
  if (::rename(temp.c_str(), destination.c_str()) != 0) {
    err = errno;
    return false;
  }
  return true;
}

}  // namespace

bool PosixPrepareCopy(const std::string& source, const std::string& destination, bool failIfExists, PreparedFile& out,
                      int& err) {
  UniqueFd in;
  struct stat st {};
  if (!OpenSource(source, in, st, err)) return false;
  struct stat existing {};
  if (failIfExists && lstat(destination.c_str(), &existing) == 0) {
    err = EEXIST;
    return false;
  }
  std::string temp = posix_io::TempPathBeside(destination);
  UniqueFd fd(RetryOnEintr([&] { return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }));
  struct stat made {};
  if (!fd.valid() || fstat(fd.get(), &made) != 0) {
    err = errno;
    return false;
  }
  if (!FillTemporary(in.get(), st, fd.get(), err)) {
    fd.Reset();
    ::unlink(temp.c_str());
    return false;
  }
  out.Adopt(fd.Release(), std::move(temp), static_cast<uint64_t>(made.st_dev));
  out.SetSourceState(posix_io::StampOf(st));
  return true;
}

bool PosixCommitPreparedFile(PreparedFile& file, const std::string& destination, bool failIfExists, int& err) {
  bool ok = file.SyncAndClose(err);
  if (ok) {
    if (failIfExists) {
      ok = MoveIntoPlaceNoReplace(file.TemporaryPath(), destination, err);
    } else if (::rename(file.TemporaryPath().c_str(), destination.c_str()) != 0) {
      err = errno;
      ok = false;
    }
  }
  if (ok) file.Release();
  else file.Discard();
  return ok;
}

bool PosixCopyFile(const std::string& source, const std::string& destination, bool failIfExists, int& err) {
  PreparedFile prepared;
  return PosixPrepareCopy(source, destination, failIfExists, prepared, err) &&
         PosixCommitPreparedFile(prepared, destination, failIfExists, err);
}
