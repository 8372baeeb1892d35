// The archive attribute, emulated with the extended attribute ARCHIVED_XATTR_NAME: a file has the
// attribute unless the extended attribute holds the file's current stamp (modification time in
// nanoseconds, size, inode). Any change of content, a replacement or a touch brings it back.
#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "platform/file_attributes.h"
#include "platform/file_system.h"
#include "platform/posix_io.h"

namespace {

bool RefusesUserAttributes(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

class SystemXattrs : public ExtendedAttributes {
 public:
  bool Get(const std::string& path, const char* name, std::string& value, int& err) override {
    char buffer[128];  // a stamp is at most about 60 bytes; anything longer is not ours
    ssize_t length = getxattr(path.c_str(), name, buffer, sizeof buffer);
    if (length < 0) {
      err = errno;
      return false;
    }
    value.assign(buffer, static_cast<size_t>(length));
    return true;
  }
  bool Set(const std::string& path, const char* name, const std::string& value, int& err) override {
    if (setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0) return true;
    err = errno;
    return false;
  }
};

SystemXattrs g_systemXattrs;

}  // namespace

ExtendedAttributes& SystemExtendedAttributes() { return g_systemXattrs; }

namespace posix_io {

std::string ArchiveStamp(const struct stat& st) {
  return std::to_string(MtimeNs(st)) + " " + std::to_string(static_cast<unsigned long long>(st.st_size)) + " " +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

bool HasArchiveAttribute(ExtendedAttributes& xattrs, const std::string& path, const struct stat& st) {
  std::string value;
  int err = 0;
  // No stamp, a file system without user attributes, or any other failure: the file counts as
  // changed, so nothing is ever missed.
  if (!xattrs.Get(path, ARCHIVED_XATTR_NAME, value, err)) return true;
  return value != ArchiveStamp(st);
}

bool ClearArchiveAttribute(ExtendedAttributes& xattrs, const std::string& path, int& err) {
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
  std::string stamp = ArchiveStamp(st);
  int result = 0;
  if (!xattrs.Set(path, ARCHIVED_XATTR_NAME, stamp, result) && (result == EACCES || result == EPERM) &&
      (st.st_mode & S_IWUSR) == 0) {
    // User attributes need write permission, but a read-only file can be archived too: lift the
    // read-only mode for the moment of the write (a mode change leaves the stamp valid).
    if (chmod(path.c_str(), (st.st_mode | S_IWUSR) & 07777) == 0) {
      result = 0;
      xattrs.Set(path, ARCHIVED_XATTR_NAME, stamp, result);
      if (chmod(path.c_str(), st.st_mode & 07777) != 0 && result == 0) result = errno;
    }
  }
  if (result == 0 || RefusesUserAttributes(result)) return true;
  err = result;
  return false;
}

}  // namespace posix_io
