/*
 * Gives temporary files a name that tells which process made them, and later takes such names
 * apart to find those whose process has ended. BackupTempPath and IsLeftoverTemp must agree on the
 * mark, the cut of the target's name and the two numbers, or leftovers would no longer be
 * recognised. The sweeper remembers folders so that each one is listed once.
 */
#include "engine/backupset/backup_temp_files.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/fs/file_system.h"

namespace {

constexpr std::string_view kTempMark = ".ostrana-tmp-";
constexpr size_t kNameKept = 100;  // as the file layer cuts names, so that the result fits NAME_MAX

std::string_view LastPart(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Empty text is refused, so a name that lacks its process id or counter does not pass as a
// temporary file.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether the process with this id (all digits) has ended, so that none of its runs is still
// writing. A running process of another user (EPERM) has not ended.
bool ProcessHasEnded(std::string_view digits) {
  if (digits.size() > 9) return true;  // no process id is that large
  // Nine digits at most fit a 32-bit pid_t, so neither the conversion nor the cast can overflow.
  const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
  if (pid <= 0) return true;
  // Signal 0 delivers nothing and only tests whether the process exists.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string BackupTempPath(const std::string& target) {
  // Atomic, so threads that ask at once get different numbers. The first call in process 4711 for
  // "/backups/Docs.zip" gives "/backups/.Docs.zip.ostrana-tmp-4711-0".
  static std::atomic<unsigned long> counter{0};
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  return folder + "." + std::string(LastPart(target).substr(0, kNameKept)) + std::string(kTempMark) +
         std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

bool IsLeftoverTemp(std::string_view entryName, std::string_view targetName) {
  // The last mark counts, since the target's own name may contain the same text.
  const size_t mark = entryName.rfind(kTempMark);
  if (entryName.size() < 2 || entryName[0] != '.' || mark == std::string_view::npos || mark < 2) return false;
  const std::string_view name = entryName.substr(1, mark - 1);
  // The target's name is cut as it was when the temporary name was made; otherwise a longer name
  // would never match.
  if (!targetName.empty() && name != targetName.substr(0, kNameKept)) return false;
  const std::string_view suffix = entryName.substr(mark + kTempMark.size());
  const size_t dash = suffix.find('-');
  if (dash == std::string_view::npos || !AllDigits(suffix.substr(0, dash)) || !AllDigits(suffix.substr(dash + 1)))
    return false;
  const std::string_view pid = suffix.substr(0, dash);
  return pid != std::to_string(::getpid()) && ProcessHasEnded(pid);
}

void RemoveLeftoverTemps(FileSystem& fs, const std::string& folder, std::string_view targetName) {
  // Names are collected first and removed after the listing, so the folder does not change while
  // it is read.
  std::vector<std::string> leftovers;
  int err = 0;
  fs.ListFolder(
      folder, "*" + std::string(kTempMark) + "*",
      [&](const FolderEntry& entry) {
        if (!entry.attributes.isFolder && IsLeftoverTemp(entry.name, targetName)) leftovers.push_back(entry.name);
        return true;
      },
      err);
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const std::string& name : leftovers) fs.Unlink(prefix + name, err);
}

void CLeftoverSweeper::Sweep(const std::string& folder) {
  // insert reports true only for a new text, so "/a" and "/a/" count as two folders.
  if (m_swept.insert(folder).second) RemoveLeftoverTemps(m_fs, folder);
}
