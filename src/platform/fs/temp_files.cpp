/*
 * Names temporary files so that their origin can be read back, and removes those whose process has
 * ended. TempPathBeside builds the name and IsLeftoverTemp takes it apart again, so the two must
 * change together. RemoveLeftoverTemps lists a folder, filters the entries through that test and
 * unlinks the matches; CLeftoverSweeper calls it with no target name.
 */
#include "platform/fs/temp_files.h"

#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/fs/file_utilities.h"

// Defined in posix/temp_files_posix.cpp.
std::string CurrentProcessIdText();
bool ProcessHasEnded(std::string_view digits);

namespace {

constexpr std::string_view kTempMark = ".ostrana-tmp-";
constexpr size_t kNameKept = 100;
// Both kinds of name hold this, so one listing pattern finds them.
constexpr std::string_view kOurMark = ".ostrana-";

constexpr std::string_view kLegacySuffix = ".tmp";
constexpr size_t kLegacyRandomLength = 10;

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The name that restores of earlier versions gave their temporary files.
bool IsLegacyRestoreTemp(std::string_view name) {
  // The length must be exactly 9 + 10 + 4 = 23 bytes, which also keeps the substr calls below in
  // range.
  if (name.size() != kOurMark.size() + kLegacyRandomLength + kLegacySuffix.size()) return false;
  if (name.substr(0, kOurMark.size()) != kOurMark || name.substr(name.size() - kLegacySuffix.size()) != kLegacySuffix)
    return false;
  for (char c : name.substr(kOurMark.size(), kLegacyRandomLength)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

std::string TempPathBeside(const std::string& target) {
  // Shared by all threads; the atomic increment gives each call its own number.
  static std::atomic<unsigned long> counter{0};
  const std::string folder = FolderOf(target);
  // For the target "/a/b.txt", process 42 and counter 0 this gives "/a/.b.txt.ostrana-tmp-42-0".
  return (folder == "/" ? folder : folder + "/") + "." + NameOf(target).substr(0, kNameKept) + std::string(kTempMark) +
         CurrentProcessIdText() + "-" + std::to_string(counter.fetch_add(1));
}

bool IsLeftoverTemp(std::string_view entryName, std::string_view targetName) {
  if (targetName.empty() && IsLegacyRestoreTemp(entryName)) return true;
  // The last mark is taken because the target's own name may contain the same text. A mark below 2
  // would leave no name between the dot and the mark.
  const size_t mark = entryName.rfind(kTempMark);
  if (entryName.size() < 2 || entryName[0] != '.' || mark == std::string_view::npos || mark < 2) return false;
  const std::string_view name = entryName.substr(1, mark - 1);
  // The target name is cut as TempPathBeside cuts it, or long names would never match.
  if (!targetName.empty() && name != targetName.substr(0, kNameKept)) return false;
  const std::string_view suffix = entryName.substr(mark + kTempMark.size());
  const size_t dash = suffix.find('-');
  if (dash == std::string_view::npos || !AllDigits(suffix.substr(0, dash)) || !AllDigits(suffix.substr(dash + 1)))
    return false;
  const std::string_view pid = suffix.substr(0, dash);
  return pid != CurrentProcessIdText() && ProcessHasEnded(pid);
}

bool RemoveLeftoverTemps(FileSystem& fs, const std::string& folder, std::string_view targetName, int& err,
                         const LeftoverFailure& failed) {
  // Names are collected first and unlinked after the listing, so the folder is not changed while
  // it is being read.
  std::vector<std::string> leftovers;
  const bool listed = fs.ListFolderWithoutArchive(
      folder, "*" + std::string(kOurMark) + "*",
      [&](const FolderEntry& entry) {
        if (!entry.attributes.isFolder && !entry.attributes.isLink && IsLeftoverTemp(entry.name, targetName))
          leftovers.push_back(entry.name);
        return true;
      },
      err);
  if (!listed && failed) failed(folder, err, true);
  // An empty folder adds no "/", which would otherwise turn relative names into paths under the
  // root.
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const std::string& name : leftovers) {
    int unlinkErr = 0;
    if (!fs.Unlink(prefix + name, unlinkErr) && unlinkErr != ENOENT && failed) failed(prefix + name, unlinkErr, false);
  }
  return listed;
}

void CLeftoverSweeper::Sweep(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The path is recorded before the sweep, so a folder that fails is not tried again by this
  // object.
  if (path.empty() || !m_swept.insert(path).second) return;
  int err = 0;
  // A folder that cannot be listed holds nothing the job could write beside.
  RemoveLeftoverTemps(m_fs, path, {}, err);
}
