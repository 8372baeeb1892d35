// WriteNewFileAtomically on POSIX: the one whole-file write that must not replace anything. The
// file is put in place with link(), which fails instead of replacing and which the file-system
// seam does not offer.
#include <fcntl.h>

#include "platform/fs/atomic_file.h"
#include "platform/fs/file_utilities.h"
#include "platform/fs/posix/posix_io.h"
#include "platform/fs/temp_files.h"

using posix_io::RetryOnEintr;
using posix_io::UniqueFd;

namespace {

// Writes `bytes` to the new file `temp`, synced and closed.
bool WriteTemporary(const std::string& temp, std::string_view bytes, int& err, AtomicWriteStep& failedStep) {
  UniqueFd fd(RetryOnEintr([&] { return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }));
  if (!fd.valid()) {
    err = errno;
    failedStep = AtomicWriteStep::Create;
    return false;
  }
  bool ok = posix_io::WriteAll(fd.get(), bytes.data(), bytes.size(), err);
  if (ok && RetryOnEintr([&] { return ::fsync(fd.get()); }) != 0) {
    err = errno;
    ok = false;
  }
  int closeErr = fd.Reset();
  if (ok && closeErr != 0) {
    err = closeErr;
    ok = false;
  }
  if (!ok) failedStep = AtomicWriteStep::Write;
  return ok;
}

// Puts `temp` in place at `path` unless something is there.
bool PlaceWithoutReplacing(const std::string& temp, const std::string& path, int& err) {
  if (::link(temp.c_str(), path.c_str()) == 0) return true;
  err = errno;
  if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS) return false;
  // A file system without hard links: look again and rename (a narrow race remains there).
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    err = EEXIST;
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) == 0) return true;
  err = errno;
  return false;
}

}  // namespace

bool WriteNewFileAtomically(const std::string& path, std::string_view bytes, int& err,
                            AtomicWriteStep& failedStep) {
  failedStep = AtomicWriteStep::None;
  err = 0;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    err = EEXIST;
    failedStep = AtomicWriteStep::Replace;
    return false;
  }
  const std::string temp = TempPathBeside(path);
  bool ok = WriteTemporary(temp, bytes, err, failedStep);
  if (ok && !PlaceWithoutReplacing(temp, path, err)) {
    failedStep = AtomicWriteStep::Replace;
    ok = false;
  }
  ::unlink(temp.c_str());
  if (ok) {
    UniqueFd folder(RetryOnEintr(
        [&] { return ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (folder.valid()) ::fsync(folder.get());
  }
  return ok;
}
