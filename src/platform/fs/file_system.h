// The one seam between the program and the file system. Everything that reads or changes files
// goes through a FileSystem it is handed (a run's is PlatformServices::Files()), so that tests can
// hand in a ForwardingFileSystem that breaks one call on purpose (EACCES on one path, a full disk,
// a file that vanishes).
//
// Every call reports failure as a value: it returns false and sets `err` to an errno value.
// EINTR is retried inside. Nothing here prints or logs. Calls may be made from any thread.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/file_attributes.h"
#include "platform/fs/file_system_identity.h"
#include "platform/fs/prepared_file.h"

// One entry of a folder listing. `statError` is 0 when `attributes` were read; otherwise it is
// the errno of the failed read (for instance ENOENT for a symbolic link whose target is missing)
// and only the name and, where known, isFolder/isLink are set.
struct FolderEntry {
  std::string name;
  FileAttributes attributes;
  int statError = 0;
};

// A file open for reading. Each Read is one read of the system, so callers read in pieces of the
// size they need. Closed when destroyed. The calls beyond Read fail with ENOTSUP on a file that
// cannot do them (a test's stand-in that does not pass them on).
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to `size` bytes into `buffer` from the current position; `got` is 0 only at the end
  // of the file.
  virtual bool Read(char* buffer, size_t size, size_t& got, int& err) = 0;
  // Moves the position of the next Read to `offset` bytes from the start.
  virtual bool Seek(uint64_t offset, int& err) {
    (void)offset;
    err = ENOTSUP;
    return false;
  }
  // The attributes of the file as they were when it was opened (so of the content read from it,
  // should it change meanwhile). The archive attribute is not read: it is true.
  virtual bool OpenedAttributes(FileAttributes& out, int& err) {
    (void)out;
    err = ENOTSUP;
    return false;
  }
};

// A file open for streaming writes. Writes are buffered, so a failure (ENOSPC, EIO) may show only
// at a later Write, at Flush, Sync or Close: a writer must check Close. Destroying an unclosed
// file closes it and drops unwritten data. The calls after Close fail with ENOTSUP on a file that
// cannot do them (a test's stand-in that does not pass them on).
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual bool Write(const char* data, size_t size, int& err) = 0;
  // Hands buffered data to the system.
  virtual bool Flush(int& err) = 0;
  // Flush, then fsync: the data is on the disk when it returns true.
  virtual bool Sync(int& err) = 0;
  // Flush, then close. Later calls fail with EBADF.
  virtual bool Close(int& err) = 0;

  // Flush, then cut the file to `size` bytes; later writes go on from there.
  virtual bool Truncate(uint64_t size, int& err) {
    (void)size;
    err = ENOTSUP;
    return false;
  }
  // Flush, then the attributes of the file as they are now. The archive attribute is not read.
  virtual bool ReadAttributes(FileAttributes& out, int& err) {
    (void)out;
    err = ENOTSUP;
    return false;
  }
  // Flush, then set the permission bits (the low 12 bits of `mode`) and both the access and the
  // modification time to `mtimeNs`. Nothing is to be written afterwards, which would change the
  // time again.
  virtual bool SetModeAndTime(uint32_t mode, int64_t mtimeNs, int& err) {
    (void)mode;
    (void)mtimeNs;
    err = ENOTSUP;
    return false;
  }
  // Flush, then give the open, complete file, whose path is `path` (a temporary file beside its
  // destination), to `out`, which removes it unless it is put in place (PreparedFile). This object
  // is closed then, whatever the result; on failure the file stays where it is.
  virtual bool HandOver(const std::string& path, PreparedFile& out, int& err) {
    (void)path;
    (void)out;
    err = ENOTSUP;
    return false;
  }
};

enum class WriteMode {
  Truncate,   // create, or empty an existing file
  CreateNew,  // create; fails with EEXIST when the path exists
  Append,     // create, or write after the end of an existing file
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Reads the attributes of `path` without following a final symbolic link, except that a link
  // to a file or folder reports its target's attributes with isLink set. Fails with ENOENT when
  // nothing (or a link to nothing) is there.
  virtual bool ReadAttributes(const std::string& path, FileAttributes& out, int& err) = 0;

