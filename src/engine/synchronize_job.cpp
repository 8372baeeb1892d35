#include "engine/synchronize_job.h"

#include <cerrno>
#include <stdexcept>

#include "engine/job_log.h"
#include "engine/job_run.h"
#include "platform/file_system.h"
#include "platform/file_utilities.h"

namespace {

// The path that names a folder in use itself ("" is the root).
std::string FolderItself(const std::string& folder) { return folder.empty() ? "/" : folder; }

int64_t WholeSeconds(int64_t ns) {
  constexpr int64_t kNs = 1000000000;
  return ns >= 0 ? ns / kNs : -((-ns + kNs - 1) / kNs);
}

// True only when nothing is at `path`: a counterpart that merely could not be read (EACCES, EIO)
// is not known to be missing, and its destination file must not be deleted for it.
bool KnownMissing(const std::string& path) {
  FileAttributes attributes;
  int err = 0;
  if (CurrentFileSystem().ReadAttributesWithoutArchive(path, attributes, err)) return false;
  return err == ENOENT || err == ENOTDIR;
}

}  // namespace

void CJobRun::RunSynchronize() { CSynchronizeJob(*this).Run(); }

CSynchronizeJob::CSynchronizeJob(CJobRun& run) : m_run(run), m_mode(run.Settings().nMode) {}

CSynchronizeJob::Folder CSynchronizeJob::FolderOf(std::string_view stored) {
  Folder folder;
  folder.path = RemoveTrailingSlash(stored);
  folder.usable = !stored.empty() && stored.front() == '/';
  return folder;
}

void CSynchronizeJob::Run() {
  const JobSettingsRecord& settings = m_run.Settings();
  DateTimeStamp start = DateTimeStamp::FromParts(LocalNow());
  LogStart(start);
  m_run.RunJobProgram(false, start, m_run.LogPath());

  const Folder first = FolderOf(FieldText(settings.szFirstFolder));
  const Folder second = FolderOf(FieldText(settings.szSecondFolder));
  if (!first.usable || !PathExists(FolderItself(first.path))) {
    m_run.LogAndShow("** Error: Cannot access folder : " + std::string(FieldText(settings.szFirstFolder)) + "\n");
    m_run.CountError();
    m_run.FinishRun(start, m_run.LogPath());
    m_run.PostStatus(STATUS_FAILED);
    return;
  }
  if (m_mode != SYNC_FIRST_TO_SECOND && m_mode != SYNC_SECOND_TO_FIRST && m_mode != SYNC_BOTH) {
    throw std::runtime_error("Unknown synchronize direction " + std::to_string(m_mode));
  }

  // Extra files are deleted only after a pass that went through a source with entries: an empty
  // source is what an unmounted disk looks like, and matching it would wipe the copy.
  if (m_mode == SYNC_FIRST_TO_SECOND || m_mode == SYNC_BOTH) {
    const bool finished = RunPass(first, second);
    if (m_mode == SYNC_FIRST_TO_SECOND && finished) DeleteOrphans(first.path, second.path);
  }
  if (m_mode == SYNC_SECOND_TO_FIRST || m_mode == SYNC_BOTH) {
    const bool finished = RunPass(second, first);
    if (m_mode == SYNC_SECOND_TO_FIRST && finished) DeleteOrphans(second.path, first.path);
  }

  m_run.RunJobProgram(true, start, m_run.LogPath());
  m_run.FinishRun(start, m_run.LogPath());
}

void CSynchronizeJob::LogStart(const DateTimeStamp& start) {
  const JobSettingsRecord& settings = m_run.Settings();
  std::string text = LogHeader(FieldText(settings.szName), "Synchronize Job Start : ", start);
  text += "1st Folder Location : ";
  text += FieldText(settings.szFirstFolder);
  text += "\n2st Folder Location : ";
  text += FieldText(settings.szSecondFolder);
  text += "\n";
  m_run.LogAndShow(text);
}

void CSynchronizeJob::ReportFolderError(const std::string& folder) {
  m_run.LogAndShow("** Error: Cannot access folder : " + folder + "\n");
  m_run.CountError();
  m_run.PostStatus(STATUS_FAILED);
}

