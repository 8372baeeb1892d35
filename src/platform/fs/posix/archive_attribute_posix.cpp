// The archive attribute, emulated with the extended attribute ARCHIVED_XATTR_NAME: a file has the
// attribute unless the extended attribute holds the file's current stamp (modification time in
// nanoseconds, size, inode). Any change of content, a replacement or a touch brings it back.
#include <atomic>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/fs/file_attributes.h"
#include "platform/fs/file_system.h"
#include "platform/fs/posix/posix_io.h"

namespace {

bool RefusesUserAttributes(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// getxattrat (Linux 6.13): getxattr of a name relative to a folder descriptor. The C library does
// not wrap it yet; the number is the same on every architecture.
#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif
struct XattrArgs {  // struct xattr_args
  alignas(8) uint64_t value;
  uint32_t size;
  uint32_t flags;
};

// A stamp is at most about 60 bytes; anything longer is not ours.
constexpr size_t kValueBuffer = 128;

bool AssignValue(ssize_t length, const char* buffer, std::string& value, int& err) {
  if (length < 0) {
    err = errno;
    return false;
  }
  value.assign(buffer, static_cast<size_t>(length));
  return true;
}

class SystemXattrs : public ExtendedAttributes {
 public:
  bool Get(const std::string& path, const char* name, std::string& value, int& err) override {
    char buffer[kValueBuffer];
    return AssignValue(getxattr(path.c_str(), name, buffer, sizeof buffer), buffer, value, err);
  }
  bool GetInFolder(int folderFd, const std::string& folderPrefix, const std::string& entryName, const char* name,
                   std::string& value, int& err) override {
    if (m_hasGetxattrat.load(std::memory_order_relaxed)) {
      char buffer[kValueBuffer];
      XattrArgs args{reinterpret_cast<uintptr_t>(buffer), sizeof buffer, 0};
      // Follows a final link, as getxattr does.
      long length = syscall(SYS_getxattrat, folderFd, entryName.c_str(), 0, name, &args, sizeof args);
      if (length >= 0 || errno == ENODATA || errno == ERANGE || RefusesUserAttributes(errno))
        return AssignValue(length, buffer, value, err);
      // An older kernel, or a sandbox that filters the call: the whole path from now on. Any
      // other failure is rare; the whole path gives the answer the system would have given.
      if (errno == ENOSYS) m_hasGetxattrat.store(false, std::memory_order_relaxed);
    }
    return Get(folderPrefix + entryName, name, value, err);
  }
  bool Set(const std::string& path, const char* name, const std::string& value, int& err) override {
    if (setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0) return true;
    err = errno;
    return false;
  }

 private:
  std::atomic<bool> m_hasGetxattrat{true};
};

}  // namespace

ExtendedAttributes& SystemExtendedAttributes() {
  static SystemXattrs xattrs;
  return xattrs;
}

namespace posix_io {

namespace {

// The stamp "<mtime ns> <size> <inode>" in a buffer of its own, without allocating.
class StampText {
 public:
  explicit StampText(const struct stat& st) {
    char* end = m_text + sizeof m_text;
    char* p = std::to_chars(m_text, end, MtimeNs(st)).ptr;
    *p++ = ' ';
    p = std::to_chars(p, end, static_cast<unsigned long long>(st.st_size)).ptr;
    *p++ = ' ';
    p = std::to_chars(p, end, static_cast<unsigned long long>(st.st_ino)).ptr;
    m_length = static_cast<size_t>(p - m_text);
  }
  std::string_view View() const { return {m_text, m_length}; }

 private:
  char m_text[64];  // three numbers of at most 20 characters and two blanks
  size_t m_length = 0;
};

}  // namespace

std::string ArchiveStamp(const struct stat& st) { return std::string(StampText(st).View()); }

bool HasArchiveAttribute(ExtendedAttributes& xattrs, const std::string& path, const struct stat& st) {
  std::string value;
  int err = 0;
  // No stamp, a file system without user attributes, or any other failure: the file counts as
  // changed, so nothing is ever missed.
  if (!xattrs.Get(path, ARCHIVED_XATTR_NAME, value, err)) return true;
  return value != StampText(st).View();
}

bool HasArchiveAttributeInFolder(ExtendedAttributes& xattrs, int folderFd, const std::string& folderPrefix,
                                 const std::string& entryName, const struct stat& st) {
  std::string value;
  int err = 0;
  if (!xattrs.GetInFolder(folderFd, folderPrefix, entryName, ARCHIVED_XATTR_NAME, value, err)) return true;
  return value != StampText(st).View();
}

bool ClearArchiveAttribute(ExtendedAttributes& xattrs, const std::string& path, const FileStamp* saved, int& err) {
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
  // Changed since it was saved: it keeps its attribute. Should it change after this look, the
  // stamp written below still describes the state saved, so it keeps the attribute all the same.
  if (saved && StampOf(st) != *saved) return true;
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