  // Calls `visit` for each entry of `folder` whose name matches `pattern` (MatchesWildcard rules;
  // empty means every entry), in the order the system lists them, until `visit` returns false.
  // "." and ".." are never listed; nor are sockets, FIFOs and device nodes, nor links to them.
  // Entries that vanish while the folder is read are left out. Fails when the folder cannot be
  // opened or read.
  using EntryVisitor = std::function<bool(const FolderEntry&)>;
  virtual bool ListFolder(const std::string& folder, const std::string& pattern,
                          const EntryVisitor& visit, int& err) = 0;

  // As ListFolder and ReadAttributes, for callers that never look at the archive attribute: a
  // file system may leave it unread (it is then true), which spares a look-up per file. By
  // default they are ListFolder and ReadAttributes themselves, so a test that breaks those breaks
  // these too.
  virtual bool ListFolderWithoutArchive(const std::string& folder, const std::string& pattern,
                                        const EntryVisitor& visit, int& err) {
    return ListFolder(folder, pattern, visit, err);
  }
  virtual bool ReadAttributesWithoutArchive(const std::string& path, FileAttributes& out, int& err) {
    return ReadAttributes(path, out, err);
  }

  // Opens a regular file (or a link to one) for reading; EISDIR for a folder, EINVAL for a
  // socket, FIFO or device.
  virtual bool OpenForRead(const std::string& path, std::unique_ptr<ReadableFile>& file, int& err) = 0;
  // Opens or creates a file for writing; a new file gets mode 0666 less the umask.
  virtual bool OpenForWrite(const std::string& path, WriteMode mode, std::unique_ptr<WritableFile>& file,
                            int& err) = 0;

  // Cuts the file at `path` down to `size` bytes.
  virtual bool TruncateFile(const std::string& path, uint64_t size, int& err) = 0;

  // Moves `from` to `to`, replacing a file at `to`.
  virtual bool Rename(const std::string& from, const std::string& to, int& err) = 0;
  // Removes a file or a symbolic link (never what the link points at).
  virtual bool Unlink(const std::string& path, int& err) = 0;
  // Creates one folder (mode 0777 less the umask); its parent must exist.
  virtual bool MakeFolder(const std::string& path, int& err) = 0;
  // Removes an empty folder.
  virtual bool RemoveFolder(const std::string& path, int& err) = 0;
  // Sets the permission bits (the low 12 bits of `mode`).
  virtual bool SetMode(const std::string& path, uint32_t mode, int& err) = 0;
  // Sets the modification time, leaving the access time alone.
  virtual bool SetModificationTime(const std::string& path, int64_t mtimeNs, int& err) = 0;

  // Copies a regular file's content, permission bits and modification time. The data goes to a
  // temporary file beside `destination`, is synced and is then renamed over it, so the
  // destination is never seen half-written; on failure the temporary file is removed and the
  // destination is untouched. With `failIfExists`, fails with EEXIST when `destination` exists.
  virtual bool CopyFile(const std::string& source, const std::string& destination, bool failIfExists,
                        int& err) = 0;
  // CopyFile in two steps, for copies made ahead on other threads and put in place in order.
  // PrepareCopy writes content, permission bits and modification time to a new temporary file
  // beside `destination` and leaves it open and unsynced in `out`, with the source's state as it
  // was opened (PreparedFile::SourceState); with `failIfExists`, fails with EEXIST first when
  // `destination` exists. CommitPreparedFile syncs and closes it and renames it
  // to `destination` (with `failIfExists` never replacing anything: EEXIST); on failure the
  // temporary file is removed and `destination` untouched.
  virtual bool PrepareCopy(const std::string& source, const std::string& destination, bool failIfExists,
                           PreparedFile& out, int& err) = 0;
  virtual bool CommitPreparedFile(PreparedFile& file, const std::string& destination, bool failIfExists,
                                  int& err) = 0;
  // As CommitPreparedFile, for a caller that may have to take the commit back before it tells of
  // it (PreparedFile::CanUndoCommit, UndoCommit, ConfirmCommit): where the file system can swap
  // two names, a file replaced at `destination` is kept under the temporary's name until the
  // commit is confirmed. Where it cannot, or by default, the commit is CommitPreparedFile's, final.
  virtual bool CommitPreparedFileUndoably(PreparedFile& file, const std::string& destination, bool failIfExists,
                                          int& err) {
    return CommitPreparedFile(file, destination, failIfExists, err);
  }
  // Writes a prepared file's data to the disk and waits, reporting its write errors
  // (PreparedFile::WaitWritten), so that a flush of the file system can stand for its own sync
  // (CDurableGroup). The file stays open and in place when this fails.
  virtual bool WritePreparedFile(PreparedFile& file, int& err) = 0;
  // Flushes the whole file system that holds `path` (syncfs): every file written there before is
  // on the disk, and so are renames and creations.
  virtual bool SyncFileSystemAt(const std::string& path, int& err) = 0;
  // True when a flush of the file system that holds `path` (SyncFileSystemAt) writes every file
  // through to stable storage as a sync of each would (the journalling file systems that commit
  // and flush the disk's cache on it); false where it may not, or when that cannot be told.
  virtual bool FlushReachesTheDisk(const std::string& path) = 0;
  // The identity of the file system that holds `path` (which must exist; a link is followed).
  // Fails with the errno of the look-up of `path`, or ENOENT when no mount holds it.
  virtual bool IdentifyFileSystem(const std::string& path, FileSystemIdentity& out, int& err) = 0;

