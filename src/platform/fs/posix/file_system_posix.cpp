// The real file system on POSIX: attributes, listings and the small operations. Streams, copies
// and the archive attribute live in their own files.
#include "platform/fs/file_system.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <optional>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include "platform/threads/parallel_for.h"
#include "platform/fs/file_utilities.h"
#include "platform/fs/prepared_file.h"
#include "platform/fs/posix/posix_io.h"

using posix_io::RetryOnEintr;
using posix_io::UniqueFd;

// Defined in the files that hold them.
bool PosixOpenForRead(const std::string& path, std::unique_ptr<ReadableFile>& file, int& err);
bool PosixOpenForWrite(const std::string& path, WriteMode mode, std::unique_ptr<WritableFile>& file, int& err);
bool PosixCopyFile(const std::string& source, const std::string& destination, bool failIfExists, int& err);
bool PosixPrepareCopy(const std::string& source, const std::string& destination, bool failIfExists, PreparedFile& out,
                      int& err);
bool PosixCommitPreparedFile(PreparedFile& file, const std::string& destination, bool failIfExists, int& err);
bool PosixCommitPreparedFileUndoably(PreparedFile& file, const std::string& destination, bool failIfExists, int& err);
bool PosixIdentifyFileSystem(const std::string& path, FileSystemIdentity& out, int& err);

namespace {

// A "*" and "?" pattern made ready once for fnmatch: "[" is made literal by "[[]" and FNM_NOESCAPE
// keeps "\" literal. A pattern ending in ".*" also matches without that part.
class WildcardPattern {
 public:
  explicit WildcardPattern(std::string_view pattern) : m_glob(ToGlob(pattern)) {
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
      m_shortGlob = ToGlob(pattern.substr(0, pattern.size() - 2));
      m_hasShort = true;
    }
  }
  bool Matches(const char* name) const {
    return fnmatch(m_glob.c_str(), name, FNM_NOESCAPE) == 0 ||
           (m_hasShort && fnmatch(m_shortGlob.c_str(), name, FNM_NOESCAPE) == 0);
  }

 private:
  static std::string ToGlob(std::string_view text) {
    std::string glob;
    glob.reserve(text.size() + 8);
    for (char c : text) {
      if (c == '[')
        glob += "[[]";
      else
        glob += c;
    }
    return glob;
  }
  std::string m_glob;
  std::string m_shortGlob;
  bool m_hasShort = false;
};

// File systems whose flush (syncfs) commits their journal and flushes the disk's cache, so that
// it stands for a sync of every file written before it. Elsewhere (FAT, FUSE, network file
// systems, ...) every file is synced on its own.
bool FlushIsDurableOn(decltype(statfs::f_type) type) {
  constexpr unsigned long kExt4 = 0xEF53, kXfs = 0x58465342, kBtrfs = 0x9123683E;
  const auto magic = static_cast<unsigned long>(type);
  return magic == kExt4 || magic == kXfs || magic == kBtrfs;
}

using posix_io::FillAttributes;
using posix_io::IsHiddenName;
using posix_io::IsSpecialMode;

bool Fail(int& err) {
  err = errno;
  return false;
}

// Reads one entry of an open folder. Returns false when it is to be left out; `entry.statError`
// is set when it is kept but its attributes could not be read.
// `entry.name` is set; `type` is the entry's d_type.
bool ReadEntry(ExtendedAttributes* xattrs, int dirFd, const std::string& folderPrefix, unsigned char type,
               FolderEntry& entry) {
  entry.statError = 0;
  const char* name = entry.name.c_str();
  struct stat st {};
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;  // vanished since readdir
    entry.attributes = FileAttributes{};
    entry.attributes.isFolder = type == DT_DIR;
    entry.attributes.isLink = type == DT_LNK;
    entry.attributes.hidden = IsHiddenName(entry.name);
    entry.statError = errno;
    return true;
  }
  bool isLink = S_ISLNK(st.st_mode);
  if (isLink && fstatat(dirFd, name, &st, 0) != 0) {
    // A link to nothing (or to something unreadable): kept, so the caller can report it.
    entry.attributes = FileAttributes{};
    entry.attributes.isLink = true;
    entry.attributes.hidden = IsHiddenName(entry.name);
    entry.statError = errno;
    return true;
  }
  if (IsSpecialMode(st.st_mode)) return false;
  FillAttributes(entry.name, st, isLink, entry.attributes);
  // `xattrs` null: the archive attribute is left unread (true).
  entry.attributes.archive =
      S_ISREG(st.st_mode) &&
      (!xattrs || posix_io::HasArchiveAttributeInFolder(*xattrs, dirFd, folderPrefix, entry.name, st));
  return true;
}

