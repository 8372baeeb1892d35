// Folder creation, forced deletes and copies, and emptying a folder, through the file system
// they are given.
#include <cerrno>
#include <vector>

#include "platform/fs/file_system.h"
#include "platform/fs/file_utilities.h"

namespace {

bool IsAccessDenied(int err) { return err == EACCES || err == EPERM; }

// Runs `remove` once; when it is refused for lack of access, clears the read-only attribute of
// `path`, lifts the read-only mode of its folder until the second try is over, and runs it again.
template <typename Remove>
bool RemoveForced(FileSystem& fs, const std::string& path, int& err, Remove remove) {
  if (remove(err)) return true;
  if (!IsAccessDenied(err)) return false;
  int ignored = 0;
  // The path's own read-only attribute; a link's target (perhaps outside the tree) is left alone.
  FileAttributes own;
  if (fs.ReadAttributes(path, own, ignored) && !own.isLink) fs.ClearReadOnly(path, ignored);
  std::string folder = FolderOf(path);
  FileAttributes folderAttributes;
  bool lifted = fs.ReadAttributes(folder, folderAttributes, ignored) && folderAttributes.readOnly &&
                fs.ClearReadOnly(folder, ignored);
  bool removed = remove(err);
  if (lifted) fs.SetMode(folder, folderAttributes.mode & 07777, ignored);
  return removed;
}

bool CreateFolderPathIn(FileSystem& fs, const std::string& path, int& err) {
  if (path.empty() || path[0] != '/') {
    err = EINVAL;
    return false;
  }
  FileAttributes attributes;
  if (fs.ReadAttributes(path, attributes, err)) {
    err = EEXIST;
    return false;
  }
  size_t slash = path.rfind('/');
  int ignored = 0;
  // The parent's result is not looked at: the creation below tells.
  if (slash > 0) CreateFolderPathIn(fs, path.substr(0, slash), ignored);
  return fs.MakeFolder(path, err);
}

}  // namespace

bool CreateFolderPath(const std::string& path, int& err, FileSystem& fs) { return CreateFolderPathIn(fs, path, err); }

bool MakeMissingFolder(const std::string& path, int& err, FileSystem& fs) {
  if (fs.MakeFolder(path, err)) return true;
  if (err == ENOENT) {
    int createErr = 0;
    if (CreateFolderPath(path, createErr, fs)) return true;
    err = createErr;
  }
  // Taken meanwhile: by a folder (another thread's), or by something else.
  if (err != EEXIST) return false;
  if (IsFolder(path, fs)) return true;
  err = EEXIST;
  return false;
}

bool SyncFolderOf(const std::string& path, int& err, FileSystem& fs) {
  return fs.SyncPath(FolderOf(path), err) || err == EINVAL;
}

bool CreateFolderPath(const std::string& path, FileSystem& fs) {
  int err = 0;
  return CreateFolderPath(path, err, fs);
}

bool DeleteFileForced(const std::string& path, int& err, FileSystem& fs) {
  return RemoveForced(fs, path, err, [&](int& e) { return fs.Unlink(path, e); });
}

bool DeleteFileForced(const std::string& path, FileSystem& fs) {
  int err = 0;
  return DeleteFileForced(path, err, fs);
}

bool RemoveFolderForced(const std::string& path, int& err, FileSystem& fs) {
  return RemoveForced(fs, path, err, [&](int& e) { return fs.RemoveFolder(path, e); });
}

bool RemoveFolderForced(const std::string& path, FileSystem& fs) {
  int err = 0;
  return RemoveFolderForced(path, err, fs);
}

bool CopyFileForced(const std::string& source, const std::string& destination, bool failIfExists, int& err,
                    FileSystem& fs) {
  if (fs.CopyFile(source, destination, failIfExists, err)) return true;
  return CopyAgainIfReadOnly(source, destination, failIfExists, err, fs);
}

bool CopyAgainIfReadOnly(const std::string& source, const std::string& destination, bool failIfExists, int& err,
                         FileSystem& fs) {
  FileAttributes attributes;
  int ignored = 0;
  if (!fs.ReadAttributes(destination, attributes, ignored) || attributes.isFolder || !attributes.readOnly) {
    return false;
  }
  if (!fs.ClearReadOnly(destination, ignored)) return false;
  return fs.CopyFile(source, destination, failIfExists, err);
}

bool CopyFileForced(const std::string& source, const std::string& destination, bool failIfExists, FileSystem& fs) {
  int err = 0;
  return CopyFileForced(source, destination, failIfExists, err, fs);
}

bool EmptyFolder(const std::string& path, FileSystem& fs) {
  std::vector<FolderEntry> entries;
  int err = 0;
  // Listed whole first, so the folder is not changed while it is being read.
  if (!ListFolderEntries(path, "", entries, err, fs)) return false;
  std::string prefix = AddTrailingSlash(path);
  for (const FolderEntry& entry : entries) {
    std::string child = prefix + entry.name;
    if (entry.attributes.isFolder && !entry.attributes.isLink) {
      EmptyFolder(child, fs);
      RemoveFolderForced(child, fs);
    } else {
      DeleteFileForced(child, fs);
    }
  }
  return true;
}
