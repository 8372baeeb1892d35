/*
 * Works out where the program keeps its data and where its tips and manual lie. The choice of
 * program folder goes from an environment variable to a marker file beside the executable to the
 * user's data folder, and the data, logs and tips paths build on it. Nothing is cached or created:
 * each call reads the environment and the file system afresh.
 */
#include "platform/fs/program_folders.h"

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// "/opt/x//" becomes "/opt/x"; a lone "/" stays, and so does an empty string.
std::string WithoutTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// stat follows symbolic links, so a link to a regular file counts; a path that can't be examined
// does not.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A variable set to nothing is treated like an unset one.
std::string NonEmptyVariable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::string();
}

// $HOME, else the home folder of the user's password entry; empty when there is neither.
std::string UserHome() {
  std::string home = NonEmptyVariable("HOME");
  if (!home.empty()) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no size, hence the fallback.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  // A user without an entry gives 0 with `found` null, so both are checked. pw_dir points into
  // `buffer`; the returned string is a copy that outlives it.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return std::string();
}

// The folder above the executable's folder: the installation prefix of <prefix>/bin/ostrana.
// The prefix of an executable installed in <prefix>/bin.
std::string InstallPrefix(const std::string& bin) {
  // "/usr/bin" gives "/usr"; "/bin" gives an empty prefix, so that appending "/share" still makes
  // an absolute path.
  const size_t slash = bin.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : bin.substr(0, slash);
}

std::string FirstExisting(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates)
    if (IsRegularFile(path)) return path;
  // The last candidate is returned even though it was not found, so callers may get a path with no
  // file; the list must not be empty.
  return candidates.back();
}

}  // namespace

std::string GetExecutableFolder() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length > 0) {
    // readlink adds no terminating null, so the length it returns bounds the text.
    std::string path(buffer, static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) return slash == 0 ? std::string("/") : path.substr(0, slash);
  }
  // Without /proc the current folder is the best guess there is.
  char* cwd = getcwd(buffer, sizeof buffer);
  return cwd ? WithoutTrailingSlashes(cwd) : std::string(".");
}

ProgramFolderChoice ChooseProgramFolder(const std::string& executableFolder) {
  const std::string home = NonEmptyVariable("OSTRANA_HOME");
  // Taken without checking that the folder exists.
  if (!home.empty()) return {WithoutTrailingSlashes(home), ProgramFolderKind::Home};
  const std::string exe = WithoutTrailingSlashes(executableFolder);
  if (IsRegularFile(exe + "/" + PROGRAM_FOLDER_MARKER)) return {exe, ProgramFolderKind::BuildTree};
  std::string dataHome = NonEmptyVariable("XDG_DATA_HOME");
  if (dataHome.empty() || dataHome[0] != '/') {  // a relative value is to be ignored
    const std::string userHome = UserHome();
    // With no home folder to build on, the executable's folder serves, under the same kind as one
    // with the marker.
    if (userHome.empty()) return {exe, ProgramFolderKind::BuildTree};
    dataHome = WithoutTrailingSlashes(userHome) + "/.local/share";
  }
  dataHome = WithoutTrailingSlashes(dataHome);
  // The root is special-cased to give "/ostrana" rather than "//ostrana".
  return {(dataHome == "/" ? std::string() : dataHome) + "/ostrana", ProgramFolderKind::PerUser};
}

ProgramFolderChoice ChooseProgramFolder() { return ChooseProgramFolder(GetExecutableFolder()); }

std::string GetProgramFolder() { return ChooseProgramFolder().folder; }

std::string GetDataFolder() { return GetProgramFolder() + "/Data/"; }

std::string GetLogsFolder() { return GetProgramFolder() + "/Logs/"; }

std::string GetTipsFile() {
  return FirstExisting({GetProgramFolder() + "/tips.txt", GetExecutableFolder() + "/tips.txt",
                        InstallPrefix(GetExecutableFolder()) + "/share/ostrana/tips.txt"});
}

std::string ManualFileFor(const std::string& executableFolder) {
  const std::string bin = WithoutTrailingSlashes(executableFolder);
  // For "/usr/bin" this tries "/usr/bin/manual/index.html", then
  // "/usr/share/doc/ostrana/manual/index.html".
  return FirstExisting({bin + "/manual/index.html", InstallPrefix(bin) + "/share/doc/ostrana/manual/index.html"});
}

std::string GetManualFile() { return ManualFileFor(GetExecutableFolder()); }
