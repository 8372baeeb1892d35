// The restore job: brings the ticked items of a restore job back out of a compressed backup, one
// ZIP archive (Single File Compress) or one archive per file (Multiple File Compression), found
// from the backup's index path. Each item's text is an index line: restore-as "|" stored-as.
//
// An existing file at restore-as is replaced only by a whole extracted file (the ZIP component
// writes a temporary file beside it, which then takes the target's name; the file it replaced is
// kept under the temporary's name until the item is told), so a failed extraction leaves it as it
// was; what a killed restore left of such files is removed by the next one, in each folder it
// restores into. The target path always comes from restore-as; a name stored in an archive never
// decides where a file is written.
//
// Every item that is not restored gets its own "** Cannot restore " line with the reason (no
// archive, no such entry in it, damaged data, a target that cannot be written) and counts as one
// error. Only entries refused for a wrong or missing password are told in the one line that says
// so, after the run, as one error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs/prepared_file.h"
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
// threads (0: one per hardware thread; 1: none, each in its turn), handed over in chunks, and put
// in place in item order a batch at a time: one flush of the file system makes a batch's names
// (and the next batch's data) durable before the batch's lines are written, so every file logged
// is on the disk under its name. The log and the notices are those of a restore that does one item
// after another, with any number of threads: a stop seen while a batch's lines are written takes
// back the files of the batch that come after it. Not shared between threads.
class CRestoreJob {
 public:
  explicit CRestoreJob(CRunContext& run, CZipFileIo& io = DefaultZipFileIo(), unsigned threads = 0);
  void Run();

 private:
  enum class EntryResult { Skipped, Restored, Failed, Raised };
  // An item of a batch put in place (or failed), waiting for the batch's flush before it is told.
  struct Told {
    size_t index = 0;            // in the file list, for the progress
    bool hasLine = false;        // false for an entry refused for the password: told after the run
    bool wrongPassword = false;  // refused for a wrong or missing password
    std::string undecided;       // the reason of encrypted data that did not check, told after the run
    bool restored = false;
    bool isFolder = false;       // a folder entry, made
    std::string restoreAs;
    std::string reason;
    PreparedFile committed;      // a file put in place whose commit can still be taken back
  };
  using Chunk = std::vector<RestoreExtraction>;

  void BuildFileList();
  bool PasswordMissing() const;
  void RestoreAll();
  void PlanAll();
  RestoreSource Source() const;
  void RestoreInOrder(CWorkAhead<Chunk>& ahead, CRestoreExtractor& extractor, CDurableGroup& group);
  // Puts every item of `batch` in place in order; what is to be told goes to m_told.
  void PutBatchInPlace(std::vector<RestoreExtraction>& batch, size_t first, CRestoreExtractor& extractor,
                       CDurableGroup& group);
  // Tells the items of m_told in order, after the flush; false when a stop came meanwhile (the
  // items after it are taken back).
  bool TellBatch();
  void FlushBatch(CDurableGroup& group);
  EntryResult RestoreEntry(CRestoreExtractor& extractor, CDurableGroup& group, const std::string& itemText,
                           RestoreExtraction ahead, Told& told);
  bool PutInPlace(CRestoreExtractor& extractor, CDurableGroup& group, ZipExtraction& extraction, Told& told,
                  bool& existed);
  void MakeFolderOf(const RestoreTarget& target);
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
  // The texts of the include items, in order; they belong to the run's items, which outlive the job.
  std::vector<const std::string*> m_itemTexts;
  bool m_extractionFailed = false;  // an entry was refused for a wrong or missing password
  // Items whose encrypted data did not check, with their reasons: failed for the wrong password
  // when another entry was refused for it, else each damaged (or the password wrong) on its own.
  std::vector<std::pair<std::string, std::string>> m_undecided;
  CLeftoverSweeper m_sweeper;
  size_t m_batchItems = 0;       // items put in place between two flushes
  std::vector<Told> m_told;      // the batch put in place, not yet told
  std::string m_folderSeen;      // the last target folder known to exist
};
