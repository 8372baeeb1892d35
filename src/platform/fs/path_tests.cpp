// Tests on paths through the file system they are given; none of them changes anything.
#include "platform/fs/file_system.h"
#include "platform/fs/file_utilities.h"

namespace {

bool ReadAttributesOf(FileSystem& fs, const std::string& path, FileAttributes& attributes) {
  int err = 0;
  return fs.ReadAttributes(path, attributes, err);
}

}  // namespace

bool AnyFileMatches(const std::string& pattern, FileSystem& fs) {
  // A pattern ending in "/" names no entry (its last part is empty).
  if (!pattern.empty() && pattern.back() == '/') return false;
  const std::string folder = FolderOf(pattern);
  const std::string name = NameOf(pattern);
  if (name.empty()) return false;
  if (name.find_first_of("*?") == std::string::npos) {
    // A plain name: one look-up instead of a walk through its folder.
    FileAttributes attributes;
    return ReadAttributesOf(fs, pattern, attributes) && !attributes.isSpecial;
  }
  bool found = false;
  int err = 0;
  fs.ListFolder(
      folder, name,
      [&](const FolderEntry&) {
        found = true;
        return false;  // the first one settles it
      },
      err);
  return found;
}

bool PathExists(const std::string& path, FileSystem& fs) {
  FileAttributes attributes;
  return ReadAttributesOf(fs, path, attributes);
}

bool IsFolder(const std::string& path, FileSystem& fs) {
  FileAttributes attributes;
  return ReadAttributesOf(fs, path, attributes) && attributes.isFolder;
}

bool IsFile(const std::string& path, FileSystem& fs) {
  FileAttributes attributes;
  return ReadAttributesOf(fs, path, attributes) && !attributes.isFolder;
}
