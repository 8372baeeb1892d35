/*
 * Keeps one process-wide map from archive path to a weak reference on its central directory, with
 * the file's identity beside it. One mutex guards lookups and additions, and a lookup yields a
 * directory only while some reader still holds it.
 */
#include "platform/zip/internal/zip_shared_directories.h"

#include <mutex>
#include <unordered_map>

namespace {

struct SharedDirectory {
  uint64_t dev = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtimeNs = 0;
  std::weak_ptr<const CZipDirectory> directory;

  bool IsOf(const FileAttributes& a) const {
    return dev == a.dev && inode == a.inode && size == a.size && mtimeNs == a.mtimeNs;
  }
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, SharedDirectory> byPath;  // guarded by mutex
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

std::shared_ptr<const CZipDirectory> FindSharedDirectory(const std::string& path, const FileAttributes& opened) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.byPath.find(path);
  // A file replaced under the same path differs in inode, size or time, so its old directory is
  // not handed out.
  if (it == r.byPath.end() || !it->second.IsOf(opened)) return nullptr;
  // Null once the last holder has let go.
  return it->second.directory.lock();
}

void ShareDirectory(const std::string& path, const FileAttributes& opened,
                    const std::shared_ptr<const CZipDirectory>& directory) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Directories no reader holds any more go, so the map holds the open archives alone.
  std::erase_if(r.byPath, [](const auto& item) { return item.second.directory.expired(); });
  // Replaces what an earlier file at this path left.
  r.byPath[path] = SharedDirectory{opened.dev, opened.inode, opened.size, opened.mtimeNs, directory};
}