bool CSynchronizeJob::RunPass(const Folder& source, const Folder& destination) {
  if (!source.usable) {
    // "" would list the root, a relative path whatever the current folder holds.
    ReportFolderError(source.path);
    return false;
  }
  FolderTree tree = ListFolderTree(source.path);
  for (const std::string& folder : tree.unreadable) ReportFolderError(folder);
  const size_t n = tree.entries.size();
  if (n == 0 || m_run.IsStopRequested()) {
    m_run.LogAndShow("No files matched the Folder/File list\n");
    m_run.PostStatus(STATUS_NOFILES);
    return false;
  }
  if (!PrepareDestination(destination)) return false;

  bool stopped = false;
  for (size_t i = 0; i < n && !stopped; ++i) {
    const TreeEntry& entry = tree.entries[i];
    const std::string to = TreePath(destination.path, entry.relative);
    if (entry.isFolder) {
      const std::string folder = RemoveTrailingSlash(to);
      if (!PathExists(folder)) CreateFolderPath(folder);  // a failure shows in the copies below it
    } else {
      const std::string from = TreePath(source.path, entry.relative);
      FileResult result = SyncFile(entry, from, to);
      if (result != FileResult::Unchanged) ReportFile(result, from, i, n);
    }
    // Looked at after every entry, so that a stop is seen at once even among unchanged files.
    stopped = m_run.IsStopRequested();
  }
  m_run.PostStatus(m_run.Errors() > 0 ? STATUS_FAILED : STATUS_SUCCESS);
  return !stopped;
}

// False when the pass cannot go on at all. A usable folder that cannot be created is reported,
// and the pass still tries (and counts) every file.
bool CSynchronizeJob::PrepareDestination(const Folder& destination) {
  const std::string folder = FolderItself(destination.path);
  if (destination.usable && (PathExists(folder) || CreateFolderPath(folder))) return true;
  ReportFolderError(destination.path);
  // Without a usable folder every copy would land relative to the root or the current folder.
  return destination.usable;
}

CSynchronizeJob::FileResult CSynchronizeJob::SyncFile(const TreeEntry& entry, const std::string& from,
                                                      const std::string& to) const {
  FileSystem& fs = CurrentFileSystem();
  FileAttributes existing;
  int err = 0;
  bool exists = fs.ReadAttributesWithoutArchive(to, existing, err);
  if (!exists) {
    if (fs.CopyFile(from, to, true, err)) return FileResult::Copied;
    // Nothing to compare with, unless something appeared there meanwhile (or is a link to nothing).
    if (err != EEXIST) return FileResult::Failed;
    exists = fs.ReadAttributesWithoutArchive(to, existing, err);
  }
  if (exists && entry.attributesKnown && !existing.isFolder) {
    const int64_t ours = WholeSeconds(entry.mtimeNs);
    const int64_t theirs = WholeSeconds(existing.mtimeNs);
    if (ours == theirs && entry.size == existing.size) return FileResult::Unchanged;
    // Both ways: the other pass brings the newer file across.
    if (m_mode == SYNC_BOTH && ours < theirs) return FileResult::Unchanged;
  }
  return CopyFileForced(from, to, false, err) ? FileResult::Copied : FileResult::Failed;
}

void CSynchronizeJob::ReportFile(FileResult result, const std::string& from, size_t i, size_t n) {
  std::string line;
  if (result == FileResult::Copied) {
    line = "   Copy/Update " + from + "\n";
    m_run.CountProcessed();
  } else {
    line = "** Cannot copy " + from + "\n";
    // A file left out of line is an error of the run, so the closing block and the mail say so.
    m_run.CountError();
  }
  m_run.AppendDetail(line);
  m_run.ShowLogText(line);
  m_run.PostStatus(CJobRun::Progress(i, n));
}

void CSynchronizeJob::DeleteOrphans(const std::string& source, const std::string& destination) {
  if ((m_run.Settings().dwOptions & JOBOPT_DELETE_ORPHANS) == 0 || m_run.IsStopRequested()) return;
  FolderTree tree = ListFolderTree(destination);
  for (const std::string& folder : tree.unreadable) ReportFolderError(folder);
  std::string deleted;
  for (const TreeEntry& entry : tree.entries) {
    if (entry.isFolder) continue;  // folders are never deleted
    if (!KnownMissing(TreePath(source, entry.relative))) continue;
    const std::string path = TreePath(destination, entry.relative);
    if (DeleteFileForced(path)) deleted += "   Deleted " + path + "\n";
  }
  if (!deleted.empty()) m_run.LogAndShow("\n" + deleted);
}
