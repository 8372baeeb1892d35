// The file operations of the ZIP archive component. The component reaches files only through the
// file-system seam (FileSystem), by way of this adapter: a fault a test puts into the file system
// reaches archives too. The adapter is a small seam of its own as well, so that tests can break a
// single call of the component on purpose (a full disk after N bytes, a read error in the middle
// of a file) without a file system of their own. Every call reports failure as false with an
// errno value in `err`. Nothing here prints or throws.
#pragma once

#include "platform/fs/file_system.h"
#include "platform/services/platform_services.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

class CZipFileIo {
 public:
  // Files are reached through the default services (DefaultServices().Files()), looked up at each
  // call.
  CZipFileIo() = default;
  // Files are reached through `fs`, which must outlive the object.
  explicit CZipFileIo(FileSystem& fs) : m_fs(&fs) {}
  virtual ~CZipFileIo() = default;

  // The file system behind the adapter; the archive reader opens archives through it.
  virtual FileSystem& Files() const { return m_fs ? *m_fs : DefaultServices().Files(); }

  // Sources. OpenSource opens a regular file for reading (FileSystem::OpenForRead: never a FIFO or
  // a device; EISDIR for a folder, EINVAL for anything else) and gives its attributes as it was
  // opened. Read reads up to `size` bytes, `got` 0 at the end; Rewind goes back to the start;
  // CloseSource ends the reading (the file is closed).
  virtual bool OpenSource(const std::string& path, std::unique_ptr<ReadableFile>& file, FileAttributes& attributes,
                          int& err);
  virtual bool Read(ReadableFile& file, void* data, size_t size, size_t& got, int& err);
  virtual bool Rewind(ReadableFile& file, int& err);
  virtual void CloseSource(std::unique_ptr<ReadableFile>& file);

  // Creates a new, empty file beside `target` (the file it is to become) under the program's
  // temporary name for it (TempPathBeside), with the permission bits 0666 less the umask, so that
  // a file a killed process left behind can be told from anything else in the folder. Gives its
  // path and the open file.
  virtual bool CreateTempBeside(const std::string& target, std::string& path, std::unique_ptr<WritableFile>& file,
                                int& err);
  // Writes all of `size` bytes (buffered: an error may show at a later call, at Sync or Close).
  virtual bool Write(WritableFile& file, const void* data, size_t size, int& err);
  // Cuts the file to `size` bytes and continues writing there.
  virtual bool Truncate(WritableFile& file, uint64_t size, int& err);
  // The attributes of an open file as they are now.
  virtual bool Status(WritableFile& file, FileAttributes& attributes, int& err);
  // Sets the permission bits (0777 part) and the modification (and access) time of an open file.
  virtual bool SetModeAndTime(WritableFile& file, uint32_t mode, time_t mtime, int& err);
  // Flushes the file's data to the disk.
  virtual bool Sync(WritableFile& file, int& err);
  virtual bool Close(WritableFile& file, int& err);
  // Gives the complete temporary file `path`, open and unsynced, to `out` (WritableFile::HandOver).
  virtual bool HandOver(WritableFile& file, const std::string& path, PreparedFile& out, int& err);
  // Renames `from` to `to`, replacing a file at `to`.
  virtual bool Rename(const std::string& from, const std::string& to, int& err);
  // Flushes a folder's entries (after a rename in it). A file system that cannot is not an error.
  virtual bool SyncFolder(const std::string& folder, int& err);
  virtual bool Remove(const std::string& path, int& err);
  // Creates one folder; an existing folder is success.
  virtual bool MakeFolder(const std::string& path, int& err);

 private:
  FileSystem* m_fs = nullptr;
};

// Closes an open source through its seam (CloseSource) when it goes out of scope.
class CZipSourceGuard {
 public:
  CZipSourceGuard(CZipFileIo& io, std::unique_ptr<ReadableFile>& file) : m_io(io), m_file(file) {}
  ~CZipSourceGuard() {
    if (m_file) m_io.CloseSource(m_file);
  }
  CZipSourceGuard(const CZipSourceGuard&) = delete;
  CZipSourceGuard& operator=(const CZipSourceGuard&) = delete;

 private:
  CZipFileIo& m_io;
  std::unique_ptr<ReadableFile>& m_file;
};

// The adapter over the current file system, shared by every archive object that is given no other.
CZipFileIo& DefaultZipFileIo();
// SystemErrorText (the system's text for an errno value) comes from the file-system seam.
