/*
 * Restores the ticked items of a job from ZIP archives, one item after another. Run builds the
 * list, and RestoreAll passes each item to RestoreEntry, which splits its text, finds its entry
 * through LocateEntry, extracts it and logs the result. One archive object serves the whole run:
 * for a single archive it is opened once before the loop, with one archive per file it is opened
 * for an item and closed after it. An extraction that raises only sets m_extractionFailed, which
 * Run turns into an error at the end.
 */
#include "engine/restore_job.h"

#include "engine/backup_index.h"
#include "engine/backup_layout.h"
#include "engine/job_log.h"
#include "engine/job_run.h"
#include "platform/file_utilities.h"
#include "platform/path_splitter.h"
#include "platform/zip_archive.h"

namespace {

constexpr const char* kNoFiles = "No files matched the Folder/File list\n";
constexpr const char* kExtractionError =
    "** Error : Either the TOC file is missing or your restore password is incorrect.\n";

bool NamesAFile(const RestoreTarget& t) {
  // A path such as "/a/" leaves the name empty and "/a/.." leaves "..", and neither can be written
  // as a file.
  return !t.restoreAs.empty() && t.restoreAs[0] == '/' && !t.name.empty() && t.name != "." && t.name != "..";
}

}  // namespace

std::string RestoreArchivePath(std::string_view indexPath) {
  if (indexPath.size() < 3) return std::string();
  // The dot stays: of the 11 characters of "/b/Docs.oix" the first 8 are kept, "/b/Docs.", and the
  // result is "/b/Docs.zip".
  return std::string(indexPath.substr(0, indexPath.size() - 3)) + "zip";
}

std::string RestoreBackupFolder(std::string_view indexPath) {
  if (indexPath.size() < 4) return std::string();
  // Here the dot goes as well: "/b/Docs.oix" gives "/b/Docs", without a trailing slash, so
  // LocateEntry adds one.
  return std::string(indexPath.substr(0, indexPath.size() - 4));
}

bool SplitRestoreItem(std::string_view itemText, RestoreTarget& out) {
  out = RestoreTarget();
  IndexLine line;
  std::string error;
  if (!ParseIndexLine(itemText, line, error)) {
    // Decoded whole even though the split failed, because RestoreEntry names restoreAs in the log
    // line.
    out.restoreAs = DecodeIndexPath(itemText);
    return false;
  }
  out.restoreAs = std::move(line.path);
  out.storedAs = std::move(line.location);
  CPathSplitter split(out.restoreAs);
  out.folder = split.DriveAndFolder();
  out.name = split.FileNameWithExtension();
  return NamesAFile(out);
}

CRestoreJob::CRestoreJob(CJobRun& run, CZipFileIo& io)
    : m_run(run),
      m_io(io),
      m_mode(run.Settings().nMode),
      m_overwrite((run.Settings().dwOptions & JOBOPT_OVERWRITE) != 0),
      m_protected((run.Settings().dwOptions & JOBOPT_PASSWORD) != 0),
      m_password(FieldText(run.Settings().szPassword)),
      m_indexPath(FieldText(run.Settings().szFirstFolder)) {}

void CRestoreJob::Run() {
  DateTimeStamp start = DateTimeStamp::FromParts(LocalNow());
  m_run.LogAndShow(LogHeader(FieldText(m_run.Settings().szName), "Restore Job Start : ", start));
  m_run.RunJobProgram(false, start, m_run.LogPath());

  BuildFileList();
  if (m_run.FileList().empty() || m_run.IsStopRequested()) {
    m_run.AppendLog(kNoFiles);
    m_run.PostStatus(STATUS_NOFILES);
    m_run.SetNoFiles();
  } else {
    RestoreAll();
  }

  m_run.RunJobProgram(true, start, m_run.LogPath());
  // One line and one error, however many extractions raised.
  if (m_extractionFailed) {
    m_run.AppendDetail(kExtractionError);
    m_run.CountError();
  }
  m_run.FinishRun(start, m_run.LogPath());
}

void CRestoreJob::BuildFileList() {
  std::vector<std::string>& list = m_run.FileList();
  list.clear();
  for (const auto& item : m_run.Items()) {
    if (item->dwFlags & ITEM_INCLUDE) list.push_back(item->strPath);
  }
}

bool CRestoreJob::PasswordMissing() const { return m_protected && m_password.empty(); }

