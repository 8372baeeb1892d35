#include "platform/durable_group.h"

#include <cerrno>

#include "platform/posix_io.h"

bool CDurableGroup::Flush(std::unique_lock<std::mutex>& lock, Device& device, const std::string& path) {
  // Taken before the flush: only files complete by now are surely written by it.
  device.flushing = true;
  device.flushingUpTo = m_completed.load();
  lock.unlock();
  int err = 0;
  const bool flushed = m_fs.SyncFileSystemAt(path, err);
  lock.lock();
  device.flushing = false;
  if (flushed && device.flushingUpTo > device.flushedUpTo) device.flushedUpTo = device.flushingUpTo;
  m_flushEnded.notify_all();
  return flushed;
}

void CDurableGroup::Completed(PreparedFile& file) {
  const uint64_t ticket = m_completed.fetch_add(1) + 1;
  file.SetTicket(ticket);
  std::unique_lock<std::mutex> lock(m_mutex);
  Device& device = m_devices[file.Device()];
  // A failed flush here costs nothing but the speed-up: the commit tries again.
  if (!device.flushing && ticket >= device.flushedUpTo + kFlushGroup) Flush(lock, device, file.TemporaryPath());
}

bool CDurableGroup::FlushFileSystemFor(const PreparedFile& file) {
  const uint64_t ticket = file.Ticket();
  if (ticket == 0) return false;  // never completed: synced on its own, no flush stands for that
  std::unique_lock<std::mutex> lock(m_mutex);
  Device& device = m_devices[file.Device()];
  for (;;) {
    if (ticket <= device.flushedUpTo) break;
    if (device.flushing) {  // one under way may cover the file; wait for it and look again
      const bool covers = device.flushingUpTo >= ticket;
      m_flushEnded.wait(lock, [&] { return !device.flushing; });
      if (covers || ticket <= device.flushedUpTo) continue;
    }
    // A failed flush only loses the speed-up: the file is then synced on its own, which reports
    // its own errors.
    if (!Flush(lock, device, file.TemporaryPath())) return false;
  }
  return true;
}

bool CDurableGroup::Commit(PreparedFile& file, const std::string& destination, bool failIfExists, int& err) {
  // A file whose data was written and checked before the flush needs no sync of its own.
  if (!file.Empty() && FlushFileSystemFor(file)) file.MarkFlushed();
  const uint64_t device = file.Device();
  if (!m_fs.CommitPreparedFile(file, destination, failIfExists, err)) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_committedIn.try_emplace(device, posix_io::ParentFolder(destination));
  return true;
}

bool CDurableGroup::Finish(int& err) {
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
    if (ok) err = flushErr;
    ok = false;
  }
  return ok;
}
