// The restore job: brings the ticked items of a restore job back out of a compressed backup, one
// ZIP archive (Single File Compress) or one archive per file (Multiple File Compression), found
// from the backup's index path. Each item's text is an index line: restore-as "|" stored-as.
//
// An existing file at restore-as is replaced only by a whole extracted file (the ZIP component
// writes a temporary file beside it and renames it over), so a failed extraction leaves it as it
// was; what a killed restore left of such files is removed by the next one, in each folder it
// restores into. The target path always comes from restore-as; a name stored in an archive never
// decides where a file is written.
//
// Every item that is not restored gets its own "** Cannot restore " line with the reason (no
// archive, no such entry in it, damaged data, a target that cannot be written) and counts as one
// error. Only entries refused for a wrong or missing password are told in the one line that says
// so, after the run, as one error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs/temp_files.h"
#include "platform/threads/work_ahead.h"
#include "platform/zip/zip_file_io.h"

class CRunContext;
class CDurableGroup;
class CRestoreExtractor;
struct RestoreExtraction;
struct RestoreSource;
struct ZipExtraction;

// Mode 1: the archive beside the index, its last three characters replaced by "zip"
// ("/b/Docs.oix" -> "/b/Docs.zip"). Empty for a path too short to hold an extension.
std::string RestoreArchivePath(std::string_view indexPath);
// Mode 2: the backup folder, the index path without its last four characters (the ".oix").
std::string RestoreBackupFolder(std::string_view indexPath);

// One item of a restore, split and decoded.
struct RestoreTarget {
  std::string restoreAs;  // full path the file is restored to
  std::string storedAs;   // mode 1: entry name; mode 2: the file's archive below the backup folder
  std::string folder;     // restore-as up to and with its last "/"
  std::string name;       // restore-as after its last "/"
};

// Splits an item's text at the first "|" from its second character on and decodes both parts.
// False when the text is no index line (no such "|", nothing after it), or when restore-as names
// no file: not an absolute path, or ending in "/", "/." or "/..". `out.restoreAs` is still set
// then (the whole text decoded when there is no "|"), for the log line.
bool SplitRestoreItem(std::string_view itemText, RestoreTarget& out);

// The logic of a restore job inside its run frame.
void RunRestoreJob(CRunContext& run);

// One run of the restore logic on the services of `run`. Archives are read and targets written
// through `io` (tests pass one that fails on purpose), which the extracting threads share; files
// are put in place through the current file system. Entries are extracted ahead on `threads`
// threads (0: one per hardware thread; 1: none, each in its turn) and put in place, logged and
// reported in item order, so the log and the notices are the same with any number of threads.
// Not shared between threads.
class CRestoreJob {
 public:
  explicit CRestoreJob(CRunContext& run, CZipFileIo& io = DefaultZipFileIo(), unsigned threads = 0);
  void Run();

 private:
  enum class EntryResult { Skipped, Restored, Failed, Raised };

  void BuildFileList();
  bool PasswordMissing() const;
  void RestoreAll();
  void PlanAll();
  RestoreSource Source() const;
  void RestoreInOrder(CWorkAhead<RestoreExtraction>& ahead, CRestoreExtractor& extractor, CDurableGroup& group);
  EntryResult RestoreEntry(CRestoreExtractor& extractor, CDurableGroup& group, const std::string& itemText,
                           RestoreExtraction ahead);
  bool PutInPlace(CRestoreExtractor& extractor, CDurableGroup& group, ZipExtraction& extraction, std::string& reason);
  void MakeDurable(CDurableGroup& group);
  void ReportUndecided();
  // The item's line: "   Restore " + restore-as, or "** Cannot restore " + restore-as and the reason.
  void ReportEntry(bool restored, const std::string& restoreAs, const std::string& reason = std::string());

  CRunContext& m_run;
  CZipFileIo& m_io;
  unsigned m_threads;
  int32_t m_mode;
  bool m_overwrite;
  bool m_protected;
  std::string m_password;
  std::string m_indexPath;
  std::string m_backupFolder;  // mode 2 only
  bool m_extractionFailed = false;  // an entry was refused for a wrong or missing password
  // Items whose encrypted data did not check, with their reasons: failed for the wrong password
  // when another entry was refused for it, else each damaged (or the password wrong) on its own.
  std::vector<std::pair<std::string, std::string>> m_undecided;
  CLeftoverSweeper m_sweeper;
};
