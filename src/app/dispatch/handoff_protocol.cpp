#include "app/dispatch/handoff_protocol.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits.h>

namespace {

// The user's runtime folder: $XDG_RUNTIME_DIR when it is an absolute path; else /run/user/<uid>
// when it is a folder of the user's that nobody else may enter (cron starts have no
// XDG_RUNTIME_DIR, but the session's folder is there).
bool RuntimeFolder(std::string& folder) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/') {
    folder = xdg;
    return true;
  }
  const std::string fallback = "/run/user/" + std::to_string(geteuid());
  struct stat st {};
  if (lstat(fallback.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    return false;
  folder = fallback;
  return true;
}

uint64_t Fnv1a(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool HandoffSocketPath(const std::string& dataFolder, std::string& path, std::string& error) {
  std::string runtime;
  if (!RuntimeFolder(runtime)) {
    error = "no runtime folder of this user (XDG_RUNTIME_DIR is not set)";
    return false;
  }
  while (runtime.size() > 1 && runtime.back() == '/') runtime.pop_back();
  // Both programs name the folder the same way whatever the spelling of the path they were given.
  char real[PATH_MAX];
  std::string key = realpath(dataFolder.c_str(), real) ? std::string(real) : dataFolder;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.sock", static_cast<unsigned long long>(Fnv1a(key)));
  path = runtime + "/ostrana/" + name;
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    error = "the runtime folder's path is too long for a socket: " + runtime;
    return false;
  }
  return true;
}

std::string HandoffEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\\' || c < 0x20 || c == 0x7f) {
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool HandoffUnescape(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\') {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
      out += c;
      continue;
    }
    if (text.size() - i < 4 || text[i + 1] != 'x') return false;
    const int high = HexValue(text[i + 2]), low = HexValue(text[i + 3]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 3;
  }
  return true;
}