// `xattrs` null: the archive attribute is left unread (true).
bool ReadAttributesReading(ExtendedAttributes* xattrs, const std::string& path, FileAttributes& out, int& err) {
  struct stat st {};
  if (path.empty()) {
    err = ENOENT;
    return false;
  }
  if (lstat(path.c_str(), &st) != 0) return Fail(err);
  bool isLink = S_ISLNK(st.st_mode);
  if (isLink && stat(path.c_str(), &st) != 0) return Fail(err);
  FillAttributes(NameOf(path), st, isLink, out);
  out.archive = S_ISREG(st.st_mode) && (!xattrs || posix_io::HasArchiveAttribute(*xattrs, path, st));
  return true;
}

bool IsSpecialType(unsigned char type) {
  return type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK;
}

// Names are read from the folder this many at a time. Each batch is looked up on the helper
// threads while the next one is read, and is then visited in listing order on the caller's thread;
// a visitor that stops early costs at most two batches of look-ups.
constexpr size_t kListingBatch = 512;
constexpr size_t kLookupGrain = 32;

struct PendingEntry {
  FolderEntry entry;
  unsigned char type = DT_UNKNOWN;
  bool keep = false;
};

// One batch of names of an open folder and the look-up of their attributes.
class LookupBatch {
 public:
  LookupBatch(ExtendedAttributes* xattrs, int dirFd, const std::string& prefix)
      : m_lookUp([this, xattrs, dirFd, &prefix](size_t begin, size_t end) {
          for (size_t i = begin; i < end; ++i) {
            PendingEntry& pending = m_entries[i];
            pending.keep = ReadEntry(xattrs, dirFd, prefix, pending.type, pending.entry);
          }
        }) {
    m_entries.reserve(kListingBatch);
  }
  LookupBatch(const LookupBatch&) = delete;
  LookupBatch& operator=(const LookupBatch&) = delete;

  bool Empty() const { return m_entries.empty(); }
  bool Full() const { return m_entries.size() == kListingBatch; }
  void Add(const dirent& d) {
    m_entries.emplace_back();
    m_entries.back().entry.name = d.d_name;
    m_entries.back().type = d.d_type;
  }
  // The look-ups start on the helper threads; the entries must not change until Visit.
  void StartLookUps() { m_run.emplace(m_entries.size(), kLookupGrain, m_lookUp); }
  // Waits for the look-ups, visits the kept entries in order and empties the batch. False when
  // `visit` stopped.
  bool Visit(const FileSystem::EntryVisitor& visit) {
    m_run.reset();
    bool visiting = true;
    for (PendingEntry& pending : m_entries) {
      if (pending.keep && !visit(pending.entry)) {
        visiting = false;
        break;
      }
    }
    m_entries.clear();
    return visiting;
  }

 private:
  std::vector<PendingEntry> m_entries;
  std::function<void(size_t, size_t)> m_lookUp;
  std::optional<CParallelRun> m_run;  // last, so that it is waited for before the rest goes
};

// Reads names of `dir` into `batch` until it is full. False at the end of the folder or when
// reading failed (then `ok` is false and `err` set).
bool ReadNames(DIR* dir, const std::string& pattern, const WildcardPattern& wildcard, LookupBatch& batch, bool& ok,
               int& err) {
  while (!batch.Full()) {
    errno = 0;
    dirent* d = readdir(dir);
    if (!d) {
      if (errno != 0) ok = Fail(err);
      return false;
    }
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    if (!pattern.empty() && !wildcard.Matches(d->d_name)) continue;
    if (IsSpecialType(d->d_type)) continue;
    batch.Add(*d);
  }
  return true;
}

