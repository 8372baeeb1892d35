#include "engine/backup/backup_job.h"

#include <algorithm>
#include <memory>

#include "engine/backup/backup_copy_mode.h"
#include "engine/backup/backup_retention.h"
#include "engine/backupset/backup_index.h"
#include "engine/backup/backup_single_zip.h"
#include "engine/backup/backup_zip_per_file.h"
#include "engine/run/destination_identity.h"
#include "engine/run/job_log.h"
#include "engine/run/log_lines.h"
#include "platform/fs/file_system.h"
#include "platform/fs/file_utilities.h"
#include "platform/threads/parallel_for.h"

namespace {

// True when the file at `path` still holds what was saved of it: the state it had when it was
// read (same time, size and inode).
bool Unchanged(FileSystem& fs, const std::string& path, const std::optional<FileStamp>& saved) {
  FileAttributes now;
  int err = 0;
  return saved && fs.ReadAttributesWithoutArchive(path, now, err) && StampOf(now) == *saved;
}

// A folder as the system finds it, whatever path leads there.
struct FolderId {
  uint64_t dev = 0;
  uint64_t inode = 0;
  bool operator==(const FolderId&) const = default;
};

// The folder `folder` ("" for "/") and every folder above it up to the top of the file system,
// nearest first, as the system resolves the path: links followed, and each ".." taken from where
// they lead. False when one of them cannot be read.
bool FolderAndAncestors(FileSystem& fs, const std::string& folder, std::vector<FolderId>& out) {
  std::string path = folder.empty() ? std::string("/") : folder;
  for (;;) {
    FileAttributes attributes;
    int err = 0;
    if (!fs.ReadAttributesWithoutArchive(path, attributes, err) || !attributes.isFolder) return false;
    const FolderId id{attributes.dev, attributes.inode};
    if (!out.empty() && out.back() == id) return true;  // "/.." is "/"
    out.push_back(id);
    path += "/..";
  }
}

bool Holds(const std::vector<FolderId>& chain, const FolderId& id) {
  return std::find(chain.begin(), chain.end(), id) != chain.end();
}

// The folder that holds the target of the link `path` (followed to its end), or "" when it
// cannot be resolved.
std::string TargetFolderOfLink(FileSystem& fs, const std::string& path) {
  std::string resolved;
  int err = 0;
  if (!fs.ResolvePath(path, resolved, err)) return std::string();
  return FolderOf(resolved);  // an absolute path
}

// True when the file layer lists nothing in `folder`.
bool FolderIsEmpty(FileSystem& fs, const std::string& folder) {
  bool empty = true;
  int err = 0;
  const bool listed = fs.ListFolderWithoutArchive(
      folder, "", [&empty](const FolderEntry&) { return empty = false; }, err);
  return listed && empty;
}

// "/" for the top of the file system, else the folder without its trailing "/".
std::string FolderWithoutSlash(std::string_view folder) {
  std::string trimmed = RemoveTrailingSlash(folder);
  return trimmed.empty() && !folder.empty() ? std::string("/") : trimmed;
}

}  // namespace

void RunBackupJob(CRunContext& run) {
  CZipFileIo io(run.Services().Files());
  CBackupJob(run, io).Run();
}

CBackupJob::CBackupJob(CRunContext& run, CZipFileIo& sourceIo, unsigned compressThreads)
    : m_run(run),
      m_sourceIo(sourceIo),
      m_compressThreads(compressThreads),
      m_settings(run.Settings()),
      m_layout(run.Services().Files()),
      m_index(run.Services().Files()) {}

bool CBackupJob::IsCompressed() const {
  return m_settings.nMode == BACKUP_MODE_SINGLE_ZIP || m_settings.nMode == BACKUP_MODE_ZIP_PER_FILE;
}

bool CBackupJob::ClearsArchiveAttribute() const {
  return (m_settings.dwOptions & JOBOPT_KEEP_ARCHIVE_BIT) == 0 && m_settings.nBackupType != BACKUP_DIFFERENTIAL;
}

