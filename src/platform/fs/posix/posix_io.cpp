#include <atomic>

#include "platform/fs/posix/posix_io.h"

namespace posix_io {

std::string ParentFolder(const std::string& path) {
  std::string trimmed = path;
  if (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return trimmed.substr(0, slash);
}

std::string LastPart(const std::string& path) {
  std::string trimmed = path;
  if (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string TempPathBeside(const std::string& path) {
  static std::atomic<unsigned long> counter{0};
  std::string folder = ParentFolder(path);
  if (folder.back() != '/') folder += '/';
  // Hidden, and recognisable as ours, should a crash leave it behind; the name is shortened so
  // that a long file name still leaves room for the suffix within NAME_MAX.
  return folder + "." + LastPart(path).substr(0, 100) + ".ostrana-tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

}  // namespace posix_io
