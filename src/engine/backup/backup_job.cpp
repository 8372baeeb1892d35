#include "engine/backup/backup_job.h"

#include <algorithm>
#include <memory>

#include "engine/backup/backup_copy_mode.h"
#include "engine/backupset/backup_index.h"
#include "engine/backup/backup_single_zip.h"
#include "engine/backup/backup_zip_per_file.h"
#include "engine/run/job_log.h"
#include "platform/fs/file_system.h"
#include "platform/fs/file_utilities.h"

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

// True when the file at `path` still holds what was saved of it: the state it had when it was
// read (same time, size and inode).
bool Unchanged(const std::string& path, const std::optional<FileStamp>& saved) {
  FileAttributes now;
  int err = 0;
  return saved && CurrentFileSystem().ReadAttributesWithoutArchive(path, now, err) && StampOf(now) == *saved;
}

constexpr const char* kHoldsSources =
    "** Error : The backup folder holds files that are backed up, it was not erased : ";
constexpr const char* kInsideSources =
    "** Error : The backup folder lies inside a folder that is backed up, it was not erased : ";
constexpr const char* kNotCompared =
    "** Error : The backup folder could not be compared with the sources, it was not erased : ";

// A folder as the system finds it, whatever path leads there.
struct FolderId {
  uint64_t dev = 0;
  uint64_t inode = 0;
  bool operator==(const FolderId&) const = default;
};

// The folder `folder` ("" for "/") and every folder above it up to the top of the file system,
// nearest first, as the system resolves the path: links followed, and each ".." taken from where
// they lead. False when one of them cannot be read.
bool FolderAndAncestors(const std::string& folder, std::vector<FolderId>& out) {
  FileSystem& fs = CurrentFileSystem();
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
std::string TargetFolderOfLink(const std::string& path) {
  std::string resolved;
  int err = 0;
  if (!CurrentFileSystem().ResolvePath(path, resolved, err)) return std::string();
  return FolderOf(resolved);  // an absolute path
}

// "/" for the top of the file system, else the folder without its trailing "/".
std::string FolderWithoutSlash(std::string_view folder) {
  std::string trimmed = RemoveTrailingSlash(folder);
  return trimmed.empty() && !folder.empty() ? std::string("/") : trimmed;
}

}  // namespace

void RunBackupJob(CJobRun& run) { CBackupJob(run).Run(); }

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
  // Folders the selection could not read make the run fail, though the files it found are saved.
  if (m_selection.nFoldersPassedOver > 0) m_run.SetOutcome(OUTCOME_ERRORS);
  if (IsCompressed()) BeginIndex(baseName, DateTimeStamp::FromParts(backupTime));
  std::unique_ptr<CBackupWriter> writer = MakeWriter(baseName);
  CopyLoop(*writer);
}

bool CBackupJob::PrepareDestination(const std::string& destination) {
  if (!destination.empty() && destination.front() == '/' && (IsFolder(destination) || CreateFolderPath(destination)))
    return true;
  m_run.LogAndShow("** Error: Cannot access folder : " + EscapeForLog(destination) + "\n");
  m_run.CountError();
  m_run.PostStatus(STATUS_FAILED);
  return false;
}

void CBackupJob::PrepareBackupFolder(const std::string& baseName, bool willCopy) {
  if (m_settings.nMode == BACKUP_MODE_SINGLE_ZIP) {
    m_run.LogAndShow("Backup File : " + EscapeForLog(SingleArchivePath(baseName)) + "\n");
    return;
  }
  if (IsFolder(baseName)) {
    if (willCopy && (m_settings.dwOptions & JOBOPT_ERASE_DESTINATION) != 0 && MayErase(baseName)) {
      EmptyFolder(baseName);
    }
  } else {
    CreateFolderPath(FolderWithoutSlash(baseName));  // a failure shows in every copy that follows
  }
  m_run.LogAndShow("Backup Folder : " + EscapeForLog(baseName) + "\n");
}

// The backup folder is emptied only when it and the sources lie apart, wherever their paths lead
// (other spellings, links, bind mounts): a backup folder that is, or holds, an included folder or
// the target of an included link would delete the very files about to be saved, and one inside an
// included folder would delete files of the source tree.
bool CBackupJob::MayErase(const std::string& baseName) const {
  const char* refusal = nullptr;
  std::vector<FolderId> backupChain;
  if (!FolderAndAncestors(RemoveTrailingSlash(baseName), backupChain)) refusal = kNotCompared;
  std::vector<FolderId> rootChain;
  for (size_t r = 0; r < m_layout.Roots().size() && !refusal; ++r) {
    rootChain.clear();
    if (!FolderAndAncestors(m_layout.Roots()[r].folder, rootChain)) refusal = kNotCompared;
    else if (Holds(rootChain, backupChain.front())) refusal = kHoldsSources;
    else if (Holds(backupChain, rootChain.front())) refusal = kInsideSources;
  }
  // Links are read through: their targets may lie anywhere. One that leads nowhere (any more)
  // has no target to lose.
  for (size_t i = 0; i < m_selection.files.size() && !refusal; ++i) {
    if (!m_selection.attributes[i].isLink) continue;
    rootChain.clear();
    const std::string folder = TargetFolderOfLink(m_selection.files[i]);
    if (!folder.empty() && FolderAndAncestors(folder, rootChain) && Holds(rootChain, backupChain.front()))
      refusal = kHoldsSources;
  }
  if (!refusal) return true;
  m_run.LogAndShow(std::string(refusal) + EscapeForLog(baseName) + "\n");
  m_run.CountError();
  return false;
}

