// Puts prepared files (platform/prepared_file.h) in place, in the order the caller takes them.
// Each file is still synced on its own before its rename, as FileSystem::CopyFile does; but before
// the first of a group is synced, one flush of its file system writes every file prepared by then,
// so that those syncs find nothing left to write. A file that its worker synced already
// (PreparedFile::Sync) needs no flush: it is only closed and renamed. Workers preparing files call
// Completed() or Sync(); the thread that commits them calls Commit() and Finish().
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/file_system.h"
#include "platform/prepared_file.h"

class CDurableGroup {
 public:
  explicit CDurableGroup(FileSystem& fs = CurrentFileSystem()) : m_fs(fs) {}

  // Any thread: `file` is complete (its content, mode and time written).
  void Completed(PreparedFile& file) { file.SetTicket(m_completed.fetch_add(1) + 1); }

  // Syncs `file` unless it was synced ahead (after a flush of its file system when the file was
  // completed after the last one), closes it and renames it to `destination` (FileSystem::CommitPreparedFile). On failure
  // the temporary file is removed and `err` holds the errno.
  bool Commit(PreparedFile& file, const std::string& destination, bool failIfExists, int& err);

  // Makes the renames of every committed file durable: one flush of each file system that a
  // committed file went to. False with the errno of the first flush that failed and, when
  // `failedFolder` is given, the folder of a file committed to that file system.
  bool Finish(int& err, std::string* failedFolder = nullptr);

 private:
  void FlushFileSystemFor(const PreparedFile& file);

  FileSystem& m_fs;
  std::atomic<uint64_t> m_completed{0};
  std::mutex m_mutex;  // guards the maps
  // Per device: every file with a ticket up to this value was complete before its last flush.
  std::map<uint64_t, uint64_t> m_flushedUpTo;
  // Per device: the folder of a file committed there, to flush that file system at the end.
  std::map<uint64_t, std::string> m_committedIn;
};
