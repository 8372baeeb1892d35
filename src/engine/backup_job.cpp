#include "engine/backup_job.h"

#include "engine/backup_copy_mode.h"
#include "engine/backup_index.h"
#include "engine/backup_single_zip.h"
#include "engine/backup_zip_per_file.h"
#include "engine/job_log.h"
#include "platform/file_system.h"
#include "platform/file_utilities.h"

namespace {


// The selection reports to the run it belongs to.
class CRunSelectionHost : public SelectionHost {
 public:
  explicit CRunSelectionHost(CJobRun& run) : m_run(run) {}
  void LogAlways(std::string_view text) override { m_run.AppendLog(text); }
  void ShowLogText(std::string_view text) override { m_run.ShowLogText(std::string(text)); }
  void CountError() override { m_run.CountFailedItem(); }
  int GetOutcome() const override { return m_run.Outcome(); }
  void SetOutcome(int outcome) override { m_run.SetOutcome(outcome); }
  void PostStatus(intptr_t value) override { m_run.PostStatus(value); }
  bool IsStopRequested() override { return m_run.IsStopRequested(); }

 private:
  CJobRun& m_run;
};

// True when the file at `path` is still the one the selection saw (same time, size and inode).
bool Unchanged(const std::string& path, const FileAttributes& seen) {
  FileAttributes now;
  int err = 0;
  return CurrentFileSystem().ReadAttributesWithoutArchive(path, now, err) && now.mtimeNs == seen.mtimeNs &&
         now.size == seen.size && now.inode == seen.inode;
}

// "/" for the top of the file system, else the folder without its trailing "/".
std::string FolderWithoutSlash(std::string_view folder) {
  std::string trimmed = RemoveTrailingSlash(folder);
  return trimmed.empty() && !folder.empty() ? std::string("/") : trimmed;
}

}  // namespace

void CJobRun::RunBackup() { CBackupJob(*this).Run(); }

CBackupJob::CBackupJob(CJobRun& run, CZipFileIo& sourceIo, unsigned compressThreads)
    : m_run(run), m_sourceIo(sourceIo), m_compressThreads(compressThreads), m_settings(run.Settings()) {}

bool CBackupJob::IsCompressed() const {
  return m_settings.nMode == BACKUP_MODE_SINGLE_ZIP || m_settings.nMode == BACKUP_MODE_ZIP_PER_FILE;
}

bool CBackupJob::ClearsArchiveAttribute() const {
  return (m_settings.dwOptions & JOBOPT_KEEP_ARCHIVE_BIT) == 0 && m_settings.nBackupType != BACKUP_DIFFERENTIAL;
}

// Archives are the only thing a password protects; copies have none to miss.
bool CBackupJob::PasswordMissing() const {
  return IsCompressed() && (m_settings.dwOptions & JOBOPT_PASSWORD) != 0 && FieldText(m_settings.szPassword).empty();
}

void CBackupJob::Run() {
  DateTimeStamp start = DateTimeStamp::FromParts(LocalNow());
  m_run.LogAndShow(LogHeader(FieldText(m_settings.szName), "Backup Job Start :", start));
  m_run.RunJobProgram(false, start, m_run.LogPath());

  if (PasswordMissing()) {
    m_run.LogAndShow(NoPasswordLine());
    m_run.CountError();
    m_run.PostStatus(STATUS_FAILED);
  } else {
    SelectAndSave();
  }

  m_run.RunJobProgram(true, start, m_run.LogPath());
  DateTimeStamp finish;
  m_run.FinishRun(finish, m_run.LogPath());
  if ((m_settings.dwOptions & JOBOPT_NO_TOC) != 0 && !m_committedIndex.empty()) DeleteFileForced(m_committedIndex);
}

