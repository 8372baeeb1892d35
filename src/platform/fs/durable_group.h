// Puts prepared files (platform/fs/prepared_file.h) in place, in the order the caller takes them.
// Every file is on the disk before its rename, as with FileSystem::CopyFile; but instead of one
// sync per file (on many file systems a flush of the disk's cache each), one flush of the file
// system before the first of a group writes every file completed by then, and each of them then
// only waits for its own write-back (FileSystem::WritePreparedFile; a worker may have done that
// already), which reports its write errors. A file never completed, every file of a file system
// whose flush may not reach the disk (FileSystem::FlushReachesTheDisk), and every file when the
// flush fails, is synced on its own. Workers preparing files call Completed(); the thread that
// commits them calls Commit() and Finish().
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/fs/file_system.h"
#include "platform/fs/prepared_file.h"

class CDurableGroup {
 public:
  explicit CDurableGroup(FileSystem& fs = SystemFileSystem()) : m_fs(fs) {}

  // Any thread: `file` is complete (its content, mode and time written).
  void Completed(PreparedFile& file) { file.SetTicket(m_completed.fetch_add(1) + 1); }

  // Flushes the file system of `file` when the file was completed after the last flush there
  // (a file never completed is left to its own sync); syncs the file unless a flush that
  // succeeded made that needless; closes it and renames it to `destination`
  // (FileSystem::CommitPreparedFile). On failure the temporary file is removed and `err` holds
  // the errno.
  bool Commit(PreparedFile& file, const std::string& destination, bool failIfExists, int& err);
  // As Commit, through FileSystem::CommitPreparedFileUndoably: the commit can be taken back until
  // it is confirmed (PreparedFile::UndoCommit, ConfirmCommit).
  bool CommitUndoably(PreparedFile& file, const std::string& destination, bool failIfExists, int& err);

  // Makes the files committed since the last call durable under their names, for a caller that
  // must not tell of them before: one flush of each file system they went to (which stands for
  // the syncs of the files completed before it, as Commit's flushes do); where that flush fails or
  // may not reach the disk, a sync of each folder they went to. Finish is still needed at the end.
  bool FlushCommitted(int& err, std::string* failedFolder = nullptr);

  // Makes the renames of every committed file durable: one flush of each file system that a
  // committed file went to. May be called again after more commits.
  bool Finish(int& err, std::string* failedFolder = nullptr);

  // FlushCommitted and Finish return false once any flush or folder sync of the group has failed,
  // this call's or an earlier one's, with the errno of the first failure and, when `failedFolder`
  // is given, its folder: a caller that flushes during its run reports that failure at the end.

 private:
  // True when a flush that succeeded after `file` was completed covers it.
  bool FlushFileSystemFor(const PreparedFile& file);
  bool CommitWith(PreparedFile& file, const std::string& destination, bool failIfExists, bool undoably, int& err);
  // The entry of `device`, asked once whether its flush reaches the disk (`path` is on it). Under m_mutex.
  struct Device;
  Device& DeviceAt(uint64_t device, const std::string& path);
  // Keeps the first failure of the group.
  void Failed(int err, const std::string& folder);
  // The result of FlushCommitted or Finish.
  bool Result(int& err, std::string* failedFolder) const;

  FileSystem& m_fs;
  std::atomic<uint64_t> m_completed{0};
  std::mutex m_mutex;  // guards the maps
  // What is known of the flushes of one file system.
  struct Device {
    bool asked = false;         // FileSystem::FlushReachesTheDisk was asked
    bool flushIsDurable = false;  // its answer: the flush stands for the syncs of the files
    uint64_t flushedUpTo = 0;   // every file with a ticket up to this one was complete before a flush
  };
  std::map<uint64_t, Device> m_devices;
  // Per device: the folder of a file committed there, to flush that file system at the end.
  std::map<uint64_t, std::string> m_committedIn;
  // Per device: the folders that files went to since the last FlushCommitted.
  std::map<uint64_t, std::set<std::string>> m_unflushed;
  // The first flush or folder sync that failed (run's thread only).
  int m_failedErr = 0;
  std::string m_failedFolder;
};