void CBackupJob::BeginIndex(const std::string& baseName, const DateTimeStamp& backupTime) {
  const std::string indexPath = BackupIndexPath(baseName, m_settings.nMode, FieldText(m_settings.szName));
  int err = 0;
  m_indexStarted = m_index.Begin(
      indexPath, FormatIndexHeader(m_settings.nJobId, m_settings.nMode, backupTime, m_settings.dwOptions), err);
  if (!m_indexStarted) {
    m_run.LogAndShow("** Error : Cannot write the index file " + EscapeForLog(indexPath) + " : " +
                     FailureReason(SystemErrorText(err)) + "\n");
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
  try {
    for (size_t i = 0; i < n; ++i) {
      SaveOne(writer, i);
      m_run.PostStatus(CJobRun::Progress(i, n));
      if (m_run.IsStopRequested()) break;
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
  m_run.PostStatus(m_run.Outcome() == OUTCOME_ERRORS ? STATUS_FAILED : STATUS_SUCCESS);
  CommitIndex();
  if (!writer.SavesDurably()) AfterDurableAtEnd();
}

// The files logged as compressed into a single archive that was never completed are in no
// archive: each gets its failure line and counts as an error instead of a saved file. (The copies
// of No Compression are in place already, and each archive of Multiple File Compression is whole.)
void CBackupJob::ReportLostFiles() {
  if (m_settings.nMode == BACKUP_MODE_SINGLE_ZIP) {
    for (const auto& awaiting : m_awaitingDurable) {
      const std::string& source = m_selection.files[awaiting.first];
      FileDestination destination;
      int err = 0;
      m_layout.DestinationFor(BACKUP_MODE_SINGLE_ZIP, {}, source, destination, err);  // it mapped before
      m_run.LogAndShow("** Cannot copy " + EscapeForLog(source) + " ==> " + EscapeForLog(destination.strRelative) +
                       " \t **Reason:The archive could not be completed\n");
      m_run.CountProcessedAsFailed();
    }
  }
  m_awaitingDurable.clear();
}

void CBackupJob::SaveOne(CBackupWriter& writer, size_t i) {
  const std::string& source = m_selection.files[i];
  const SavedFile saved = writer.SaveFile(source);
  if (!saved.ok) {
    m_run.LogAndShow("** Cannot copy " + EscapeForLog(source) + " ==> " + EscapeForLog(saved.strDestination) +
                     " \t **Reason:" + EscapeForLog(saved.strReason) + "\n");
    m_run.CountError();
    return;
  }
  const std::string line = writer.DetailLabel() + EscapeForLog(source) + "\n";
  m_run.AppendDetail(line);
  m_run.ShowLogText(line);
  if (saved.bSourceGrew) m_run.LogAndShow(SourceGrewLine(source));
  m_run.CountProcessed();
  if (IsCompressed()) m_index.AppendLine(FormatIndexLine(source, saved.strLocation));
  // A file that grew was saved shorter than it was at any state known here: it is neither moved
  // nor marked as saved.
  const std::optional<FileStamp> state = saved.bSourceGrew ? std::nullopt : saved.sourceState;
  if (writer.SavesDurably()) AfterDurable(i, state);
  else m_awaitingDurable.push_back({i, state});
}

// The file's copy is on the disk for good: its source may go, and its archive attribute too, but
// only as far as the backup holds the file as it is now. `saved` is the source's state when it was
// read. A file that changed since keeps its archive attribute (the next run takes it again) and,
// when sources are deleted, it is kept and named in the log.
void CBackupJob::AfterDurable(size_t i, const std::optional<FileStamp>& saved) {
  const std::string& source = m_selection.files[i];
  if ((m_settings.dwOptions & JOBOPT_DELETE_SOURCE) != 0) {
    if (Unchanged(source, saved)) DeleteFileForced(source);
    else m_run.LogAndShow("** Source kept, it changed during the backup : " + EscapeForLog(source) + "\n");
    return;
  }
  int err = 0;
  if (saved && ClearsArchiveAttribute() && m_selection.attributes[i].archive)
    CurrentFileSystem().ClearArchiveFor(source, *saved, err);
}

// After the last file, when the copies or the single archive are on the disk for good.
void CBackupJob::AfterDurableAtEnd() {
  for (const auto& [i, saved] : m_awaitingDurable) AfterDurable(i, saved);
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
  m_run.LogAndShow("** Error : Cannot write the index file " + EscapeForLog(m_index.Path()) + " : " +
                   FailureReason(SystemErrorText(err)) + "\n");
  m_run.CountError();
}
