#include "platform/durable_group.h"

#include <cerrno>

#include "platform/posix_io.h"

void CDurableGroup::FlushFileSystemFor(const PreparedFile& file) {
  std::lock_guard<std::mutex> lock(m_mutex);
  uint64_t& flushedUpTo = m_flushedUpTo[file.Device()];
  if (file.Ticket() != 0 && file.Ticket() <= flushedUpTo) return;
  // Taken before the flush: only files complete by now are surely written by it.
  const uint64_t upTo = m_completed.load();
  int err = 0;
  // A failed flush only loses the speed-up: the file's own sync, next, reports its own errors.
  if (m_fs.SyncFileSystemAt(file.TemporaryPath(), err)) flushedUpTo = upTo;
}

bool CDurableGroup::Commit(PreparedFile& file, const std::string& destination, bool failIfExists, int& err) {
  // A file synced ahead has nothing left for a flush to do.
  if (!file.Empty() && !file.Synced()) FlushFileSystemFor(file);
  const uint64_t device = file.Device();
  if (!m_fs.CommitPreparedFile(file, destination, failIfExists, err)) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_committedIn.try_emplace(device, posix_io::ParentFolder(destination));
  return true;
}

bool CDurableGroup::Finish(int& err, std::string* failedFolder) {
  std::map<uint64_t, std::string> committed;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    committed.swap(m_committedIn);
  }
  bool ok = true;
  for (const auto& [device, folder] : committed) {
    int flushErr = 0;
    // A folder gone since holds no rename left to make durable.
    if (m_fs.SyncFileSystemAt(folder, flushErr) || flushErr == ENOENT) continue;
    if (ok) {
      err = flushErr;
      if (failedFolder) *failedFolder = folder;
    }
    ok = false;
  }
  return ok;
}