// What becomes of a source once its copy is on the disk for good depends on its state when read.
bool CBackupJob::SourcesNeedStates() const {
  return (m_settings.dwOptions & JOBOPT_DELETE_SOURCE) != 0 || ClearsArchiveAttribute();
}

// Archives are the only thing a password protects; copies have none to miss.
bool CBackupJob::PasswordMissing() const {
  return IsCompressed() && (m_settings.dwOptions & JOBOPT_PASSWORD) != 0 && FieldText(m_settings.szPassword).empty();
}

void CBackupJob::Run() {
  DateTimeStamp start = DateTimeStamp::FromParts(m_run.Services().Now());
  m_run.LogAndShow(BackupLogHeader(FieldText(m_settings.szName), start));
  m_run.RunJobProgram(false, start);

  if (PasswordMissing()) m_run.Failed(NoPasswordLine(), Failure::Posted);
  else if (!ReadZipEncryption(m_run.Extras(), m_encryption))
    m_run.Failed(ZipEncryptionSettingLine(m_run.Extras().GetString(JOB_EXTRA_ZIP_ENCRYPTION)), Failure::Posted);
  else if (CheckDestinationDisk(m_run)) SelectAndSave();

  // The last steps of the work, once the backup and its index are final: the disk it went to is
  // remembered, and the job's older backups beyond those it keeps are deleted.
  RememberDestinationDisk(m_run);
  ApplyRetention(m_run, BackupCompleted(), m_currentBackup);

  m_run.RunJobProgram(true, start);
  DateTimeStamp finish;
  m_run.FinishRun(finish);
  // After the closing block nothing more is reported: an index that cannot be deleted stays
  // beside the backup, where it does no harm.
  if ((m_settings.dwOptions & JOBOPT_NO_TOC) != 0 && !m_committedIndex.empty()) DeleteFileForced(m_committedIndex, m_run.Services().Files());
}

// Every selected file saved, the archive closed and the index in place, without a stop.
bool CBackupJob::BackupCompleted() {
  const RunOutcome& outcome = m_run.Outcome();
  return !m_currentBackup.empty() && outcome.Value() == OUTCOME_CLEAN && outcome.ErrorCount() == 0 &&
         outcome.ProcessedCount() > 0 && !m_run.IsStopRequested();
}

void CBackupJob::SelectAndSave() {
  SelectionSettings selectionSettings;
  selectionSettings.nBackupType = m_settings.nBackupType;
  selectionSettings.dwOptions = m_settings.dwOptions;
  m_selection = SelectSourceFiles(m_run.Items(), selectionSettings, m_layout, m_run, m_run.Services().Files());
  if (m_selection.files.empty() || m_selection.bStopped) return;

  // This one moment names the backup and dates its index.
  const LocalDateTime backupTime = m_run.Services().Now();
  PrepareDestination(FolderWithoutSlash(FieldText(m_settings.szFirstFolder)));
  const std::string baseName = BackupBaseName(FieldText(m_settings.szFirstFolder), FieldText(m_settings.szFileName),
                                              m_settings.nTimeStampFormat, backupTime);
  // An error so far means that nothing is saved: the previous backup is then left whole.
  const bool willCopy = !m_run.Outcome().HasFailed();
  PrepareBackupFolder(baseName, willCopy);
  if (!willCopy) {
    m_run.PostStatus(STATUS_FAILED);
    return;
  }
  // Folders the selection could not read make the run fail, though the files it found are saved.
  if (m_selection.nFoldersPassedOver > 0) m_run.Outcome().FailRun();
  if (IsCompressed()) BeginIndex(baseName, DateTimeStamp::FromParts(backupTime));
  const std::string backupPath = m_settings.nMode == BACKUP_MODE_SINGLE_ZIP ? SingleArchivePath(baseName) : baseName;
  if (m_run.PlanOnly()) {
    m_currentBackup = backupPath;
    PlanLoop(baseName);
    return;
  }
  std::unique_ptr<CBackupWriter> writer = MakeWriter(baseName);
  m_currentBackup = backupPath;
  if (VerificationEnabled(m_run.Extras())) {
    const bool password = (m_settings.dwOptions & JOBOPT_PASSWORD) != 0;
    m_verifier = std::make_unique<CBackupVerifier>(m_run, m_run.Services().Files(), m_selection.files,
                                                   m_settings.nMode, baseName,
                                                   password ? std::string(FieldText(m_settings.szPassword)) : "");
  }
  CopyLoop(*writer);
}

