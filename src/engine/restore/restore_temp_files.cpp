/*
 * Clears a folder of temporary files that an interrupted restore left in it. Sweep lists the
 * folder, collects the names that IsRestoreLeftover accepts and unlinks them once the listing has
 * ended. Its calls share the set of folders already seen, so a second call for a folder does
 * nothing.
 */
#include "engine/restore/restore_temp_files.h"

#include <string>
#include <vector>

#include "engine/backupset/backup_temp_files.h"
#include "platform/fs/file_system.h"

namespace {

constexpr std::string_view kOldPrefix = ".ostrana-";
constexpr std::string_view kOldSuffix = ".tmp";
constexpr size_t kOldRandomLength = 10;

bool IsOldRestoreTemp(std::string_view name) {
  // The length must match exactly, 9 + 10 + 4 = 23 characters, which also keeps the substr calls
  // below in range.
  if (name.size() != kOldPrefix.size() + kOldRandomLength + kOldSuffix.size()) return false;
  if (name.substr(0, kOldPrefix.size()) != kOldPrefix || name.substr(name.size() - kOldSuffix.size()) != kOldSuffix)
    return false;
  for (char c : name.substr(kOldPrefix.size(), kOldRandomLength)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

bool IsRestoreLeftover(std::string_view entryName) {
  if (IsOldRestoreTemp(entryName)) return true;
  return IsLeftoverTemp(entryName);
}

void CRestoreLeftoverSweeper::Sweep(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Entered before the listing, so a folder that fails is not tried again; "/a/" and "/a" count as
  // one.
  if (path.empty() || !m_swept.insert(path).second) return;
  FileSystem& fs = m_fs;
  std::vector<std::string> leftovers;
  int err = 0;
  // A folder that cannot be listed holds nothing to remove that the restore could write beside.
  fs.ListFolderWithoutArchive(
      path, "*" + std::string(kOldPrefix) + "*",
      [&](const FolderEntry& entry) {
        if (!entry.attributes.isFolder && !entry.attributes.isLink && IsRestoreLeftover(entry.name))
          leftovers.push_back(entry.name);
        return true;
      },
      err);
  const std::string prefix = path == "/" ? path : path + "/";
  for (const std::string& name : leftovers) fs.Unlink(prefix + name, err);
}
