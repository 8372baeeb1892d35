// The archive attribute, emulated with the extended attribute ARCHIVED_XATTR_NAME: a file has the
// attribute unless the extended attribute holds the file's current stamp (modification time in
// nanoseconds, size, inode). Any change of content, a replacement or a touch brings it back.
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "platform/file_attributes.h"
#include "platform/posix_io.h"

namespace posix_io {

std::string ArchiveStamp(const struct stat& st) {
  return std::to_string(MtimeNs(st)) + " " + std::to_string(static_cast<unsigned long long>(st.st_size)) + " " +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

bool HasArchiveAttribute(const std::string& path, const struct stat& st) {
  char value[96];
  ssize_t length = getxattr(path.c_str(), ARCHIVED_XATTR_NAME, value, sizeof value);
  // No stamp, a file system without user attributes, or any other failure: the file counts as
  // changed, so nothing is ever missed.
  if (length <= 0) return true;
  std::string stamp = ArchiveStamp(st);
  return stamp.size() != static_cast<size_t>(length) || std::memcmp(stamp.data(), value, stamp.size()) != 0;
}

}  // namespace posix_io

namespace {

bool RefusesUserAttributes(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

int WriteStamp(const std::string& path, const std::string& stamp) {
  if (setxattr(path.c_str(), ARCHIVED_XATTR_NAME, stamp.data(), stamp.size(), 0) == 0) return 0;
  return errno;
}

}  // namespace

bool PosixClearArchive(const std::string& path, int& err) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    err = errno;
    return false;
  }
  if (S_ISDIR(st.st_mode)) return true;  // folders carry no archive attribute here
  if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
    return false;
  }
  std::string stamp = posix_io::ArchiveStamp(st);
  int result = WriteStamp(path, stamp);
  if ((result == EACCES || result == EPERM) && (st.st_mode & S_IWUSR) == 0) {
    // User attributes need write permission, but a read-only file can be archived too: lift the
    // read-only mode for the moment of the write (the mode change leaves the stamp intact).
    if (chmod(path.c_str(), (st.st_mode | S_IWUSR) & 07777) == 0) {
      result = WriteStamp(path, stamp);
      if (chmod(path.c_str(), st.st_mode & 07777) != 0 && result == 0) result = errno;
    }
  }
  if (result == 0 || RefusesUserAttributes(result)) return true;
  err = result;
  return false;
}
