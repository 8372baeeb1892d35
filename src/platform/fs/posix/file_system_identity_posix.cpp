// The identity of the file system that holds a path, on Linux: the mount from /proc/self/mountinfo,
// the UUID from /dev/disk/by-uuid and the id from statfs.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/file_system_identity.h"
#include "platform/fs/posix/posix_io.h"

using posix_io::RetryOnEintr;

namespace {

constexpr const char kMountInfo[] = "/proc/self/mountinfo";
constexpr const char kByUuid[] = "/dev/disk/by-uuid";

// mountinfo writes a space, tab, line feed and backslash of a path as "\ooo".
std::string Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](size_t k) { return field[k] >= '0' && field[k] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// True when `mountPoint` is `path` or a folder above it.
bool Holds(const std::string& mountPoint, const std::string& path) {
  if (mountPoint == "/") return true;
  return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
         (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

struct Mount {
  std::string mountPoint;
  std::string type;
};

// The mount that covers `resolved` (an absolute path without links): the one with the longest
// mount point above it, and of those the last listed, which hides the ones below it.
bool FindMount(const std::string& resolved, Mount& out, int& err) {
  std::ifstream in(kMountInfo);
  if (!in) {
    err = errno != 0 ? errno : ENOENT;
    return false;
  }
  bool found = false;
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint, options, word;
    if (!(fields >> id >> parent >> device >> root >> mountPoint >> options)) continue;
    while (fields >> word && word != "-") {
    }
    std::string type;
    if (word != "-" || !(fields >> type)) continue;
    mountPoint = Unescape(mountPoint);
    if (!Holds(mountPoint, resolved)) continue;
    if (found && mountPoint.size() < out.mountPoint.size()) continue;
    out.mountPoint = mountPoint;
    out.type = Unescape(type);
    found = true;
  }
  if (!found) err = ENOENT;
  return found;
}

// The name in /dev/disk/by-uuid of the block device `device`, or "" when none names it.
std::string UuidOf(dev_t device) {
  DIR* dir = ::opendir(kByUuid);
  if (!dir) return {};
  std::string uuid;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const std::string link = std::string(kByUuid) + "/" + name;
    if (::stat(link.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == device) {
      uuid = name;
      break;
    }
  }
  ::closedir(dir);
  return uuid;
}

}  // namespace

bool PosixIdentifyFileSystem(const std::string& path, FileSystemIdentity& out, int& err) {
  out = FileSystemIdentity();
  struct stat st {};
  if (RetryOnEintr([&] { return ::stat(path.c_str(), &st); }) != 0) {
    err = errno;
    return false;
  }
  struct statfs info {};
  if (RetryOnEintr([&] { return ::statfs(path.c_str(), &info); }) != 0) {
    err = errno;
    return false;
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    err = errno;
    return false;
  }
  Mount mount;
  if (!FindMount(resolved.get(), mount, err)) return false;
  int halves[2];
  static_assert(sizeof halves == sizeof info.f_fsid);
  std::memcpy(halves, &info.f_fsid, sizeof halves);
  out.fsid = (static_cast<uint64_t>(static_cast<uint32_t>(halves[0])) << 32) | static_cast<uint32_t>(halves[1]);
  out.mountPoint = mount.mountPoint;
  out.type = mount.type;
  out.uuid = UuidOf(st.st_dev);
  return true;
}