// A plan: every selected file with the place the destination layout gives it, and what happens to
// the sources afterwards; nothing is created, written or marked.
void CBackupJob::PlanLoop(const std::string& baseName) {
  const size_t n = m_selection.files.size();
  uint64_t bytesTotal = 0, bytesDone = 0;
  for (const FileAttributes& attributes : m_selection.attributes) bytesTotal += attributes.size;
  for (size_t i = 0; i < n; ++i) {
    const std::string& source = m_selection.files[i];
    FileDestination destination;
    int err = 0;
    if (m_layout.DestinationFor(m_settings.nMode, baseName, source, destination, err, false)) {
      const std::string where = m_settings.nMode == BACKUP_MODE_COPY ? destination.strTarget
                                 : m_settings.nMode == BACKUP_MODE_SINGLE_ZIP
                                     ? destination.strEntryName
                                     : destination.strTarget + " : " + destination.strEntryName;
      m_run.ReportPlan(PlanTakeLine(source, where));
      m_run.Outcome().Processed();
    } else {
      m_run.Failed(CannotCopyLine(source, destination.strRelative, FailureReason(SystemErrorText(err))),
                   Failure::Noted);
    }
    bytesDone += m_selection.attributes[i].size;
    m_run.PostProgress(i, n, {.nBytesDone = bytesDone, .nBytesTotal = bytesTotal});
    if (m_run.IsStopRequested()) break;
  }
  if ((m_settings.dwOptions & JOBOPT_DELETE_SOURCE) != 0) m_run.ReportPlan(PlanDeleteSourcesLine());
  else if (ClearsArchiveAttribute()) m_run.ReportPlan(PlanClearArchiveLine());
  m_run.PostStatus(m_run.Outcome().HasFailed() ? STATUS_FAILED : STATUS_SUCCESS);
}

bool CBackupJob::PrepareDestination(const std::string& destination) {
  FileSystem& fs = m_run.Services().Files();
  if (m_run.PlanOnly() && !destination.empty() && destination.front() == '/' && !IsFolder(destination, fs)) {
    m_run.ReportPlan(PlanCreateFolderLine(destination));
    return true;
  }
  if (!destination.empty() && destination.front() == '/' &&
      (IsFolder(destination, fs) || CreateFolderPath(destination, fs)))
    return true;
  m_run.Failed(CannotAccessFolderLine(destination), Failure::Posted);
  return false;
}

void CBackupJob::PrepareBackupFolder(const std::string& baseName, bool willCopy) {
  const bool plan = m_run.PlanOnly();
  if (m_settings.nMode == BACKUP_MODE_SINGLE_ZIP) {
    m_run.LogAndShow(BackupFileLine(SingleArchivePath(baseName)));
    if (plan) m_run.ReportPlan(BackupFileLine(SingleArchivePath(baseName)));
    return;
  }
  FileSystem& fs = m_run.Services().Files();
  if (IsFolder(baseName, fs)) {
    if (willCopy && (m_settings.dwOptions & JOBOPT_ERASE_DESTINATION) != 0 && MayErase(baseName)) {
      if (plan) m_run.ReportPlan(PlanEmptyFolderLine(baseName));
      else Erase(baseName);
    }
  } else if (plan) {
    m_run.ReportPlan(PlanCreateFolderLine(FolderWithoutSlash(baseName)));
  } else {
    CreateFolderPath(FolderWithoutSlash(baseName), fs);  // a failure shows in every copy that follows
  }
  m_run.LogAndShow(BackupFolderLine(baseName));
  if (plan) m_run.ReportPlan(BackupFolderLine(baseName));
}

