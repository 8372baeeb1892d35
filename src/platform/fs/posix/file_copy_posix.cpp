// Copy of one regular file: content (copy_file_range, so file systems that can clone do; else
// pread/pwrite with a large buffer), permission bits and modification time, written to a temporary
// file beside the destination (a prepared file) and renamed into place only when complete and
// synced. Holes of a sparse source stay holes: only its data extents (SEEK_DATA, SEEK_HOLE) are
// copied, and the copy is given the source's length. The copy holds at most the bytes the source
// held when it was opened (or fewer, when the caller expects fewer), so a file that keeps growing
// is not read without end.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/file_system.h"
#include "platform/fs/prepared_file.h"
#include "platform/fs/posix/posix_io.h"
#include "platform/fs/temp_files.h"

using posix_io::AdviseSequentialRead;
using posix_io::RetryOnEintr;
using posix_io::UniqueFd;

namespace {

constexpr size_t kCopyChunk = 1024 * 1024;
constexpr uint64_t kRangeChunk = 64 * kCopyChunk;

// Errors of copy_file_range that mean "not here", not "failed": the copy goes on by pread/pwrite.
bool CopyRangeUnsupported(int err) {
  return err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == ENOTSUP || err == EBADF;
}

// Copies the bytes of `in` from `offset` on, `length` of them at most, to the same offsets of
// `out`. `copied` is less than `length` when the source ended before. `useRange` is cleared once
// copy_file_range turns out not to work here.
class CRangeCopier {
 public:
  bool Copy(int in, int out, uint64_t offset, uint64_t length, uint64_t& copied, int& err) {
    copied = 0;
    while (copied < length) {
      const uint64_t want = std::min(length - copied, kRangeChunk);
      off_t inOffset = static_cast<off_t>(offset + copied);
      ssize_t n;
      if (m_useRange) {
        off_t outOffset = inOffset;
        n = RetryOnEintr(
            [&] { return ::copy_file_range(in, &inOffset, out, &outOffset, static_cast<size_t>(want), 0); });
        if (n < 0 && CopyRangeUnsupported(errno)) {
          m_useRange = false;
          continue;
        }
      } else {
        n = CopyByReadWrite(in, out, inOffset, static_cast<size_t>(std::min<uint64_t>(want, kCopyChunk)), err);
        if (n < 0) return false;
      }
      if (n < 0) {
        err = errno;
        return false;
      }
      if (n == 0) return true;  // the source ended here
      copied += static_cast<uint64_t>(n);
    }
    return true;
  }

 private:
  // One read at `offset` and the writes of what it gave; the bytes copied, -1 with `err`.
  ssize_t CopyByReadWrite(int in, int out, off_t offset, size_t size, int& err) {
    if (!m_buffer) m_buffer = std::make_unique<char[]>(kCopyChunk);
    const ssize_t n = RetryOnEintr([&] { return ::pread(in, m_buffer.get(), size, offset); });
    if (n < 0) {
      err = errno;
      return -1;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = RetryOnEintr([&] {
        return ::pwrite(out, m_buffer.get() + done, static_cast<size_t>(n - done), offset + done);
      });
      if (w < 0) {
        err = errno;
        return -1;
      }
      done += w;
    }
    return n;
  }

