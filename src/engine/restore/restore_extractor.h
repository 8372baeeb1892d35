// What a restore does for one item before its turn: the split of its text, the look-up of its
// entry and the extraction of the entry into a prepared file beside its target. Helper threads do
// this ahead for the items to come; the run's thread takes the results in item order and does the
// rest in turn (the overwrite rule, the folder, putting the file in place, and after the flush of
// its batch the log line), so that the log and the notices are those of a restore that does one
// item after another.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/restore/restore_job.h"
#include "platform/zip/zip_archive.h"

// One item, extracted ahead.
struct RestoreExtraction {
  RestoreTarget target;
  bool isItem = false;        // an index line that names a file (SplitRestoreItem)
  bool existedAhead = false;  // overwrite off and the target existed: nothing else was tried
  int64_t index = -1;         // the entry in its archive; -1 when not found or no archive is there
  bool extracted = false;     // PrepareEntry's result
  bool raised = false;        // the extraction raised CZipException (password, damage, disk)
  bool wrongPassword = false;  // raised for a wrong or missing password
  // Raised for the data of an encrypted entry that does not check: the format's password check
  // lets a wrong password through for one entry in 256, so this is damage or a wrong password.
  bool damagedOrWrongPassword = false;
  std::string reason;         // why the item is not restored, when it is not: for its log line
  ZipExtraction extraction;   // the prepared file, when extracted: complete and synced
  // Anything else raised, such as an archive that exists but cannot be opened: it ends the run,
  // at the item's turn.
  std::exception_ptr failure;
};

// Where the items' entries are found.
struct RestoreSource {
  int32_t mode = 0;          // BACKUP_MODE_SINGLE_ZIP or BACKUP_MODE_ZIP_PER_FILE
  bool overwrite = false;    // JOBOPT_OVERWRITE
  bool isProtected = false;  // JOBOPT_PASSWORD: UsePassword after each open
  std::string password;
  std::string backupFolder;  // mode 2: the folder of the per-file archives
};

// Whether an archive the restore needs is a file at `path` (looked up through `fs`); when not,
// `reason` tells why it cannot be opened, for the items that it holds.
bool FindRestoreArchive(FileSystem& fs, const std::string& path, std::string& reason);

class CRestoreExtractor {
 public:
  // `io` is used by several threads at once; so is `fs`, through which existing targets are looked
  // up. Both must outlive the extractor.
  CRestoreExtractor(RestoreSource source, CZipFileIo& io, FileSystem& fs);
  ~CRestoreExtractor();
  CRestoreExtractor(const CRestoreExtractor&) = delete;
  CRestoreExtractor& operator=(const CRestoreExtractor&) = delete;

  // Mode 1, run's thread, before any Extract: opens the one archive (raises as OpenArchive does).
  // Up to `threads` threads that extract at the same time each get an object of their own open on
  // it, sharing its directory.
  void OpenSingleArchive(const std::string& path, unsigned threads);
  // Mode 1, instead, when there is no archive: every item then fails for `reason`.
  void NoSingleArchive(std::string reason) { m_noArchive = std::move(reason); }

  // Before any Extract, when files are extracted ahead on helper threads: they are completed in
  // `group`, to be made durable by its flushes; without, each is synced on its own when it is put
  // in place.
  void FlushInGroup(CDurableGroup* group) { m_group = group; }

  // Any thread: item `itemText` up to putting its file in place (extracted, not yet synced). With
  // `checkExisting` and overwrite off, a target that exists is left alone (existedAhead).
  RestoreExtraction Extract(const std::string& itemText, bool checkExisting);
  // As Extract with `checkExisting`, up to finding the item's entry in its archive (`index`, or
  // `reason` when it has none): nothing is extracted or written. For a plan.
  RestoreExtraction Locate(const std::string& itemText);

  // Run's thread: makes the folder of a folder entry; raises CZipException when it cannot.
  void MakeFolder(const ZipExtraction& extraction) const;

 private:
  // An archive object open on the single archive, for one thread at a time.
  class CLease;
  std::unique_ptr<CZipArchive> TakeArchive();
  void GiveBack(std::unique_ptr<CZipArchive> archive);
  void OpenArchive(CZipArchive& archive, const std::string& path, CZipArchive::OpenMode mode) const;
  int64_t LocateEntry(CZipArchive& archive, const RestoreTarget& target, std::string& reason) const;
  void ExtractEntry(CZipArchive& archive, RestoreExtraction& out, bool extract);
  void ExtractShared(RestoreExtraction& out);
  static void Raised(RestoreExtraction& out, const CZipException& e, bool encrypted);
  RestoreExtraction Take(const std::string& itemText, bool checkExisting, bool extract);

  const RestoreSource m_source;
  CZipFileIo& m_io;
  FileSystem& m_fs;
  CDurableGroup* m_group = nullptr;
  std::string m_singleArchive;  // mode 1: its path; empty when there is none
  std::string m_noArchive;      // mode 1: why there is none
  std::mutex m_mutex;  // guards the three below
  std::condition_variable m_returned;
  std::vector<std::unique_ptr<CZipArchive>> m_idle;
  unsigned m_archives = 0;     // objects open on the single archive, idle or in use
  unsigned m_maxArchives = 1;
};
