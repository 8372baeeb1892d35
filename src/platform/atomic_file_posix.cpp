#include "platform/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Creates a temporary file beside `path` that nobody else uses. Returns its descriptor or -1.
int CreateTemporaryBeside(const std::string& path, mode_t mode, std::string& tempPath, int& err) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%u", static_cast<long>(getpid()), counter++);
    tempPath = path + suffix;
    int fd;
    do fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      err = errno;
      return -1;
    }
  }
  err = EEXIST;
  return -1;
}

bool WriteAll(int fd, std::string_view bytes, int& err) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

int FsyncRetrying(int fd) {
  int rc;
  do rc = fsync(fd);
  while (rc != 0 && errno == EINTR);
  return rc;
}

// Flushes the folder entry of a renamed file. Some file systems refuse fsync on a folder
// (EINVAL); the rename itself has happened then and is not undone.
void SyncFolder(const std::string& folder) {
  int fd;
  do fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  FsyncRetrying(fd);
  close(fd);
}

// Writes `bytes` to a fresh temporary file beside `path`, flushed and closed.
bool WriteTemporary(const std::string& path, std::string_view bytes, mode_t mode, std::string& tempPath,
                    int& err, AtomicWriteStep& failedStep) {
  int fd = CreateTemporaryBeside(path, mode, tempPath, err);
  if (fd < 0) {
    failedStep = AtomicWriteStep::Create;
    return false;
  }
  bool ok = WriteAll(fd, bytes, err);
  if (ok && FsyncRetrying(fd) != 0) {
    err = errno;
    ok = false;
  }
  // close() is not retried: on Linux the descriptor is gone even when it reports EINTR.
  if (close(fd) != 0 && ok && errno != EINTR) {
    err = errno;
    ok = false;
  }
  if (!ok) {
    unlink(tempPath.c_str());
    failedStep = AtomicWriteStep::Write;
  }
  return ok;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes, int& err,
                         AtomicWriteStep& failedStep) {
  failedStep = AtomicWriteStep::None;
  err = 0;
  mode_t mode = 0666;
  struct stat old;
  if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;
  std::string tempPath;
  if (!WriteTemporary(path, bytes, mode, tempPath, err, failedStep)) return false;
  // The umask applied at creation; a replaced file gets its own bits back.
  if (mode != 0666) chmod(tempPath.c_str(), mode);
  if (rename(tempPath.c_str(), path.c_str()) != 0) {
    err = errno;
    unlink(tempPath.c_str());
    failedStep = AtomicWriteStep::Replace;
    return false;
  }
  SyncFolder(FolderOf(path));
  return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, int& err) {
  AtomicWriteStep step;
  return WriteFileAtomically(path, bytes, err, step);
}

bool WriteNewFileAtomically(const std::string& path, std::string_view bytes, int& err,
                            AtomicWriteStep& failedStep) {
  failedStep = AtomicWriteStep::None;
  err = 0;
  struct stat old;
  if (lstat(path.c_str(), &old) == 0) {
    err = EEXIST;
    failedStep = AtomicWriteStep::Replace;
    return false;
  }
  std::string tempPath;
  if (!WriteTemporary(path, bytes, 0666, tempPath, err, failedStep)) return false;
  // link() fails with EEXIST instead of replacing, so a file made meanwhile is kept.
  bool ok = link(tempPath.c_str(), path.c_str()) == 0;
  if (!ok) err = errno;
  if (!ok && (err == EPERM || err == EOPNOTSUPP || err == ENOSYS)) {
    // A file system without hard links: check again and rename (a narrow race remains there).
    if (lstat(path.c_str(), &old) == 0) err = EEXIST;
    else if (rename(tempPath.c_str(), path.c_str()) == 0) ok = true;
    else err = errno;
  }
  if (!ok) failedStep = AtomicWriteStep::Replace;
  unlink(tempPath.c_str());
  if (ok) SyncFolder(FolderOf(path));
  return ok;
}
