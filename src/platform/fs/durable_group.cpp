#include "platform/fs/durable_group.h"

#include <cerrno>

#include "platform/fs/file_utilities.h"

bool CDurableGroup::FlushFileSystemFor(const PreparedFile& file) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A file never completed is synced on its own: no flush stands for that.
  if (file.Ticket() == 0) return false;
  Device& device = m_devices[file.Device()];
  // Nor does a flush that may not reach the disk (asked once per file system).
  if (!device.asked) {
    device.flushIsDurable = m_fs.FlushReachesTheDisk(file.TemporaryPath());
    device.asked = true;
  }
  if (!device.flushIsDurable) return false;
  uint64_t& flushedUpTo = device.flushedUpTo;
  const auto covered = [&] { return file.Ticket() <= flushedUpTo; };
  if (covered()) return true;
  // Taken before the flush: only files complete by now are surely written by it.
  const uint64_t upTo = m_completed.load();
  int err = 0;
  // A failed flush only loses the speed-up: the file's own sync, next, reports its own errors.
  if (m_fs.SyncFileSystemAt(file.TemporaryPath(), err)) flushedUpTo = upTo;
  return covered();
}

bool CDurableGroup::Commit(PreparedFile& file, const std::string& destination, bool failIfExists, int& err) {
  // A file that a flush covers needs no sync of its own: waiting for its write-back, which that
  // flush has done already, checks that its data was written well.
  if (!file.Empty() && FlushFileSystemFor(file)) {
    if (!file.Written() && !m_fs.WritePreparedFile(file, err)) {
      file.Discard();
      return false;
    }
    file.MarkFlushed();
  }
  const uint64_t device = file.Device();
  if (!m_fs.CommitPreparedFile(file, destination, failIfExists, err)) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_committedIn.try_emplace(device, FolderOf(destination));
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