  // Adds the owner's write permission (for a folder, with search permission).
  virtual bool ClearReadOnly(const std::string& path, int& err) = 0;
  // Clears the emulated archive attribute of a file by stamping it with its current
  // modification time, size and inode. Succeeds without doing anything for a folder and where
  // the file system refuses user extended attributes (every file then keeps the attribute).
  virtual bool ClearArchive(const std::string& path, int& err) = 0;
  // As ClearArchive, for the content a backup saved, read when the file was in the state `saved`:
  // the file is stamped only while it is still in that state. A file that changed since keeps its
  // attribute (nothing is written, and the result is true), so the next backup takes it again.
  virtual bool ClearArchiveFor(const std::string& path, const FileStamp& saved, int& err) = 0;

  // fsync of a file or a folder (a folder: makes renames and creations in it durable).
  virtual bool SyncPath(const std::string& path, int& err) = 0;

  // The absolute path of what `path` names, every symbolic link, "." and ".." on the way resolved
  // (realpath). Fails when something on the way is missing (ENOENT) or cannot be searched.
  virtual bool ResolvePath(const std::string& path, std::string& resolved, int& err) = 0;

  // Writes out what is still waiting of the file `path` and drops its data from the system's page
  // cache, so that the next reading of it comes from the disk (a check of what was written). By
  // default nothing is cached: true.
  virtual bool DropCachedData(const std::string& path, int& err) {
    (void)path;
    (void)err;
    return true;
  }
};

// The real file system of this platform. Made on first use.
FileSystem& SystemFileSystem();

// The user extended attributes that hold the archive attribute, behind their own small seam so
// that tests can stand in a file system that refuses them.
class ExtendedAttributes {
 public:
  virtual ~ExtendedAttributes() = default;
  // Reads attribute `name` of `path` (following a link). Fails with ENODATA when it is absent,
  // ENOTSUP where the file system refuses user attributes.
  virtual bool Get(const std::string& path, const char* name, std::string& value, int& err) = 0;
  // As Get, for the entry `entryName` of the open folder `folderFd`, whose path is `folderPrefix`
  // (ending with "/") followed by `entryName`. The system's form looks up the one name from the
  // folder instead of walking the whole path again; by default it is Get of the whole path.
  virtual bool GetInFolder(int folderFd, const std::string& folderPrefix, const std::string& entryName,
                           const char* name, std::string& value, int& err) {
    (void)folderFd;
    return Get(folderPrefix + entryName, name, value, err);
  }
  virtual bool Set(const std::string& path, const char* name, const std::string& value, int& err) = 0;
};
ExtendedAttributes& SystemExtendedAttributes();  // made on first use
// A system file system whose archive attribute is kept through `xattrs` (which must outlive it).
std::unique_ptr<FileSystem> MakeSystemFileSystem(ExtendedAttributes& xattrs);

