// The synchronize job: brings two folder trees into line, one way or both ways, and on request
// deletes from the destination the files that the source does not have.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/folder_tree.h"
#include "store/date_time_stamp.h"

class CJobRun;

// Directions of JobSettingsRecord::nMode.
constexpr int SYNC_FIRST_TO_SECOND = 0;
constexpr int SYNC_SECOND_TO_FIRST = 1;
constexpr int SYNC_BOTH = 2;

// One synchronize run on the worker thread of `run`, which supplies the settings, the log, the
// notices and the counters. Used once.
class CSynchronizeJob {
 public:
  explicit CSynchronizeJob(CJobRun& run);
  void Run();

 private:
  enum class FileResult { Unchanged, Copied, Failed };

  // One of the job's two folders.
  struct Folder {
    std::string path;     // as used: without its trailing "/" ("" is the root)
    bool usable = false;  // absolute: an empty or relative folder names no place
  };
  static Folder FolderOf(std::string_view stored);

  void LogStart(const DateTimeStamp& start);
  void ReportFolderError(const std::string& folder);
  // True when the pass went through its whole list (not stopped, not ended early).
  bool RunPass(const Folder& source, const Folder& destination);
  bool PrepareDestination(const Folder& destination);
  FileResult SyncFile(const TreeEntry& entry, const std::string& from, const std::string& to) const;
  void ReportFile(FileResult result, const std::string& from, size_t i, size_t n);
  void DeleteOrphans(const std::string& source, const std::string& destination);

  CJobRun& m_run;
  int m_mode = SYNC_FIRST_TO_SECOND;
};
