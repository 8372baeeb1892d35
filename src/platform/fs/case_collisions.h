// Files of one run that a destination which ignores case (FAT, exFAT, NTFS, SMB shares, ...)
// would put in one place: "Readme.txt" and "README.txt", or "notes/a" and "Notes/a". The run
// records the paths it wrote (or found in line) in order; before it writes another, it asks
// whether that path names on the disk a file it recorded under another spelling, and reports that
// file instead of writing over the earlier one.
//
// Where the destination's file system cannot ignore case (ext4, XFS, Btrfs, tmpfs without
// case-folding folders) nothing is recorded and every question is answered at once. Elsewhere the
// record costs a case-folded copy of each path; a name that folds like an earlier one is checked on
// the disk, so a file system that turns out to keep case never gets a false report.
//
// Belongs to one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

class CCaseCollisions {
 public:
  // `root`: the folder that the recorded paths lie below. Whether its file system may ignore case
  // is asked at the first call, when the folder exists.
  explicit CCaseCollisions(std::string root) : m_root(std::move(root)) {}

  // True, with the earlier path in `earlier`, when a path recorded before is spelled otherwise
  // than `path` and is the same file on the disk.
  bool SameFileAsEarlier(const std::string& path, std::string& earlier);
  // Records that the run wrote `path`, or keeps the file there. The first spelling is kept.
  void Record(const std::string& path);

 private:
  bool Active();

  std::string m_root;
  std::optional<bool> m_active;
  // The case-folded path of each recorded path, and that path.
  std::unordered_map<std::string, std::string> m_recorded;
};

// `text` with letters in their lower-case form (UTF-8; bytes that are not valid UTF-8 stay).
std::string FoldCase(const std::string& text);

// Platform part (case_collisions_posix.cpp).
// True unless the file system of the folder `path` surely tells upper from lower case.
bool FileSystemMayIgnoreCase(const std::string& path);
// True when `a` and `b`, two spellings of one path that fold alike, name the same entry on the
// disk: at the first part where they differ, both names can be looked up and the folder holding
// them does not list both.
bool NameTheSameEntry(const std::string& a, const std::string& b);