// Passes every call to another file system (by default the system's). Tests derive from it and
// override the one call they break.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& target = SystemFileSystem()) : m_target(target) {}

  bool ReadAttributes(const std::string& path, FileAttributes& out, int& err) override {
    return m_target.ReadAttributes(path, out, err);
  }
  bool ListFolder(const std::string& folder, const std::string& pattern, const EntryVisitor& visit,
                  int& err) override {
    return m_target.ListFolder(folder, pattern, visit, err);
  }
  bool OpenForRead(const std::string& path, std::unique_ptr<ReadableFile>& file, int& err) override {
    return m_target.OpenForRead(path, file, err);
  }
  bool OpenForWrite(const std::string& path, WriteMode mode, std::unique_ptr<WritableFile>& file,
                    int& err) override {
    return m_target.OpenForWrite(path, mode, file, err);
  }
  bool TruncateFile(const std::string& path, uint64_t size, int& err) override {
    return m_target.TruncateFile(path, size, err);
  }
  bool Rename(const std::string& from, const std::string& to, int& err) override {
    return m_target.Rename(from, to, err);
  }
  bool Unlink(const std::string& path, int& err) override { return m_target.Unlink(path, err); }
  bool MakeFolder(const std::string& path, int& err) override { return m_target.MakeFolder(path, err); }
  bool RemoveFolder(const std::string& path, int& err) override { return m_target.RemoveFolder(path, err); }
  bool SetMode(const std::string& path, uint32_t mode, int& err) override {
    return m_target.SetMode(path, mode, err);
  }
  bool SetModificationTime(const std::string& path, int64_t mtimeNs, int& err) override {
    return m_target.SetModificationTime(path, mtimeNs, err);
  }
  bool CopyFile(const std::string& source, const std::string& destination, bool failIfExists,
                int& err) override {
    return m_target.CopyFile(source, destination, failIfExists, err);
  }
  bool PrepareCopy(const std::string& source, const std::string& destination, bool failIfExists, PreparedFile& out,
                   int& err) override {
    return m_target.PrepareCopy(source, destination, failIfExists, out, err);
  }
  bool CommitPreparedFile(PreparedFile& file, const std::string& destination, bool failIfExists,
                          int& err) override {
    return m_target.CommitPreparedFile(file, destination, failIfExists, err);
  }
  bool CommitPreparedFileUndoably(PreparedFile& file, const std::string& destination, bool failIfExists,
                                  int& err) override {
    return m_target.CommitPreparedFileUndoably(file, destination, failIfExists, err);
  }
  bool WritePreparedFile(PreparedFile& file, int& err) override { return m_target.WritePreparedFile(file, err); }
  bool SyncFileSystemAt(const std::string& path, int& err) override { return m_target.SyncFileSystemAt(path, err); }
  bool FlushReachesTheDisk(const std::string& path) override { return m_target.FlushReachesTheDisk(path); }
  bool IdentifyFileSystem(const std::string& path, FileSystemIdentity& out, int& err) override {
    return m_target.IdentifyFileSystem(path, out, err);
  }
  bool ClearReadOnly(const std::string& path, int& err) override { return m_target.ClearReadOnly(path, err); }
  bool ClearArchive(const std::string& path, int& err) override { return m_target.ClearArchive(path, err); }
  bool ClearArchiveFor(const std::string& path, const FileStamp& saved, int& err) override {
    return m_target.ClearArchiveFor(path, saved, err);
  }
  bool SyncPath(const std::string& path, int& err) override { return m_target.SyncPath(path, err); }
  bool ResolvePath(const std::string& path, std::string& resolved, int& err) override {
    return m_target.ResolvePath(path, resolved, err);
  }
  bool DropCachedData(const std::string& path, int& err) override { return m_target.DropCachedData(path, err); }

 protected:
  FileSystem& target() { return m_target; }

 private:
  FileSystem& m_target;
};

// Convenience over ListFolder: every matching entry, in listing order.
bool ListFolderEntries(const std::string& folder, const std::string& pattern, std::vector<FolderEntry>& out,
                       int& err, FileSystem& fs = SystemFileSystem());

// Windows-style wildcard match of one name: "*" any run of characters, "?" one character, every
// other character (including "[" and "\") literal; a pattern ending in ".*" also matches without
// that part, so "*.*" matches every name and "x_*.*" matches "x_1". Exact byte comparison.
bool MatchesWildcard(const std::string& pattern, const std::string& name);

// The system's text for an errno value (strerror).
std::string SystemErrorText(int err);
