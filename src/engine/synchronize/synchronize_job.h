// The synchronize job: brings two folder trees into line, one way or both ways, and on request
// deletes from the destination the files that the source does not have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run/job_notice.h"
#include "engine/selection/folder_tree.h"
#include "platform/fs/held_until_durable.h"
#include "platform/fs/file_attributes.h"
#include "platform/fs/prepared_file.h"

class CDurableGroup;
class CRunContext;

// Directions of JobSettingsRecord::nMode.
constexpr int SYNC_FIRST_TO_SECOND = 0;
constexpr int SYNC_SECOND_TO_FIRST = 1;
constexpr int SYNC_BOTH = 2;

// The logic of a synchronize job inside its run frame.
void RunSynchronizeJob(CRunContext& run);

// One synchronize run on the worker thread of `run`, which supplies the settings, the log, the
// notices and the counters. Used once. Each file of a pass is looked up, compared and (when it
// must be copied) prepared ahead on `threads` helper threads (0: one per hardware thread; 1: none,
// every file in its turn); the run's own thread puts the copies in place and reports them in the
// order of the list, exactly as a pass done file by file would. A copy is reported only once its
// rename is on the disk: the reports wait (CHeldUntilDurable) for a flush of the file system that
// began after the rename, most often the one the durable group makes for the data of a later
// copy; after a group of copies, or at the end of the pass, for one of their own.
class CSynchronizeJob {
 public:
  explicit CSynchronizeJob(CRunContext& run, unsigned threads = 0);
  void Run();

 private:
  enum class FileResult { Unchanged, Copied, Failed };

  // What a helper found for one entry ahead of its turn (for a folder, only whether it exists).
  // Folders and files left alone need no copy.
  struct FilePlan {
    bool copy = false;
    bool destinationExisted = false;
    PreparedFile prepared;  // the copy, unless its preparation failed
    int err = 0;            // why the preparation failed
  };

  // One of the job's two folders.
  struct Folder {
    std::string path;     // as used: without its trailing "/" ("" is the root)
    bool usable = false;  // absolute: an empty or relative folder names no place
  };
  static Folder FolderOf(std::string_view stored);

  void ReportFolderError(const std::string& folder);
  // True when the pass went through its whole list (not stopped, not ended early).
  bool RunPass(const Folder& source, const Folder& destination);
  bool PrepareDestination(const Folder& destination);
  // True when the source file must be copied over the existing destination file.
  bool NeedsCopy(const TreeEntry& entry, const FileAttributes& existing) const;
  // Helper threads: the part of a file's synchronization that can run ahead. With `flushGroup`,
  // a copy is completed there, to be made durable by the group's flush; without, it is synced on
  // its own when it is put in place.
  FilePlan PlanFile(const TreeEntry& entry, const std::string& from, const std::string& to,
                    CDurableGroup* flushGroup) const;
  // The run's thread, in list order: puts the planned copy in place.
  FileResult CommitFile(FilePlan& plan, const TreeEntry& entry, const std::string& from, const std::string& to,
                        CDurableGroup& group, bool& committed) const;
  // The whole synchronization of one file in its turn, for a file whose destination appeared
  // after it was looked up.
  FileResult SyncFile(const TreeEntry& entry, const std::string& from, const std::string& to) const;
  // A report of a copied or failed file, kept until its rename and those before it are durable.
  struct ReportedFile {
    FileResult result = FileResult::Failed;
    std::string from;
    size_t index = 0;
    JobProgressCounts counts;  // the progress when the file was done
    std::string reason;        // follows a failed file's line, when given
    bool grew = false;         // the copy left out what the source gained meanwhile
  };
  // Reports copied or failed files whose renames are durable, up to the first that still waits.
  void ReportDurable(CHeldUntilDurable<ReportedFile>& pending);
  // Flushes the renames that wait (a failure is kept for MakeCopiesDurable), then reports them all.
  void FlushAndReport(CHeldUntilDurable<ReportedFile>& pending, CDurableGroup& group);
  void MakeCopiesDurable(CDurableGroup& group, const Folder& destination);
  void ReportFile(const ReportedFile& report, size_t n);
  void DeleteOrphans(const std::string& source, const std::string& destination);

  CRunContext& m_run;
  unsigned m_threads;
  int m_mode = SYNC_FIRST_TO_SECOND;
  // The files of the pass under way and their bytes, and those it has come to.
  JobProgressCounts m_counts;
  size_t m_entries = 0;  // entries of the pass under way
};
