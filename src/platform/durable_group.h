// Puts prepared files (platform/prepared_file.h) in place, in the order the caller takes them.
// Every file is on the disk before its rename, as with FileSystem::CopyFile; but instead of one
// sync per file (on many file systems a flush of the disk's cache each), a file whose data its
// worker wrote and checked (FileSystem::WritePreparedFile) is made durable by one flush of its
// file system that began after it was completed. Any other file, and every file when such a flush
// fails, is synced on its own. The flushes are mostly made ahead by the workers (every kFlushGroup
// files), so that the committing thread finds its files flushed already and does not wait for the
// disk. Workers call Completed(); the thread that commits calls Commit() and Finish(). Workers preparing files call Completed(); the
// thread that commits them calls Commit() and Finish().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/file_system.h"
#include "platform/prepared_file.h"

class CDurableGroup {
 public:
  // Files completed between two flushes made ahead.
  static constexpr uint64_t kFlushGroup = 64;

  explicit CDurableGroup(FileSystem& fs = CurrentFileSystem()) : m_fs(fs) {}

  // Any thread: `file` is complete (its content, mode and time written, and its data written to
  // the disk when it is to be durable through the flush alone). Every kFlushGroup files the
  // caller flushes the file system ahead of the commits.
  void Completed(PreparedFile& file);

  // Flushes the file system of `file` when no flush since its completion covers it (a file never
  // completed is left to its own sync); syncs the file unless a flush that succeeded made that
  // needless; closes it and renames it to `destination` (FileSystem::CommitPreparedFile). On
  // failure the temporary file is removed and `err` holds the errno.
  bool Commit(PreparedFile& file, const std::string& destination, bool failIfExists, int& err);

  // Makes the renames of every committed file durable: one flush of each file system that a
  // committed file went to. False with the errno of the first flush that failed.
  bool Finish(int& err);

 private:
  // What is known of the flushes of one file system.
  struct Device {
    uint64_t flushedUpTo = 0;  // every file with a ticket up to this one is on the disk
    bool flushing = false;     // a flush is under way; it covers tickets up to flushingUpTo
    uint64_t flushingUpTo = 0;
  };
  // True when a flush that succeeded after `file` was completed covers it.
  bool FlushFileSystemFor(const PreparedFile& file);
  // Flushes the file system of `path` for `device` (m_mutex held by `lock`, released meanwhile).
  bool Flush(std::unique_lock<std::mutex>& lock, Device& device, const std::string& path);

  FileSystem& m_fs;
  std::atomic<uint64_t> m_completed{0};
  std::mutex m_mutex;  // guards the maps and their values
  std::condition_variable m_flushEnded;
  std::map<uint64_t, Device> m_devices;
  // Per device: the folder of a file committed there, to flush that file system at the end.
  std::map<uint64_t, std::string> m_committedIn;
};
