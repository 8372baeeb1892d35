#include "engine/selection/folder_tree.h"

#include <algorithm>
#include <cerrno>

#include "platform/fs/file_system.h"
#include "platform/fs/path_compare.h"

namespace {

// The path to open for a folder given by its relative path with a trailing "/" ("" is the root).
std::string FolderToOpen(const std::string& root, const std::string& relativeFolder) {
  if (relativeFolder.empty()) return root.empty() ? "/" : root;
  return root + "/" + relativeFolder.substr(0, relativeFolder.size() - 1);
}

TreeEntry EntryOf(const std::string& relative, const FolderEntry& found) {
  TreeEntry entry;
  entry.relative = relative;
  entry.attributesKnown = found.statError == 0;
  if (entry.attributesKnown) {
    entry.size = found.attributes.size;
    entry.mtimeNs = found.attributes.mtimeNs;
  }
  return entry;
}

}  // namespace

std::string TreePath(const std::string& root, std::string_view relative) {
  std::string path = root;
  path += '/';
  path += relative;
  return path;
}

FolderTree ListFolderTree(const std::string& root, FileSystem& fs) {
  FolderTree tree;
  // Folders still to list, by relative path with a trailing "/"; a stack, not recursion, so
  // that a deep tree cannot exhaust the thread's stack.
  std::vector<std::string> pending{std::string()};
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    const std::string path = FolderToOpen(root, folder);
    int err = 0;
    bool listed = fs.ListFolderWithoutArchive(
        path, "",
        [&](const FolderEntry& found) {
          std::string relative = folder + found.name;
          if (found.attributes.isFolder) {
            if (found.attributes.isLink) return true;  // never descended into, never copied
            relative += '/';
            TreeEntry entry;
            entry.relative = relative;
            entry.isFolder = true;
            entry.attributesKnown = found.statError == 0;
            tree.entries.push_back(std::move(entry));
            pending.push_back(std::move(relative));
          } else if (!found.attributes.isSpecial) {
            tree.entries.push_back(EntryOf(relative, found));
          }
          return true;
        },
        err);
    if (!listed && !(folder.empty() && err == ENOENT)) tree.unreadable.push_back(path);
  }
  std::sort(tree.entries.begin(), tree.entries.end(),
            [](const TreeEntry& a, const TreeEntry& b) { return ComparePaths(a.relative, b.relative) < 0; });
  std::sort(tree.unreadable.begin(), tree.unreadable.end(), PathLess());
  return tree;
}
