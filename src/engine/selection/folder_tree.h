// The whole tree below a folder, listed once with the attributes the walk read (the archive
// attribute is not read), for the synchronize job: files and folders at any depth, sorted so that
// a folder comes before what it holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class FileSystem;

// One entry below the root.
struct TreeEntry {
  std::string relative;          // path from the root, "/"-separated; a folder's ends with "/"
  bool isFolder = false;
  bool attributesKnown = false;  // false when they could not be read (a link to nothing, EACCES)
  uint64_t size = 0;
  int64_t mtimeNs = 0;
};

struct FolderTree {
  std::vector<TreeEntry> entries;       // in byte order of `relative` (ComparePaths)
  std::vector<std::string> unreadable;  // full paths of folders that exist but could not be listed
};

// Lists everything below `root` (a folder path without its trailing "/"; "" stands for "/").
// Files and links to files are listed; folders are listed and entered; links to folders are
// neither listed nor entered; sockets, FIFOs and devices are left out. A root that does not exist
// gives an empty tree without an unreadable folder. Folders are listed through `fs`.
FolderTree ListFolderTree(const std::string& root, FileSystem& fs);

// `root` + "/" + `relative`: the full path of an entry (a folder's keeps its trailing "/").
std::string TreePath(const std::string& root, std::string_view relative);
