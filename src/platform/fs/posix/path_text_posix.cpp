// Path text on POSIX: "/" is the one separator (a backslash is an ordinary character in a name).
#include <string>

#include "platform/fs/file_utilities.h"

std::string RemoveTrailingSlash(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::string AddTrailingSlash(std::string_view path, bool /*forwardSlash: the separator is always "/" here*/) {
  std::string result(path);
  if (!result.empty() && result.back() != '/') result += '/';
  return result;
}

namespace {

// `path` without one trailing "/" ("/" stays as it is).
std::string_view WithoutOneTrailingSlash(std::string_view path) {
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string FolderOf(std::string_view path) {
  path = WithoutOneTrailingSlash(path);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

std::string NameOf(std::string_view path) {
  path = WithoutOneTrailingSlash(path);
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}
