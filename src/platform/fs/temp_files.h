// The temporary files of this program. Every whole-file write (a copy, an archive, an index, a
// record file, an extracted file) goes to a temporary file beside its target, named by
// TempPathBeside, and is renamed over the target once whole, so a reader never sees a file half
// written. A process killed in the middle leaves such files behind; the sweeper recognises them by
// their name (and the ended process in it) and removes them, so that nothing else in a folder is
// ever taken for one.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/fs/file_system.h"

// A fresh temporary name beside `target` (in the same folder), unique within this process:
// "." + the target's name (its first 100 bytes, so that the name fits NAME_MAX) + ".ostrana-tmp-"
// + this process's id + "-" + a counter.
std::string TempPathBeside(const std::string& target);

// True when `entryName` is a temporary file that a process of this program left behind and that
// no process still running can own: a name of TempPathBeside made for a target named
// `targetName` (empty: any target) by a process other than this one that has ended; or, when
// `targetName` is empty, the name that restores of earlier versions gave their temporary files
// (".ostrana-" + ten lower-case letters or digits + ".tmp"), which no running process makes.
bool IsLeftoverTemp(std::string_view entryName, std::string_view targetName = {});

// Removes from `folder` the leftovers that IsLeftoverTemp finds beside `targetName` (empty: beside
// any target); never a folder or a symbolic link. Returns false with `err` when the folder cannot
// be listed (what was listed before the failure is still swept). Failures are passed over (the
// next sweep tries again) unless `failed` is given: it is called first for a folder that cannot be
// listed (`path` the folder, `listing` true), then for each leftover that cannot be removed; one
// that vanished meanwhile is no failure.
using LeftoverFailure = std::function<void(const std::string& path, int err, bool listing)>;
bool RemoveLeftoverTemps(FileSystem& fs, const std::string& folder, std::string_view targetName, int& err,
                         const LeftoverFailure& failed = nullptr);

// Removes the leftovers of any target in every folder it is shown, once per folder (with or
// without its trailing "/"): a job shows it each folder before it writes there. Failures are passed
// over. One thread at a time.
class CLeftoverSweeper {
 public:
  explicit CLeftoverSweeper(FileSystem& fs) : m_fs(fs) {}
  void Sweep(const std::string& folder);

 private:
  FileSystem& m_fs;
  std::unordered_set<std::string> m_swept;
};
