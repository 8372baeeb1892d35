#include "platform/zip/zip_file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/fs/posix/posix_io.h"

bool CZipFileIo::OpenSource(const std::string& path, int& fd, struct stat& st, int& err) {
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    err = errno;
    return false;
  }
  if (fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  } else {
    err = 0;
  }
  if (err != 0) {
    ::close(fd);
    fd = -1;
    return false;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

bool CZipFileIo::Read(int fd, void* data, size_t size, size_t& got, int& err) {
  ssize_t n;
  do {
    n = ::read(fd, data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    err = errno;
    return false;
  }
  got = static_cast<size_t>(n);
  return true;
}

bool CZipFileIo::Rewind(int fd, int& err) {
  if (lseek(fd, 0, SEEK_SET) < 0) {
    err = errno;
    return false;
  }
  return true;
}

bool CZipFileIo::CreateTempBeside(const std::string& target, std::string& path, int& fd, int& err) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = posix_io::TempPathBeside(target);
    do {
      fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return true;
    if (errno != EEXIST) break;
  }
  err = errno;
  return false;
}

bool CZipFileIo::Write(int fd, const void* data, size_t size, int& err) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (n == 0) {
      err = ENOSPC;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CZipFileIo::Truncate(int fd, uint64_t size, int& err) {
  int rc;
  do {
    rc = ftruncate(fd, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 || lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) {
    err = errno;
    return false;
  }
  return true;
}

bool CZipFileIo::Status(int fd, struct stat& st, int& err) {
  if (fstat(fd, &st) != 0) {
    err = errno;
    return false;
  }
  return true;
}

bool CZipFileIo::SetModeAndTime(int fd, mode_t mode, time_t mtime, int& err) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = mtime;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  if (fchmod(fd, mode & 0777) != 0 || futimens(fd, times) != 0) {
    err = errno;
    return false;
  }
  return true;
}

bool CZipFileIo::Sync(int fd, int& err) {
  int rc;
  do {
    rc = fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    err = errno;
    return false;
  }
  return true;
}

bool CZipFileIo::Close(int fd, int& err) {
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (::close(fd) != 0 && errno != EINTR) {
    err = errno;
    return false;
  }
  return true;
}

bool CZipFileIo::Rename(const std::string& from, const std::string& to, int& err) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    err = errno;
    return false;
  }
  return true;
}

bool CZipFileIo::SyncFolder(const std::string& folder, int& err) {
  int fd;
  do {
    fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    err = errno;
    return false;
  }
  int rc;
  do {
    rc = fsync(fd);
  } while (rc != 0 && errno == EINTR);
  int saved = errno;
  ::close(fd);
  if (rc != 0 && saved != EINVAL && saved != EROFS) {
    err = saved;
    return false;
  }
  return true;
}

bool CZipFileIo::Remove(const std::string& path, int& err) {
  if (unlink(path.c_str()) != 0) {
    err = errno;
    return false;
  }
  return true;
}

bool CZipFileIo::MakeFolder(const std::string& path, int& err) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  int saved = errno;
  struct stat st;
  if (saved == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  err = saved == EEXIST ? ENOTDIR : saved;
  return false;
}

CZipFileIo& DefaultZipFileIo() {
  static CZipFileIo io;
  return io;
}

std::string FolderOfPath(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}


