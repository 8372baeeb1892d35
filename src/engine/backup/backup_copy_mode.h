// No Compression: every file is copied into the backup folder, under its root and sub-folders.
// The files are copied ahead on helper threads, each to a temporary file beside its copy, and put
// in place in list order: synced, then renamed over the old copy, so a failed copy leaves the
// previous backup's copy as it was. A copy is returned by SaveFile only once its rename is on the
// disk too. So that one flush of the file system makes many renames durable, SaveFile goes on
// putting the next files of the list in place until a flush (most often the one the durable
// group makes for the data of a later copy; after a group of files, or a stop, one of its own)
// covers the file asked for, and hands the results of the others out on the calls that follow
// (HoldsSavedFiles). The log and the stop rule are those of copying each file when its turn comes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/fs/temp_files.h"
#include "engine/backup/backup_writer.h"
#include "platform/fs/case_collisions.h"
#include "platform/fs/durable_group.h"
#include "platform/fs/flush_counting_file_system.h"
#include "platform/fs/held_until_durable.h"
#include "platform/fs/prepared_file.h"
#include "platform/threads/work_ahead.h"

class CCopyModeWriter : public CBackupWriter {
 public:
  // Files are copied, put in place and flushed through `fs`. `stopRequested` (may be empty) is
  // asked after each file put in place ahead of its SaveFile: a stop ends the group there.
  CCopyModeWriter(CBackupLayout& layout, BackupWriterSettings settings, FileSystem& fs,
                  std::function<bool()> stopRequested = {});

  SavedFile SaveFile(const std::string& sourcePath) override;
  // Drops the copies made ahead and not used, then flushes the backup's file system so that the
  // renames are durable; raises std::runtime_error when that flush fails.
  void Finish() override;
  // With sources deleted, every copy's folder is synced as it is put in place, so that its source
  // may go at once. Else the job takes the copies for durable only after Finish: the flush of a
  // group's renames is one of the whole file system, which may not reach the disk everywhere.
  bool SavesDurably() const override { return m_settings.bSyncEachCopy; }
  bool HoldsSavedFiles() const override { return !m_held.Empty(); }

 private:
  // One file copied to its temporary, or why not.
  struct PreparedCopy {
    std::string strSource;
    std::string strDestination;  // the copy's path (or the base name when it has none)
    bool placed = false;  // the copy has a path (its folder exists)
    PreparedFile file;
    int err = 0;  // 0: `file` holds the copy
  };
  // `index`: the file's place in the list, when known (its size as the selection saw it).
  PreparedCopy Prepare(const std::string& sourcePath, size_t index);
  PreparedCopy TakeOrPrepare(const std::string& sourcePath);
  // Makes `folder` (with its parents) and sweeps it once; false with `err` when it cannot be made.
  bool MakeFolderReady(const std::string& folder, int& err);
  // Puts the copy in place; `renamed`: its rename waits for a flush of its file system.
  SavedFile Commit(PreparedCopy& copy, bool& renamed);
  // Takes the copy of `sourcePath` (the next file put in place) and holds its result.
  void CommitNext(const std::string& sourcePath);
  // True when the next file of the list is to be put in place before a flush of the renames held.
  bool GroupGoesOn() const;
  // The size the selection saw of the list's file `index` (0 when not known).
  uint64_t SizeSeen(size_t index) const;
  // One flush of the file systems that the held renames went to; a failure is kept for Finish.
  void FlushRenames();

  CBackupLayout& m_layout;
  BackupWriterSettings m_settings;
  FileSystem& m_fs;
  CFlushCountingFileSystem m_counted;  // `fs`, for the group, whose flushes count
  std::mutex m_layoutMutex;  // the layout and m_readyFolders, for the helper threads
  // The folders of copies that exist and whose leftover temporaries were removed.
  std::unordered_set<std::string> m_readyFolders;
  CDurableGroup m_group;
  bool m_flushInGroups = false;  // copies made ahead: one flush of the file system for a group
  std::unique_ptr<CWorkAhead<PreparedCopy>> m_ahead;
  size_t m_taken = 0;  // copies taken from m_ahead
  size_t m_saved = 0;  // files put in place (or failed), in list order
  std::function<bool()> m_stopRequested;
  // Files put in place ahead of their SaveFile, in list order.
  struct HeldFile {
    std::string strSource;
    SavedFile saved;
  };
  CHeldUntilDurable<HeldFile> m_held;  // with the sizes the selection saw
  CCaseCollisions m_case;  // the copies put in place, on a destination that may ignore case
};
