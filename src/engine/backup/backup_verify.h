// Verified backups: once a backup's archives or copies are on the disk for good, each is read back
// from the disk (its pages dropped from the system's cache first, so that the disk itself answers)
// and checked against what was written.
//
// The setting, in the job's extras (store/job_extras.h):
//   verify.enabled   true: every archive entry is read back, decrypted with the job's password,
//                    decompressed and checked against its CRC; every copy is compared with its
//                    source by size and SHA-256. false, or missing: nothing is read back (the
//                    backup as it always was). New jobs get true (ApplyNewJobDefaults).
//
// Where the check comes in a backup. After a file's archive or copy is in place and flushed (a
// check before the flush would read the cache, not the disk), and after the index is final: the
// index then names what the archives hold at every moment, also when a run is killed while it
// checks. Before anything is done to the sources: a file whose entry or copy fails keeps its
// archive attribute and, in a move backup, its source, and counts as failed after all; its line
// names the archive and the entry, or the copy. An index line of a file that failed stays: the
// entry is in the archive, and a later check (ostrana-cli verify) finds the same damage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/backup/backup_writer.h"
#include "engine/run/run_reporter.h"
#include "platform/fs/file_attributes.h"
#include "platform/fs/file_system.h"
#include "store/job_extras.h"

inline constexpr char VERIFY_ENABLED_KEY[] = "verify.enabled";

// The job's verify.enabled; false when it is missing or not a boolean.
bool VerificationEnabled(const JobExtras& extras);

// Reads the archive `archive` back from the disk through `fs` (with `password`; empty for none) and
// checks the entries named `entryNames`. Gives one text per name: empty when the entry is sound,
// else why not (missing from the archive, damaged, a CRC that does not match, a wrong or missing
// password). When the archive cannot be opened at all, every entry gets that reason. `stop`, when
// given, is asked before each entry: once it is true, the rest are left unchecked and `checked`
// (when given) tells how many were.
std::vector<std::string> CheckArchiveEntries(FileSystem& fs, const std::string& archive, const std::string& password,
                                             const std::vector<std::string>& entryNames,
                                             const std::function<bool()>& stop = nullptr, size_t* checked = nullptr);

// Compares the copy `copy`, read back from the disk through `fs`, with its source: size and SHA-256
// of their contents. `sourceState` is the source's state when it was copied. A source no longer in
// that state (or of no known state) cannot stand for what was copied: the copy is then only read
// through to its end. False with `reason` when the copy cannot be read or differs.
bool CheckCopy(FileSystem& fs, const std::string& source, const std::string& copy,
               const std::optional<FileStamp>& sourceState, std::string& reason);

// A backup checked against its index file: every file the index lists is in its archive, with a
// sound CRC, readable with the password.
struct IndexCheck {
  size_t nFiles = 0;     // file lines of the index
  size_t nArchives = 0;  // archives they lie in
  // One text per problem: "<archive> : <entry> : <reason>", or "<index> line <n> : <reason>" for
  // a line that cannot be read.
  std::vector<std::string> problems;
};
// Checks the backup of the index `indexPath` (its header says how it was made) through `fs`, with
// `password` for a protected backup. False with `error` when the index itself cannot be read.
bool CheckBackupIndex(FileSystem& fs, const std::string& indexPath, const std::string& password, IndexCheck& out,
                      std::string& error);
// The newest index (by modification time) of job `nJobId` in `folder`: the ".oix" file there whose
// header names the job. Empty when there is none.
std::string NewestBackupIndex(FileSystem& fs, const std::string& folder, uint32_t nJobId);

// The checks of one backup run, in the mode of the job: the files are added as they are saved and
// checked once they are on the disk for good. Every call on the run's thread.
class CBackupVerifier {
 public:
  // `sources`: the run's selection, which must outlive the verifier. `baseName`: the backup's base
  // name (BackupBaseName). `password`: the archives' (empty: none). Lines and counters go to `run`;
  // files are read through `fs`.
  CBackupVerifier(RunReporter& run, FileSystem& fs, const std::vector<std::string>& sources, int32_t nMode,
                  std::string baseName, std::string password);

  // File `i` of the selection was saved as `saved` (saved.ok).
  void Add(size_t i, const SavedFile& saved);
  // Checks every file added since the last call; their archives or copies must be on the disk for
  // good. Each one that fails gets its line and counts as failed after all. A stop of the run ends
  // the checks between files: those left are not checked, and a line says how many. True when all
  // were checked and sound.
  bool CheckAdded();
  // True when file `i` was checked and found sound: only then may its source be deleted or marked.
  bool Sound(size_t i) const { return m_failed.count(i) == 0 && m_unchecked.count(i) == 0; }
  // The detail line of a backup whose checked files were all sound; nothing after a failure.
  void ReportSound();

 private:
  void Fail(size_t k, const std::string& target, const std::string& entry, const std::string& reason);
  // Files [k, end of the pending ones) are left unchecked by a stop.
  void LeaveUnchecked(size_t k);
  std::string PerFileArchive(size_t k) const;

  RunReporter& m_run;
  FileSystem& m_fs;
  const std::vector<std::string>& m_sources;
  int32_t m_nMode;
  std::string m_baseName;
  std::string m_password;
  // The files added and not yet checked, kept lean for a single archive of a million files: the
  // index in the selection; the entry name (single archive), the archive relative to the backup
  // folder (one archive per file) or the copy's path; the source's state when it was read.
  std::vector<size_t> m_indices;
  std::vector<std::string> m_locations;
  std::vector<std::optional<FileStamp>> m_states;  // copies only
  std::unordered_set<size_t> m_failed;
  std::unordered_set<size_t> m_unchecked;  // left by a stop
  size_t m_sound = 0;
};