// The backup folder is emptied only when it and the sources lie apart, wherever their paths lead
// (other spellings, links, bind mounts): a backup folder that is, or holds, an included folder or
// the target of an included link would delete the very files about to be saved, and one inside an
// included folder would delete files of the source tree.
bool CBackupJob::MayErase(const std::string& baseName) const {
  FileSystem& fs = m_run.Services().Files();
  std::optional<EraseRefusal> refusal;
  std::vector<FolderId> backupChain;
  if (!FolderAndAncestors(fs, RemoveTrailingSlash(baseName), backupChain)) refusal = EraseRefusal::NotCompared;
  std::vector<FolderId> rootChain;
  for (size_t r = 0; r < m_layout.Roots().size() && !refusal; ++r) {
    rootChain.clear();
    if (!FolderAndAncestors(fs, m_layout.Roots()[r].folder, rootChain)) refusal = EraseRefusal::NotCompared;
    else if (Holds(rootChain, backupChain.front())) refusal = EraseRefusal::HoldsSources;
    else if (Holds(backupChain, rootChain.front())) refusal = EraseRefusal::InsideSources;
  }
  // Links are read through: their targets may lie anywhere. One that leads nowhere (any more)
  // has no target to lose.
  for (size_t i = 0; i < m_selection.files.size() && !refusal; ++i) {
    if (!m_selection.attributes[i].isLink) continue;
    rootChain.clear();
    const std::string folder = TargetFolderOfLink(fs, m_selection.files[i]);
    if (!folder.empty() && FolderAndAncestors(fs, folder, rootChain) && Holds(rootChain, backupChain.front()))
      refusal = EraseRefusal::HoldsSources;
  }
  if (!refusal) return true;
  m_run.Failed(EraseRefusedLine(*refusal, baseName), Failure::Noted);
  return false;
}

// Everything in the backup folder is deleted; what cannot be is passed over by EmptyFolder, and
// what is left of it afterwards is reported: those files of an earlier backup now lie beside
// this one's. The backup goes on.
void CBackupJob::Erase(const std::string& baseName) {
  FileSystem& fs = m_run.Services().Files();
  if (EmptyFolder(baseName, fs) && FolderIsEmpty(fs, baseName)) return;
  m_run.Failed(EraseFailedLine(baseName), Failure::Noted);
}

void CBackupJob::BeginIndex(const std::string& baseName, const DateTimeStamp& backupTime) {
  const std::string indexPath = BackupIndexPath(baseName, m_settings.nMode, FieldText(m_settings.szName));
  if (m_run.PlanOnly()) {
    if ((m_settings.dwOptions & JOBOPT_NO_TOC) == 0) m_run.ReportPlan(PlanIndexLine(indexPath));
    return;
  }
  int err = 0;
  m_indexStarted = m_index.Begin(
      indexPath, FormatIndexHeader(m_settings.nJobId, m_settings.nMode, backupTime, m_settings.dwOptions), err);
  if (!m_indexStarted) m_run.Failed(IndexFailedLine(indexPath, FailureReason(SystemErrorText(err))), Failure::Noted);
}

