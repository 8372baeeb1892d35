/*
 * Finds the program's folder from the environment, else from the running executable, else from the
 * current folder, and builds the data and log folders on that result at each call.
 */
#include "platform/fs/program_folders.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace {

std::string WithoutTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  // readlink adds no terminating null, so the path is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length > 0) {
    std::string path(buffer, static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    // For an executable directly in the root this is empty, and "/Data/" still comes out right.
    if (slash != std::string::npos) return path.substr(0, slash);
  }
  // Without /proc the current folder is the best guess there is.
  char* cwd = getcwd(buffer, sizeof buffer);
  return cwd ? WithoutTrailingSlashes(cwd) : std::string(".");
}

}  // namespace

std::string GetProgramFolder() {
  const char* home = std::getenv("OSTRANA_HOME");
  if (home && *home) return WithoutTrailingSlashes(home);
  return ExecutableFolder();
}

std::string GetDataFolder() { return GetProgramFolder() + "/Data/"; }

std::string GetLogsFolder() { return GetProgramFolder() + "/Logs/"; }
