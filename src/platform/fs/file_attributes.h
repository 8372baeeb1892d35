// What the program knows about one file or folder, read once from the file system.
#pragma once

#include <cstdint>

// The extended attribute that emulates the archive attribute: it holds the stamp
// "<mtime ns> <size> <inode>" of the file as it was when its archive attribute was cleared.
inline constexpr const char* ARCHIVED_XATTR_NAME = "user.ostrana.archived";

struct FileAttributes {
  bool isFolder = false;   // a folder, or a symbolic link to a folder (see isLink)
  bool isLink = false;     // the path itself is a symbolic link; a link to a folder is never descended
  bool isSpecial = false;  // socket, FIFO or device node (or a link to one): never opened
  bool readOnly = false;   // the owner's write permission is clear
  bool hidden = false;     // the name begins with "."
  bool system = false;     // never set on this platform
  bool archive = false;    // files only: changed since the archive attribute was last cleared
  uint64_t size = 0;       // bytes; 0 for folders
  int64_t mtimeNs = 0;     // modification time, nanoseconds since 1970 (UTC)
  uint32_t mode = 0;       // st_mode: type and permission bits (of the link's target when isLink)
  uint64_t inode = 0;
  uint64_t dev = 0;

  // True for a folder a walk may enter: a real folder, not a link to one.
  bool IsWalkableFolder() const { return isFolder && !isLink; }
  // True for a regular file (or a link to one) that may be opened and copied.
  bool IsRegularFile() const { return !isFolder && !isSpecial; }
};

// A file's state as the archive attribute records it: modification time, size and inode. Taken
// when a backup opens a file to read it, it tells later whether the file still holds what the
// backup saved (any write, truncation or replacement changes it).
struct FileStamp {
  int64_t mtimeNs = 0;
  uint64_t size = 0;
  uint64_t inode = 0;

  bool operator==(const FileStamp&) const = default;
};

inline FileStamp StampOf(const FileAttributes& attributes) {
  return {attributes.mtimeNs, attributes.size, attributes.inode};
}