  bool m_useRange = true;
  std::unique_ptr<char[]> m_buffer;
};

// A file that holds fewer blocks than its length needs has holes (or is compressed): only then are
// its data extents looked up, so that a plain file is copied in one go.
bool MayHaveHoles(const struct stat& st) {
  return st.st_size > 0 && static_cast<uint64_t>(st.st_blocks) * 512 < static_cast<uint64_t>(st.st_size);
}

// Copies the first `limit` bytes of `in` (fewer when it is shorter) to `out`, keeping holes, and
// gives `out` that length. `grew` tells that `in` is longer now than `limit`.
bool CopyContent(int in, int out, const struct stat& st, uint64_t limit, bool& grew, int& err) {
  CRangeCopier copier;
  uint64_t end = 0;        // the copy's length
  uint64_t written = 0;    // the end of the last data copied
  bool shortened = false;  // the source ended before `limit`
  uint64_t offset = 0;
  const bool sparse = MayHaveHoles(st);
  while (offset < limit) {
    uint64_t data = offset;
    uint64_t hole = limit;
    if (sparse) {
      const off_t found = ::lseek(in, static_cast<off_t>(offset), SEEK_DATA);
      if (found < 0 && errno == ENXIO) break;  // nothing but a hole up to the end
      if (found >= 0) {
        data = static_cast<uint64_t>(found);
        if (data >= limit) break;
        const off_t next = ::lseek(in, found, SEEK_HOLE);
        if (next >= 0) hole = std::min(limit, static_cast<uint64_t>(next));
      }
      // Without SEEK_DATA on this file system, the rest is copied as data.
    }
    uint64_t copied = 0;
    if (!copier.Copy(in, out, data, hole - data, copied, err)) return false;
    end = written = data + copied;
    if (copied < hole - data) {
      shortened = true;
      break;
    }
    offset = hole;
  }
  struct stat now {};
  if (fstat(in, &now) != 0) {
    err = errno;
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(now.st_size);
  grew = size > limit;
  // A hole at the end has no data to copy: the length makes it.
  if (!shortened) end = std::min(limit, size);
  if (end != written && RetryOnEintr([&] { return ::ftruncate(out, static_cast<off_t>(end)); }) != 0) {
    err = errno;
    return false;
  }
  return true;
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
  AdviseSequentialRead(fd.get(), st.st_size);
  return true;
}

// Writes the copy into the open temporary file: content (at most `limit` bytes), mode and time.
bool FillTemporary(int in, const struct stat& st, uint64_t limit, int out, bool& grew, int& err) {
  if (!CopyContent(in, out, st, limit, grew, err)) return false;
  if (fchmod(out, st.st_mode & 0777) != 0) {
    err = errno;
    return false;
  }
  // Both times are given: some FUSE file systems (exFAT) drop the modification time when the
  // access time is left out, and the copy then looks changed to every later comparison.
  struct timespec times[2];
  times[0] = st.st_atim;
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
  std::string temp = TempPathBeside(destination);
  UniqueFd fd(RetryOnEintr([&] { return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }));
  struct stat made {};
  if (!fd.valid() || fstat(fd.get(), &made) != 0) {
    err = errno;
    return false;
  }
  // What the source held when it was opened, or less when the caller saw less.
  const uint64_t limit = std::min(static_cast<uint64_t>(st.st_size), out.ExpectedSourceSize());
  bool grew = false;
  if (!FillTemporary(in.get(), st, limit, fd.get(), grew, err)) {
    fd.Reset();
    ::unlink(temp.c_str());
    return false;
  }
  out.Adopt(fd.Release(), std::move(temp), static_cast<uint64_t>(made.st_dev));
  out.SetSourceState(posix_io::StampOf(st));
  out.SetSourceGrew(grew);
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

// Puts the temporary in place so that the commit can be taken back: a file at `destination` is
// swapped with it (RENAME_EXCHANGE) and so kept under the temporary's name; a destination that does
// not exist is taken without replacing anything that appears meanwhile. False with `undoable`
// false where the file system cannot swap: the caller then commits as usual.
bool ExchangeIntoPlace(const std::string& temp, const std::string& destination, bool& replaced, bool& undoable,
                       int& err) {
  undoable = true;
  const auto unsupported = [] { return errno == EINVAL || errno == ENOSYS || errno == ENOTSUP; };
  for (int attempt = 0; attempt < 8; ++attempt) {
    // A free name is taken, unless something takes it meanwhile.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
      replaced = false;
      return true;
    }
    if (unsupported()) break;
    if (errno != EEXIST) {
      err = errno;
      return false;
    }
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0) {
      // A folder is never replaced by a file (rename refuses that): swapped back.
      struct stat st {};
      if (lstat(temp.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE);
        err = EISDIR;
        return false;
      }
      replaced = true;
      return true;
    }
    if (unsupported()) break;
    if (errno != ENOENT) {  // ENOENT: the file went meanwhile, and its name is free again
      err = errno;
      return false;
    }
  }
  undoable = false;
  return false;
}

bool PosixCommitPreparedFileUndoably(PreparedFile& file, const std::string& destination, bool failIfExists,
                                     int& err) {
  if (!file.SyncAndClose(err)) {
    file.Discard();
    return false;
  }
  bool replaced = false;
  bool undoable = true;
  bool ok = false;
  if (failIfExists) {
    ok = MoveIntoPlaceNoReplace(file.TemporaryPath(), destination, err);
  } else {
    ok = ExchangeIntoPlace(file.TemporaryPath(), destination, replaced, undoable, err);
    if (!ok && !undoable) {
      ok = ::rename(file.TemporaryPath().c_str(), destination.c_str()) == 0;
      if (!ok) err = errno;
    }
  }
  if (!ok) {
    file.Discard();
    return false;
  }
  if (undoable) file.CommittedUndoably(destination, replaced);
  else file.Release();
  return true;
}

bool PosixCopyFile(const std::string& source, const std::string& destination, bool failIfExists, int& err) {
  PreparedFile prepared;
  return PosixPrepareCopy(source, destination, failIfExists, prepared, err) &&
         PosixCommitPreparedFile(prepared, destination, failIfExists, err);
}