bool ListFolderReading(ExtendedAttributes* xattrs, const std::string& folder, const std::string& pattern,
                       const FileSystem::EntryVisitor& visit, int& err) {
  int fd = RetryOnEintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return Fail(err);
  DIR* dir = fdopendir(fd);
  if (!dir) {
    err = errno;
    ::close(fd);
    return false;
  }
  std::string prefix = folder;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  bool ok = true;
  const WildcardPattern wildcard(pattern);
  {
    LookupBatch first(xattrs, fd, prefix), second(xattrs, fd, prefix);
    LookupBatch* current = &first;
    LookupBatch* next = &second;
    bool more = ReadNames(dir, pattern, wildcard, *current, ok, err);
    current->StartLookUps();
    for (;;) {
      if (more) more = ReadNames(dir, pattern, wildcard, *next, ok, err);  // while `current` is looked up
      next->StartLookUps();
      // Entries read before a failure are still visited.
      if (!current->Visit(visit) || next->Empty()) break;
      std::swap(current, next);
    }
  }  // a batch still being looked up is waited for here, before the folder is closed
  closedir(dir);
  return ok;
}

class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(ExtendedAttributes& xattrs) : m_xattrs(xattrs) {}

  bool ReadAttributes(const std::string& path, FileAttributes& out, int& err) override {
    return ReadAttributesReading(&m_xattrs, path, out, err);
  }

  bool ListFolder(const std::string& folder, const std::string& pattern, const EntryVisitor& visit,
                  int& err) override {
    return ListFolderReading(&m_xattrs, folder, pattern, visit, err);
  }
  bool ListFolderWithoutArchive(const std::string& folder, const std::string& pattern, const EntryVisitor& visit,
                                int& err) override {
    return ListFolderReading(nullptr, folder, pattern, visit, err);
  }
  bool ReadAttributesWithoutArchive(const std::string& path, FileAttributes& out, int& err) override {
    return ReadAttributesReading(nullptr, path, out, err);
  }

  bool OpenForRead(const std::string& path, std::unique_ptr<ReadableFile>& file, int& err) override {
    return PosixOpenForRead(path, file, err);
  }
  bool OpenForWrite(const std::string& path, WriteMode mode, std::unique_ptr<WritableFile>& file,
                    int& err) override {
    return PosixOpenForWrite(path, mode, file, err);
  }

  bool TruncateFile(const std::string& path, uint64_t size, int& err) override {
    return RetryOnEintr([&] { return ::truncate(path.c_str(), static_cast<off_t>(size)); }) == 0 || Fail(err);
  }
  bool Rename(const std::string& from, const std::string& to, int& err) override {
    return ::rename(from.c_str(), to.c_str()) == 0 || Fail(err);
  }
  bool Unlink(const std::string& path, int& err) override { return ::unlink(path.c_str()) == 0 || Fail(err); }
  bool MakeFolder(const std::string& path, int& err) override {
    return ::mkdir(path.c_str(), 0777) == 0 || Fail(err);
  }
  bool RemoveFolder(const std::string& path, int& err) override { return ::rmdir(path.c_str()) == 0 || Fail(err); }
  bool SetMode(const std::string& path, uint32_t mode, int& err) override {
    return ::chmod(path.c_str(), mode & 07777) == 0 || Fail(err);
  }
  bool SetModificationTime(const std::string& path, int64_t mtimeNs, int& err) override {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(mtimeNs / 1000000000);
    times[1].tv_nsec = static_cast<long>(mtimeNs % 1000000000);
    if (times[1].tv_nsec < 0) {  // before 1970
      times[1].tv_nsec += 1000000000;
      times[1].tv_sec -= 1;
    }
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 || Fail(err);
  }

  bool CopyFile(const std::string& source, const std::string& destination, bool failIfExists,
                int& err) override {
    return PosixCopyFile(source, destination, failIfExists, err);
  }
  bool PrepareCopy(const std::string& source, const std::string& destination, bool failIfExists, PreparedFile& out,
                   int& err) override {
    return PosixPrepareCopy(source, destination, failIfExists, out, err);
  }
  bool CommitPreparedFile(PreparedFile& file, const std::string& destination, bool failIfExists,
                          int& err) override {
    return PosixCommitPreparedFile(file, destination, failIfExists, err);
  }
  bool CommitPreparedFileUndoably(PreparedFile& file, const std::string& destination, bool failIfExists,
                                  int& err) override {
    return PosixCommitPreparedFileUndoably(file, destination, failIfExists, err);
  }
  bool WritePreparedFile(PreparedFile& file, int& err) override { return file.WaitWritten(err); }
  bool SyncFileSystemAt(const std::string& path, int& err) override {
    // A link is followed: a destination folder may be a link to the folder on the disk to flush.
    int fd = RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
    if (fd < 0) return Fail(err);
    UniqueFd owner(fd);
    return ::syncfs(fd) == 0 || Fail(err);
  }
  bool FlushReachesTheDisk(const std::string& path) override {
    struct statfs info {};
    if (RetryOnEintr([&] { return ::statfs(path.c_str(), &info); }) != 0) return false;
    return FlushIsDurableOn(info.f_type);
  }
  bool IdentifyFileSystem(const std::string& path, FileSystemIdentity& out, int& err) override {
    return PosixIdentifyFileSystem(path, out, err);
  }

  bool ClearReadOnly(const std::string& path, int& err) override {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return Fail(err);
    mode_t wanted = st.st_mode | S_IWUSR | (S_ISDIR(st.st_mode) ? S_IXUSR : 0);
    if (wanted == st.st_mode) return true;
    return ::chmod(path.c_str(), wanted & 07777) == 0 || Fail(err);
  }

  bool ClearArchive(const std::string& path, int& err) override {
    return posix_io::ClearArchiveAttribute(m_xattrs, path, nullptr, err);
  }
  bool ClearArchiveFor(const std::string& path, const FileStamp& saved, int& err) override {
    return posix_io::ClearArchiveAttribute(m_xattrs, path, &saved, err);
  }

  bool SyncPath(const std::string& path, int& err) override {
    int fd = RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
    if (fd < 0) return Fail(err);
    UniqueFd owner(fd);
    if (RetryOnEintr([&] { return ::fsync(fd); }) != 0) return Fail(err);
    return true;
  }

  bool DropCachedData(const std::string& path, int& err) override {
    int fd = RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
    if (fd < 0) return Fail(err);
    UniqueFd owner(fd);
    // Pages still waiting to be written would stay in memory: they are written first. Only the
    // data is waited for, without a flush of the disk's cache: what is to be durable was synced
    // by its writer.
    const unsigned flags = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (RetryOnEintr([&] { return ::sync_file_range(fd, 0, 0, flags); }) != 0 && errno != EINVAL && errno != ESPIPE)
      return Fail(err);
    const int result = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (result != 0 && result != ESPIPE) {
      err = result;
      return false;
    }
    return true;
  }

  bool ResolvePath(const std::string& path, std::string& resolved, int& err) override {
    std::unique_ptr<char, decltype(&std::free)> absolute(::realpath(path.c_str(), nullptr), &std::free);
    if (!absolute) return Fail(err);
    resolved = absolute.get();
    return true;
  }

 private:
  ExtendedAttributes& m_xattrs;
};

}  // namespace

FileSystem& SystemFileSystem() {
  static PosixFileSystem fs{SystemExtendedAttributes()};
  return fs;
}

std::unique_ptr<FileSystem> MakeSystemFileSystem(ExtendedAttributes& xattrs) {
  return std::make_unique<PosixFileSystem>(xattrs);
}
bool ListFolderEntries(const std::string& folder, const std::string& pattern, std::vector<FolderEntry>& out,
                       int& err, FileSystem& fs) {
  out.clear();
  return fs.ListFolder(
      folder, pattern,
      [&](const FolderEntry& entry) {
        out.push_back(entry);
        return true;
      },
      err);
}

bool MatchesWildcard(const std::string& pattern, const std::string& name) {
  return WildcardPattern(pattern).Matches(name.c_str());
}

std::string SystemErrorText(int err) {
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not be in `buffer`.
  return strerror_r(err, buffer, sizeof buffer);
}