void CBackupJob::SelectAndSave() {
  CRunSelectionHost host(m_run);
  SelectionSettings selectionSettings;
  selectionSettings.nBackupType = m_settings.nBackupType;
  selectionSettings.dwOptions = m_settings.dwOptions;
  m_selection = SelectSourceFiles(m_run.Items(), selectionSettings, m_layout, host);
  if (m_selection.files.empty() || m_selection.bStopped) return;

  // This one moment names the backup and dates its index.
  const LocalDateTime backupTime = LocalNow();
  PrepareDestination(FolderWithoutSlash(FieldText(m_settings.szFirstFolder)));
  const std::string baseName = BackupBaseName(FieldText(m_settings.szFirstFolder), FieldText(m_settings.szFileName),
                                              m_settings.nTimeStampFormat, backupTime);
  // An error so far means that nothing is saved: the previous backup is then left whole.
  const bool willCopy = m_run.Outcome() != OUTCOME_ERRORS;
  PrepareBackupFolder(baseName, willCopy);
  if (!willCopy) {
    m_run.PostStatus(STATUS_FAILED);
    return;
  }
  if (IsCompressed()) BeginIndex(baseName, DateTimeStamp::FromParts(backupTime));
  std::unique_ptr<CBackupWriter> writer = MakeWriter(baseName);
  CopyLoop(*writer);
}

bool CBackupJob::PrepareDestination(const std::string& destination) {
  if (!destination.empty() && destination.front() == '/' && (IsFolder(destination) || CreateFolderPath(destination)))
    return true;
  m_run.LogAndShow("** Error: Cannot access folder : " + destination + "\n");
  m_run.CountError();
  m_run.PostStatus(STATUS_FAILED);
  return false;
}

void CBackupJob::PrepareBackupFolder(const std::string& baseName, bool willCopy) {
  if (m_settings.nMode == BACKUP_MODE_SINGLE_ZIP) {
    m_run.LogAndShow("Backup File : " + SingleArchivePath(baseName) + "\n");
    return;
  }
  if (IsFolder(baseName)) {
    if (willCopy && (m_settings.dwOptions & JOBOPT_ERASE_DESTINATION) != 0 && MayErase(baseName)) {
      EmptyFolder(baseName);
    }
  } else {
    CreateFolderPath(FolderWithoutSlash(baseName));  // a failure shows in every copy that follows
  }
  m_run.LogAndShow("Backup Folder : " + baseName + "\n");
}

// A backup folder that holds an included folder (a destination chosen above the sources) is
// never emptied: that would delete the very files about to be saved.
bool CBackupJob::MayErase(const std::string& baseName) const {
  const std::string folder = RemoveTrailingSlash(baseName);  // "" for the top of the file system
  for (const SourceRoot& root : m_layout.Roots()) {
    const bool inside = folder.empty() || root.folder == folder ||
                        (root.folder.size() > folder.size() && root.folder.compare(0, folder.size(), folder) == 0 &&
                         root.folder[folder.size()] == '/');
    if (inside) {
      m_run.LogAndShow("** Error : The backup folder holds files that are backed up, it was not erased : " + baseName +
                       "\n");
      m_run.CountError();
      return false;
    }
  }
  return true;
}

void CBackupJob::BeginIndex(const std::string& baseName, const DateTimeStamp& backupTime) {
  const std::string indexPath = BackupIndexPath(baseName, m_settings.nMode, FieldText(m_settings.szName));
  int err = 0;
  m_indexStarted = m_index.Begin(
      indexPath, FormatIndexHeader(m_settings.nJobId, m_settings.nMode, backupTime, m_settings.dwOptions), err);
  if (!m_indexStarted) {
    m_run.LogAndShow("** Error : Cannot write the index file " + indexPath + " : " + FailureReason(SystemErrorText(err)) +
                     "\n");
    m_run.CountError();
  }
}

