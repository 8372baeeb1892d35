// The backup job: one run of a job of type Backup, inside the run frame (its CRunContext). It selects the
// files, prepares the destination, saves every file with the writer of the job's mode (copy, one
// archive, one archive per file), writes the index, and keeps the run's counters and log.
//
// What it adds to the plain order of steps, so a backup can be trusted with the only copy:
//  - every archive, copy and index is written under a temporary name and renamed over the
//    previous one once whole, so a failed or killed run leaves the previous backup as it was;
//    the next run removes the leftovers of a killed one;
//  - a source file is deleted (JOBOPT_DELETE_SOURCE), and its archive attribute cleared, only once
//    its copy is on the disk for good (with one archive, after that archive was closed), and only
//    while the file is still as it was read: one changed since is kept, and taken again next time;
//  - the backup folder is emptied (JOBOPT_ERASE_DESTINATION) only when it and the sources lie
//    apart, however their paths are spelled;
//  - the index names every file saved for good, also when the run ends by a failure;
//  - a job whose password flag is set but whose password is missing saves nothing;
//  - with verify.enabled, every archive entry or copy is read back from the disk and checked
//    before its source is deleted or marked as saved (backup_verify.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/backupset/backup_index_writer.h"
#include "engine/backupset/backup_layout.h"
#include "engine/backup/backup_verify.h"
#include "engine/backup/backup_writer.h"
#include "engine/run/run_context.h"
#include "engine/selection/source_selection.h"
#include "platform/zip/zip_file_io.h"
#include "store/zip_encryption_setting.h"

// The logic of a backup job inside its run frame.
void RunBackupJob(CRunContext& run);

class CBackupJob {
 public:
  // `sourceIo` reads the source files of the compressed modes (the real file operations unless a
  // test breaks one on purpose); it must outlive the job, and is called from several threads when
  // files are compressed ahead. `compressThreads` is how many threads compress ahead: 0 one per
  // hardware thread, 1 none (each file is read when its turn comes).
  explicit CBackupJob(CRunContext& run, CZipFileIo& sourceIo = DefaultZipFileIo(), unsigned compressThreads = 0);
  CBackupJob(const CBackupJob&) = delete;
  CBackupJob& operator=(const CBackupJob&) = delete;

  // The whole job logic, from the start lines to the closing block. An exception of the ZIP
  // component or the file layer ends the saving at once; it is logged, and the run still closes.
  void Run();

 private:
  bool PasswordMissing() const;
  void SelectAndSave();
  bool PrepareDestination(const std::string& destination);
  void PrepareBackupFolder(const std::string& baseName, bool willCopy);
  bool MayErase(const std::string& baseName) const;
  void Erase(const std::string& baseName);
  void BeginIndex(const std::string& baseName, const DateTimeStamp& backupTime);
  std::unique_ptr<CBackupWriter> MakeWriter(const std::string& baseName);
  void CopyLoop(CBackupWriter& writer);
  void PlanLoop(const std::string& baseName);
  void SaveOne(CBackupWriter& writer, size_t i);
  void AfterDurable(size_t i, const std::optional<FileStamp>& saved);
  void AfterDurableAtEnd();
  void ReportLostFiles();
  void CommitIndex();

  bool ClearsArchiveAttribute() const;
  bool SourcesNeedStates() const;
  bool BackupCompleted();
  bool IsCompressed() const;

  CRunContext& m_run;
  CZipFileIo& m_sourceIo;
  unsigned m_compressThreads;
  const JobSettingsRecord& m_settings;
  CBackupLayout m_layout;
  SourceSelection m_selection;
  CBackupIndexWriter m_index;
  bool m_indexStarted = false;
  std::string m_committedIndex;     // the index this run put in place, for JOBOPT_NO_TOC
  std::string m_currentBackup;      // the archive or folder this run saves into
  // Files saved but not yet on the disk for good (the single archive not closed, copies not
  // flushed), by their index in the selection; and, only when the sources are deleted or marked
  // afterwards (SourcesNeedStates), their sources' states when they were read, in the same order.
  std::vector<size_t> m_awaitingDurable;
  std::vector<std::optional<FileStamp>> m_awaitingStates;
  JobZipEncryption m_encryption = JobZipEncryption::Traditional;  // the job's zip.encryption
  // The checks of what was saved, when the job verifies its backups.
  std::unique_ptr<CBackupVerifier> m_verifier;
};
