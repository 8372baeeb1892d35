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