std::unique_ptr<CBackupWriter> CBackupJob::MakeWriter(const std::string& baseName) {
  BackupWriterSettings settings;
  settings.strBaseName = baseName;
  settings.nLevel = CompressionLevelFor(m_settings.nCompressionLevel);
  if ((m_settings.dwOptions & JOBOPT_PASSWORD) != 0) settings.strPassword = std::string(FieldText(m_settings.szPassword));
  settings.bSyncEachCopy = (m_settings.dwOptions & JOBOPT_DELETE_SOURCE) != 0;
  settings.pSourceFiles = &m_selection.files;
  settings.pSourceAttributes = &m_selection.attributes;
  settings.nCompressThreads = m_compressThreads;
  switch (m_settings.nMode) {
    case BACKUP_MODE_SINGLE_ZIP: return std::make_unique<CSingleZipWriter>(m_layout, settings, m_sourceIo);
    case BACKUP_MODE_ZIP_PER_FILE: return std::make_unique<CZipPerFileWriter>(m_layout, settings, m_sourceIo);
    default: return std::make_unique<CCopyModeWriter>(m_layout, settings);
  }
}

void CBackupJob::CopyLoop(CBackupWriter& writer) {
  const size_t n = m_selection.files.size();
  for (size_t i = 0; i < n; ++i) {
    SaveOne(writer, i);
    m_run.PostStatus(CJobRun::Progress(i, n));
    if (m_run.IsStopRequested()) break;
  }
  // A stopped run closes its archive too: it holds the files saved so far.
  writer.Finish();
  m_run.PostStatus(m_run.Outcome() == OUTCOME_ERRORS ? STATUS_FAILED : STATUS_SUCCESS);
  CommitIndex();
  if (!writer.SavesDurably()) AfterDurableAtEnd();
}

void CBackupJob::SaveOne(CBackupWriter& writer, size_t i) {
  const std::string& source = m_selection.files[i];
  const SavedFile saved = writer.SaveFile(source);
  if (!saved.ok) {
    m_run.LogAndShow("** Cannot copy " + source + " ==> " + saved.strDestination + " \t **Reason:" + saved.strReason +
                     "\n");
    m_run.CountError();
    return;
  }
  const std::string line = writer.DetailLabel() + source + "\n";
  m_run.AppendDetail(line);
  m_run.ShowLogText(line);
  if (saved.bSourceGrew) m_run.LogAndShow(SourceGrewLine(source));
  m_run.CountProcessed();
  if (IsCompressed()) m_index.AppendLine(FormatIndexLine(source, saved.strLocation));
  if (writer.SavesDurably()) AfterDurable(i);
  else m_awaitingDurable.push_back(i);
}

// The file's copy is on the disk for good: its source may go, and its archive attribute too.
void CBackupJob::AfterDurable(size_t i) {
  const std::string& source = m_selection.files[i];
  if ((m_settings.dwOptions & JOBOPT_DELETE_SOURCE) != 0) {
    DeleteFileForced(source);
    return;
  }
  int err = 0;
  if (ClearsArchiveAttribute() && m_selection.attributes[i].archive) CurrentFileSystem().ClearArchive(source, err);
}

// After the single archive was closed. A file that changed after the selection saw it may not be
// in the archive as it is now: it keeps its archive attribute (the next run takes it again) and,
// when sources are deleted, it is kept and named in the log.
void CBackupJob::AfterDurableAtEnd() {
  const bool deletes = (m_settings.dwOptions & JOBOPT_DELETE_SOURCE) != 0;
  for (size_t i : m_awaitingDurable) {
    if (!deletes && !(ClearsArchiveAttribute() && m_selection.attributes[i].archive)) continue;
    const std::string& source = m_selection.files[i];
    if (!Unchanged(source, m_selection.attributes[i])) {
      if (deletes) m_run.LogAndShow("** Source kept, it changed during the backup : " + source + "\n");
      continue;
    }
    AfterDurable(i);
  }
  m_awaitingDurable.clear();
}

void CBackupJob::CommitIndex() {
  if (!m_indexStarted) return;
  m_indexStarted = false;
  int err = 0;
  if (m_index.Commit(err)) {
    m_committedIndex = m_index.Path();
    return;
  }
  m_run.LogAndShow("** Error : Cannot write the index file " + m_index.Path() + " : " +
                   FailureReason(SystemErrorText(err)) + "\n");
  m_run.CountError();
}