std::unique_ptr<CBackupWriter> CBackupJob::MakeWriter(const std::string& baseName) {
  BackupWriterSettings settings;
  settings.strBaseName = baseName;
  settings.nLevel = CompressionLevelFor(m_settings.nCompressionLevel);
  if ((m_settings.dwOptions & JOBOPT_PASSWORD) != 0) settings.strPassword = std::string(FieldText(m_settings.szPassword));
  settings.nEncryption = m_encryption == JobZipEncryption::Aes256 ? ZIP_ENCRYPTION_AES256 : ZIP_ENCRYPTION_TRADITIONAL;
  settings.bSyncEachCopy = (m_settings.dwOptions & JOBOPT_DELETE_SOURCE) != 0;
  settings.pSourceFiles = &m_selection.files;
  settings.pSourceAttributes = &m_selection.attributes;
  settings.nCompressThreads = m_compressThreads;
  FileSystem& fs = m_run.Services().Files();
  switch (m_settings.nMode) {
    case BACKUP_MODE_SINGLE_ZIP: return std::make_unique<CSingleZipWriter>(m_layout, settings, m_sourceIo, fs);
    case BACKUP_MODE_ZIP_PER_FILE: return std::make_unique<CZipPerFileWriter>(m_layout, settings, m_sourceIo, fs);
    default:
      return std::make_unique<CCopyModeWriter>(m_layout, settings, fs, [this] { return m_run.IsStopRequested(); });
  }
}

void CBackupJob::CopyLoop(CBackupWriter& writer) {
  const size_t n = m_selection.files.size();
  uint64_t bytesTotal = 0, bytesDone = 0;
  for (const FileAttributes& attributes : m_selection.attributes) bytesTotal += attributes.size;
  try {
    for (size_t i = 0; i < n; ++i) {
      SaveOne(writer, i);
      bytesDone += m_selection.attributes[i].size;
      m_run.PostProgress(i, n, {.nBytesDone = bytesDone, .nBytesTotal = bytesTotal});
      if (m_run.IsStopRequested() && !writer.HoldsSavedFiles()) break;
    }
    // A stopped run closes its archive too: it holds the files saved so far.
    writer.Finish();
  } catch (...) {
    // The archive cannot be written (a full disk): the backup ends here, and Run still closes the
    // run. Files saved for good before the failure are in the backup, their sources marked or
    // moved: the index must name them (unless the job keeps none). What the writer did not finish
    // is abandoned: the previous backup and index stay, and no source of it is deleted or marked.
    if (writer.SavesDurably() && (m_settings.dwOptions & JOBOPT_NO_TOC) == 0) CommitIndex();
    m_run.ReportThrown();
    ReportLostFiles();
    return;
  }
  // What was saved is checked once it is on the disk and the index names it, before its sources
  // are deleted or marked (backup_verify.h).
  if (m_verifier) {
    CommitIndex();
    m_verifier->CheckAdded();
    m_verifier->ReportSound();
  }
  m_run.PostStatus(m_run.Outcome().HasFailed() ? STATUS_FAILED : STATUS_SUCCESS);
  CommitIndex();
  if (!writer.SavesDurably()) AfterDurableAtEnd();
}

// The files logged as compressed into a single archive that was never completed are in no
// archive: each gets its failure line and counts as an error instead of a saved file. (The copies
// of No Compression are in place already, and each archive of Multiple File Compression is whole.)
void CBackupJob::ReportLostFiles() {
  if (m_settings.nMode == BACKUP_MODE_SINGLE_ZIP) {
    for (size_t i : m_awaitingDurable) {
      const std::string& source = m_selection.files[i];
      FileDestination destination;
      int err = 0;
      m_layout.DestinationFor(BACKUP_MODE_SINGLE_ZIP, {}, source, destination, err);  // it mapped before
      m_run.LogAndShow(CannotCopyLine(source, destination.strRelative, kArchiveNotCompleted));
      m_run.Outcome().ProcessedFailedAfterAll();
    }
  }
  m_awaitingDurable.clear();
  m_awaitingStates.clear();
}