void CRestoreJob::RestoreAll() {
  if (m_mode == BACKUP_MODE_ZIP_PER_FILE) m_backupFolder = RestoreBackupFolder(m_indexPath);
  m_run.LogAndShow("Restore TOC File Location : " + m_indexPath + "\n");
  if (PasswordMissing()) {
    m_run.LogAndShow(NoPasswordLine());
    m_run.CountError();
    m_run.PostStatus(STATUS_FAILED);
    return;
  }

  CZipArchive archive(m_io);
  if (m_mode == BACKUP_MODE_SINGLE_ZIP) {
    const std::string path = RestoreArchivePath(m_indexPath);
    if (IsFile(path)) OpenArchive(archive, path);
  }
  const std::vector<std::string>& list = m_run.FileList();
  for (size_t i = 0; i < list.size(); ++i) {
    // A skipped item returned before LocateEntry, so it has opened no archive that would need
    // closing.
    if (RestoreEntry(archive, list[i]) == EntryResult::Skipped) continue;
    m_run.PostStatus(CJobRun::Progress(i, list.size()));
    // The same object opens the next item's archive, so this one is closed first, also after a
    // failed item.
    if (m_mode == BACKUP_MODE_ZIP_PER_FILE) archive.CloseArchive();
    if (m_run.IsStopRequested()) break;
  }
  // A failed extraction is counted only after the program after the job, but the run has failed
  // already: its status never says success.
  const bool failed = m_run.Outcome() == OUTCOME_ERRORS || m_extractionFailed;
  m_run.PostStatus(failed ? STATUS_FAILED : STATUS_SUCCESS);
  archive.CloseArchive();
}

void CRestoreJob::OpenArchive(CZipArchive& archive, const std::string& path) const {
  archive.OpenArchive(path, CZipArchive::ZIP_OPEN_EXISTING);
  // Given again after each open, since with one archive per file every item that gets this far
  // opens another one.
  if (m_protected) archive.UsePassword(m_password);
}

int64_t CRestoreJob::LocateEntry(CZipArchive& archive, const RestoreTarget& target) const {
  if (m_mode == BACKUP_MODE_SINGLE_ZIP) return archive.FindEntry(target.storedAs);
  if (m_mode != BACKUP_MODE_ZIP_PER_FILE) return -1;
  const std::string path = m_backupFolder + "/" + target.storedAs;
  if (!IsFile(path)) return -1;
  OpenArchive(archive, path);
  // Looked up by the name to restore to; storedAs has already served as the path of the archive.
  int64_t index = archive.FindEntry(target.name);
  // A file's own archive holds that one file: an item renamed on the restore page still finds it.
  if (index < 0 && archive.EntryCount() == 1) index = 0;
  return index;
}

CRestoreJob::EntryResult CRestoreJob::RestoreEntry(CZipArchive& archive, const std::string& itemText) {
  RestoreTarget target;
  if (!SplitRestoreItem(itemText, target)) {
    ReportEntry(false, target.restoreAs);
    return EntryResult::Failed;
  }
  // Tested before the archive is touched, so an existing target costs no extraction and gets
  // neither a log line nor a count.
  if (!m_overwrite && PathExists(target.restoreAs)) return EntryResult::Skipped;

  const int64_t index = LocateEntry(archive, target);
  if (!PathExists(target.folder)) CreateFolderPath(RemoveTrailingSlash(target.folder));
  bool restored = false;
  if (index >= 0) {
    // An existing file is not deleted first: the component renames a whole extracted file over it.
    try {
      // Folder and name both come from restore-as, not from the name stored in the archive.
      restored = archive.ExtractEntry(index, target.folder, true, target.name);
    } catch (const CZipException&) {
      // No line is written for this item; the flag also makes RestoreAll post a failed status.
      m_extractionFailed = true;
      return EntryResult::Raised;
    }
  }
  ReportEntry(restored, target.restoreAs);
  return restored ? EntryResult::Restored : EntryResult::Failed;
}

void CRestoreJob::ReportEntry(bool restored, const std::string& restoreAs) {
  const std::string line = (restored ? "   Restore " : "** Cannot restore ") + restoreAs + "\n";
  // Each call counts the item once, as processed or as an error, so call it once per item.
  if (restored) m_run.CountProcessed();
  else m_run.CountError();
  m_run.AppendDetail(line);
  m_run.ShowLogText(line);
}

void CJobRun::RunRestore() { CRestoreJob(*this).Run(); }
