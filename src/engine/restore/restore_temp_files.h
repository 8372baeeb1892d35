// Temporary files of a restore. Every file a restore writes goes first to a hidden temporary file
// beside its target (CZipFileIo::CreateTempBeside), which is renamed over the target once whole;
// a restore killed in the middle leaves those behind in the user's folders. The next restore
// removes them from every folder it restores into, before it writes there.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

class FileSystem;

// True when `entryName` is a temporary file that a process of this program left behind and that
// no process still running can own: the file layer's temporary name of some target, made by a
// process other than this one that has ended; or the name that restores of earlier versions gave
// their temporary files (".ostrana-" + ten lower-case letters or digits + ".tmp"). Nothing else,
// so a user's file is never taken for one.
bool IsRestoreLeftover(std::string_view entryName);

// Removes the leftovers in every folder it is shown, once per folder. A leftover that cannot be
// removed (a folder without write access) is passed over: the next restore tries again. Run's
// thread only.
class CRestoreLeftoverSweeper {
 public:
  // Folders are listed and leftovers removed through `fs`, which must outlive the sweeper.
  explicit CRestoreLeftoverSweeper(FileSystem& fs) : m_fs(fs) {}
  // `folder` with or without its trailing "/".
  void Sweep(const std::string& folder);

 private:
  FileSystem& m_fs;
  std::unordered_set<std::string> m_swept;
};