void CBackupJob::SaveOne(CBackupWriter& writer, size_t i) {
  const std::string& source = m_selection.files[i];
  const SavedFile saved = writer.SaveFile(source);
  if (!saved.ok) {
    m_run.Failed(CannotCopyLine(source, saved.strDestination, saved.strReason), Failure::Noted);
    return;
  }
  m_run.ReportItem(SavedLine(IsCompressed(), source), true);
  if (saved.bSourceGrew) m_run.LogAndShow(SourceGrewLine(source));
  if (IsCompressed()) m_index.AppendLine(FormatIndexLine(source, saved.strLocation));
  // A file that grew was saved shorter than it was at any state known here: it is neither moved
  // nor marked as saved.
  const std::optional<FileStamp> state = saved.bSourceGrew ? std::nullopt : saved.sourceState;
  if (m_verifier) m_verifier->Add(i, saved);
  if (writer.SavesDurably()) {
    if (!m_verifier || m_verifier->CheckAdded()) AfterDurable(i, state);
  } else {
    m_awaitingDurable.push_back(i);
    if (SourcesNeedStates()) m_awaitingStates.push_back(state);
  }
}

// The file's copy is on the disk for good: its source may go, and its archive attribute too, but
// only as far as the backup holds the file as it is now. `saved` is the source's state when it was
// read. A file that changed since keeps its archive attribute (the next run takes it again) and,
// when sources are deleted, it is kept and named in the log.
void CBackupJob::AfterDurable(size_t i, const std::optional<FileStamp>& saved) {
  const std::string& source = m_selection.files[i];
  int err = 0;
  if ((m_settings.dwOptions & JOBOPT_DELETE_SOURCE) != 0) {
    FileSystem& fs = m_run.Services().Files();
    if (!Unchanged(fs, source, saved)) m_run.LogAndShow(SourceChangedLine(source));
    else if (!DeleteFileForced(source, err, fs))
      m_run.Failed(SourceNotDeletedLine(source, FailureReason(SystemErrorText(err))), Failure::Noted);
    return;
  }
  // A file whose attribute cannot be cleared keeps it and is saved again by the next run, which
  // errs on the safe side: that is not reported.
  if (saved && ClearsArchiveAttribute() && m_selection.attributes[i].archive)
    m_run.Services().Files().ClearArchiveFor(source, *saved, err);
}

// After the last file, when the copies or the single archive are on the disk for good.
void CBackupJob::AfterDurableAtEnd() {
  // A file whose copy or entry failed verification is neither deleted nor marked as saved.
  const auto sound = [this](size_t i) { return !m_verifier || m_verifier->Sound(i); };
  const bool states = SourcesNeedStates();
  if ((m_settings.dwOptions & JOBOPT_DELETE_SOURCE) != 0 || !ClearsArchiveAttribute()) {
    for (size_t k = 0; k < m_awaitingDurable.size(); ++k) {
      const size_t i = m_awaitingDurable[k];
      if (sound(i)) AfterDurable(i, states ? m_awaitingStates[k] : std::nullopt);
    }
  } else {
    // Clearing archive attributes logs and reports nothing, and each file is its own: on a large
    // tree the look and the write per file are shared among the helper threads.
    FileSystem& fs = m_run.Services().Files();
    ParallelFor(m_awaitingDurable.size(), 256, [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) {
        const size_t i = m_awaitingDurable[k];
        const std::optional<FileStamp>& saved = m_awaitingStates[k];
        int err = 0;
        if (saved && sound(i) && m_selection.attributes[i].archive)
          fs.ClearArchiveFor(m_selection.files[i], *saved, err);
      }
    });
  }
  m_awaitingDurable.clear();
  m_awaitingStates.clear();
}

void CBackupJob::CommitIndex() {
  if (!m_indexStarted) return;
  m_indexStarted = false;
  int err = 0;
  if (m_index.Commit(err)) {
    m_committedIndex = m_index.Path();
    return;
  }
  m_run.Failed(IndexFailedLine(m_index.Path(), FailureReason(SystemErrorText(err))), Failure::Noted);
}
