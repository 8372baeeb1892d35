// A file system that counts the flushes of whole file systems (SyncFileSystemAt) that succeed, for
// a job that puts files in place through a CDurableGroup and reports each only once its rename is
// on the disk: a flush the group makes for the data of the next file also makes the renames before
// it durable, so the job needs a flush of its own only when none came.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/fs/file_system.h"

class CFlushCountingFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  bool SyncFileSystemAt(const std::string& path, int& err) override {
    if (!ForwardingFileSystem::SyncFileSystemAt(path, err)) return false;
    m_flushes.fetch_add(1);
    return true;
  }
  // The flushes that succeeded so far.
  uint64_t Flushes() const { return m_flushes.load(); }

 private:
  std::atomic<uint64_t> m_flushes{0};
};
