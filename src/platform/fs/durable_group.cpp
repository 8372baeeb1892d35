#include "platform/fs/durable_group.h"

#include <cerrno>

#include "platform/fs/file_utilities.h"

bool CDurableGroup::FlushFileSystemFor(const PreparedFile& file) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A file never completed is synced on its own: no flush stands for that.
  if (file.Ticket() == 0) return false;
  // Nor does a flush that may not reach the disk.
  Device& device = DeviceAt(file.Device(), file.TemporaryPath());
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

CDurableGroup::Device& CDurableGroup::DeviceAt(uint64_t id, const std::string& path) {
  Device& device = m_devices[id];
  if (!device.asked) {
    device.flushIsDurable = m_fs.FlushReachesTheDisk(path);
    device.asked = true;
  }
  return device;
}

bool CDurableGroup::Commit(PreparedFile& file, const std::string& destination, bool failIfExists, int& err) {
  return CommitWith(file, destination, failIfExists, false, err);
}

bool CDurableGroup::CommitUndoably(PreparedFile& file, const std::string& destination, bool failIfExists, int& err) {
  return CommitWith(file, destination, failIfExists, true, err);
}

bool CDurableGroup::CommitWith(PreparedFile& file, const std::string& destination, bool failIfExists, bool undoably,
                               int& err) {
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
  const bool committed = undoably ? m_fs.CommitPreparedFileUndoably(file, destination, failIfExists, err)
                                  : m_fs.CommitPreparedFile(file, destination, failIfExists, err);
  if (!committed) return false;
  std::string folder = FolderOf(destination);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_committedIn.try_emplace(device, folder);
  m_unflushed[device].insert(std::move(folder));
  return true;
}

bool CDurableGroup::FlushCommitted(int& err, std::string* failedFolder) {
  std::map<uint64_t, std::set<std::string>> unflushed;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    unflushed.swap(m_unflushed);
  }
  for (const auto& [id, folders] : unflushed) {
    const std::string& any = *folders.begin();
    bool durable = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      durable = DeviceAt(id, any).flushIsDurable;
    }
    // Taken before the flush: only files complete by now are surely written by it.
    const uint64_t upTo = m_completed.load();
    int flushErr = 0;
    if (durable && m_fs.SyncFileSystemAt(any, flushErr)) {
      std::lock_guard<std::mutex> lock(m_mutex);
      Device& device = m_devices[id];
      if (upTo > device.flushedUpTo) device.flushedUpTo = upTo;
      continue;
    }
    for (const std::string& folder : folders) {
      // A folder gone since holds no name left to make durable.
      if (!m_fs.SyncPath(folder, flushErr) && flushErr != ENOENT) Failed(flushErr, folder);
    }
  }
  return Result(err, failedFolder);
}

bool CDurableGroup::Finish(int& err, std::string* failedFolder) {
  std::map<uint64_t, std::string> committed;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    committed.swap(m_committedIn);
  }
  for (const auto& [device, folder] : committed) {
    int flushErr = 0;
    // A folder gone since holds no rename left to make durable.
    if (!m_fs.SyncFileSystemAt(folder, flushErr) && flushErr != ENOENT) Failed(flushErr, folder);
  }
  return Result(err, failedFolder);
}

void CDurableGroup::Failed(int err, const std::string& folder) {
  if (m_failedErr != 0) return;
  m_failedErr = err != 0 ? err : EIO;
  m_failedFolder = folder;
}

bool CDurableGroup::Result(int& err, std::string* failedFolder) const {
  if (m_failedErr == 0) return true;
  err = m_failedErr;
  if (failedFolder) *failedFolder = m_failedFolder;
  return false;
}
