// The file operations of the ZIP archive component, behind one small interface so that tests can
// break a single call on purpose (a full disk after N bytes, a read error in the middle of a file).
// Every call reports failure as false with an errno value in `err`; EINTR is retried inside.
// Nothing here prints or throws.
#pragma once

#include "platform/fs/file_system.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

class CZipFileIo {
 public:
  virtual ~CZipFileIo() = default;

  // Opens a regular file for reading (following a final symbolic link) and gives its status.
  // Never blocks on a FIFO or device: anything but a regular file fails with EISDIR for a folder
  // and EINVAL otherwise.
  virtual bool OpenSource(const std::string& path, int& fd, struct stat& st, int& err);
  // Reads up to `size` bytes; `got` is 0 at the end of the file.
  virtual bool Read(int fd, void* data, size_t size, size_t& got, int& err);
  // Moves back to the start of an open source file.
  virtual bool Rewind(int fd, int& err);

  // Creates a new, empty file with a fresh hidden name beside `target` (the file it is to become),
  // with the permission bits 0666 less the process's umask. Gives its path and descriptor. The
  // name is the file layer's temporary name for `target` (posix_io::TempPathBeside: the target's
  // name, the mark ".ostrana-tmp-", this process's id and a counter), so that a file a killed
  // process left behind can be told from anything else in the folder.
  virtual bool CreateTempBeside(const std::string& target, std::string& path, int& fd, int& err);
  // Writes all of `size` bytes.
  virtual bool Write(int fd, const void* data, size_t size, int& err);
  // Cuts the file to `size` bytes and continues writing there.
  virtual bool Truncate(int fd, uint64_t size, int& err);
  // The status of an open file.
  virtual bool Status(int fd, struct stat& st, int& err);
  // Sets the permission bits (0777 part) and the modification time of an open file.
  virtual bool SetModeAndTime(int fd, mode_t mode, time_t mtime, int& err);
  // Flushes the file's data to the disk.
  virtual bool Sync(int fd, int& err);
  virtual bool Close(int fd, int& err);
  // Renames `from` to `to`, replacing a file at `to`.
  virtual bool Rename(const std::string& from, const std::string& to, int& err);
  // Flushes a folder's entries (after a rename in it). A file system that cannot is not an error.
  virtual bool SyncFolder(const std::string& folder, int& err);
  virtual bool Remove(const std::string& path, int& err);
  // Creates one folder; an existing folder is success.
  virtual bool MakeFolder(const std::string& path, int& err);
};

// The real implementation, shared by every archive object that is given no other.
CZipFileIo& DefaultZipFileIo();

// The folder part of a path ("." when it has none).
std::string FolderOfPath(const std::string& path);
// SystemErrorText (the system's text for an errno value) comes from the file-system seam.
