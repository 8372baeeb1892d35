// Temporary files of a backup. Everything a backup writes (copies, archives, the index) goes to a
// temporary file beside its target and is renamed over it once whole, so a failed or killed run
// never destroys the previous backup. The names are those the file layer gives its copies:
// "." + the target's name (its first 100 bytes) + ".ostrana-tmp-" + process id + "-" + counter.
// A run killed in the middle leaves such files behind; the next run removes them.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

class FileSystem;

// A fresh temporary name beside `target` (in the same folder), unique within this process.
std::string BackupTempPath(const std::string& target);

// True when `entryName` is a temporary file that another process of this program left beside a
// target named `targetName` and that no run still going on can own: its process has ended. Empty
// `targetName`: beside any target. Temporary files of this process are never leftovers.
bool IsLeftoverTemp(std::string_view entryName, std::string_view targetName = {});

// Removes the leftovers in `folder` that IsLeftoverTemp finds for `targetName`, through `fs`.
// Failures are passed over: a leftover that cannot be removed is tried again by the next run.
void RemoveLeftoverTemps(FileSystem& fs, const std::string& folder, std::string_view targetName = {});

// Removes the leftovers of any target in every folder it is shown, once per folder: the copy loop
// shows it each target folder before it writes there.
class CLeftoverSweeper {
 public:
  explicit CLeftoverSweeper(FileSystem& fs) : m_fs(fs) {}
  void Sweep(const std::string& folder);

 private:
  FileSystem& m_fs;
  std::unordered_set<std::string> m_swept;
};
