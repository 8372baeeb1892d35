// Whether a file system may ignore case, and whether two spellings name one entry there.
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "platform/fs/case_collisions.h"
#include "platform/fs/posix/posix_io.h"

using posix_io::RetryOnEintr;
using posix_io::UniqueFd;

namespace {

#ifndef FS_CASEFOLD_FL
#define FS_CASEFOLD_FL 0x40000000
#endif

// File systems that tell upper from lower case, and whether some of their folders may fold case
// all the same (ext4, F2FS and tmpfs folders made with case folding).
enum class CaseRule { Keeps, KeepsUnlessFolderFolds, Unknown };

CaseRule RuleFor(unsigned long magic) {
  switch (magic) {
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x2FC12FC1:  // ZFS
    case 0x794C7630:  // overlay
    case 0x858458F6:  // ramfs
    case 0x52654973:  // ReiserFS
      return CaseRule::Keeps;
    case 0xEF53:      // ext2, ext3, ext4
    case 0xF2F52010:  // F2FS
    case 0x01021994:  // tmpfs
    case 0xCA451A4E:  // bcachefs
      return CaseRule::KeepsUnlessFolderFolds;
    default:  // FAT, exFAT, NTFS, SMB, FUSE, network file systems, ...
      return CaseRule::Unknown;
  }
}

// Whether the folder lists entries named exactly `a` and `b`, both.
bool ListsBoth(const std::string& folder, const std::string& a, const std::string& b) {
  const int fd = RetryOnEintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  bool foundA = false, foundB = false;
  while (const dirent* entry = readdir(dir)) {
    foundA = foundA || a == entry->d_name;
    foundB = foundB || b == entry->d_name;
    if (foundA && foundB) break;
  }
  closedir(dir);
  return foundA && foundB;
}

}  // namespace

bool FileSystemMayIgnoreCase(const std::string& path) {
  const std::string folder = path.empty() ? "/" : path;
  struct statfs info {};
  if (RetryOnEintr([&] { return ::statfs(folder.c_str(), &info); }) != 0) return true;
  switch (RuleFor(static_cast<unsigned long>(info.f_type))) {
    case CaseRule::Keeps: return false;
    case CaseRule::Unknown: return true;
    case CaseRule::KeepsUnlessFolderFolds: break;
  }
  // New folders inherit the flag from their parent, so the top folder tells for the tree below.
  UniqueFd fd(RetryOnEintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  int flags = 0;
  if (!fd.valid() || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  return (flags & FS_CASEFOLD_FL) != 0;
}

bool NameTheSameEntry(const std::string& a, const std::string& b) {
  // The first part (between "/") where the spellings differ; the folder before it is the same.
  size_t start = 0;
  for (size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
    if (a[i] == '/') start = i + 1;
  }
  const size_t endA = a.find('/', start);
  const size_t endB = b.find('/', start);
  const std::string folder = start == 0 ? "." : (start == 1 ? "/" : a.substr(0, start - 1));
  const std::string nameA = a.substr(start, endA == std::string::npos ? std::string::npos : endA - start);
  const std::string nameB = b.substr(start, endB == std::string::npos ? std::string::npos : endB - start);
  if (nameA.empty() || nameB.empty() || nameA == nameB) return false;
  struct stat st {};
  // A spelling that cannot be looked up is not there: the other one is a file of its own.
  if (lstat(a.substr(0, endA).c_str(), &st) != 0 || lstat(b.substr(0, endB).c_str(), &st) != 0) return false;
  // A folder that lists both spellings keeps them apart.
  return !ListsBoth(folder, nameA, nameB);
}
