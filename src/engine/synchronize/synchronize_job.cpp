#include "engine/synchronize/synchronize_job.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <vector>

#include "engine/run/destination_identity.h"
#include "engine/run/log_lines.h"
#include "engine/run/run_context.h"
#include "platform/fs/case_collisions.h"
#include "platform/fs/durable_group.h"
#include "platform/fs/file_system.h"
#include "platform/fs/file_utilities.h"
#include "platform/fs/flush_counting_file_system.h"
#include "platform/threads/work_ahead.h"

namespace {

// The helpers take the list in batches, so that handing over a file left alone costs little
// beside its look-up, and may be this many batches ahead of the one being put in place. Each
// prepared copy holds a descriptor open until its turn, so this also bounds the open files.
constexpr size_t kBatch = 8;
constexpr size_t kBatchesAhead = 32;
// Reports held before a flush of their renames is made for them alone: each flush waits for the
// disk, so fewer of them cost less; the bytes bound how long the reports of large files wait.
constexpr size_t kReportGroup = 512;
constexpr uint64_t kReportGroupBytes = 64ull << 20;

// The path that names a folder in use itself ("" is the root).
std::string FolderItself(const std::string& folder) { return folder.empty() ? "/" : folder; }

int64_t WholeSeconds(int64_t ns) {
  constexpr int64_t kNs = 1000000000;
  return ns >= 0 ? ns / kNs : -((-ns + kNs - 1) / kNs);
}

// True only when nothing is at `path`: a counterpart that merely could not be read (EACCES, EIO)
// is not known to be missing, and its destination file must not be deleted for it.
bool KnownMissing(FileSystem& fs, const std::string& path) {
  FileAttributes attributes;
  int err = 0;
  if (fs.ReadAttributesWithoutArchive(path, attributes, err)) return false;
  return err == ENOENT || err == ENOTDIR;
}

// PrepareCopy. Folders of the list are created when the pass reaches them, which may be after a
// helper reaches the files inside: when the temporary cannot be made for want of its folder, the
// folder is created with its parents and the preparation tried once more.
bool PrepareCopyMakingFolder(FileSystem& fs, const std::string& from, const std::string& to, bool failIfExists,
                             PreparedFile& out, int& err) {
  if (fs.PrepareCopy(from, to, failIfExists, out, err)) return true;
  if (err != ENOENT) return false;
  int folderErr = 0;
  // The folder may be there all the same (made meanwhile by another thread, or the source is what
  // is missing).
  if (!MakeMissingFolder(FolderOf(to), folderErr, fs) && folderErr != EEXIST) return false;
  return fs.PrepareCopy(from, to, failIfExists, out, err);
}

}  // namespace

void RunSynchronizeJob(CRunContext& run) { CSynchronizeJob(run).Run(); }

CSynchronizeJob::CSynchronizeJob(CRunContext& run, unsigned threads)
    : m_run(run), m_threads(threads), m_mode(run.Settings().nMode) {}

CSynchronizeJob::Folder CSynchronizeJob::FolderOf(std::string_view stored) {
  Folder folder;
  folder.path = RemoveTrailingSlash(stored);
  folder.usable = !stored.empty() && stored.front() == '/';
  return folder;
}

void CSynchronizeJob::Run() {
  const JobSettingsRecord& settings = m_run.Settings();
  DateTimeStamp start = DateTimeStamp::FromParts(m_run.Services().Now());
  m_run.LogAndShow(SynchronizeLogHeader(FieldText(settings.szName), start, FieldText(settings.szFirstFolder),
                                        FieldText(settings.szSecondFolder)));
  m_run.RunJobProgram(false, start);

  const Folder first = FolderOf(FieldText(settings.szFirstFolder));
  const Folder second = FolderOf(FieldText(settings.szSecondFolder));
  if (!first.usable || !PathExists(FolderItself(first.path), m_run.Services().Files())) {
    // STATUS_FAILED follows the closing block here.
    m_run.Failed(CannotAccessFolderLine(FieldText(settings.szFirstFolder)), Failure::Noted);
    m_run.FinishRun(start);
    m_run.PostStatus(STATUS_FAILED);
    return;
  }
  if (m_mode != SYNC_FIRST_TO_SECOND && m_mode != SYNC_SECOND_TO_FIRST && m_mode != SYNC_BOTH) {
    throw std::runtime_error("Unknown synchronize direction " + std::to_string(m_mode));
  }
  if (!CheckDestinationDisk(m_run)) {
    m_run.RunJobProgram(true, start);
    m_run.FinishRun(start);
    return;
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
  RememberDestinationDisk(m_run);

  m_run.RunJobProgram(true, start);
  m_run.FinishRun(start);
}

void CSynchronizeJob::ReportFolderError(const std::string& folder) {
  m_run.Failed(CannotAccessFolderLine(folder), Failure::Posted);
}

bool CSynchronizeJob::RunPass(const Folder& source, const Folder& destination) {
  if (!source.usable) {
    // "" would list the root, a relative path whatever the current folder holds.
    ReportFolderError(source.path);
    return false;
  }
  FileSystem& fs = m_run.Services().Files();
  FolderTree tree = ListFolderTree(source.path, fs);
  for (const std::string& folder : tree.unreadable) ReportFolderError(folder);
  const size_t n = tree.entries.size();
  if (n == 0 || m_run.IsStopRequested()) {
    m_run.LogAndShow(NoFilesLine());
    m_run.PostStatus(STATUS_NOFILES);
    return false;
  }
  if (!PrepareDestination(destination)) return false;
  m_counts = JobProgressCounts{};
  for (const TreeEntry& entry : tree.entries) {
    if (entry.isFolder) continue;
    ++m_counts.nFilesTotal;
    m_counts.nBytesTotal += entry.size;
  }

  CFlushCountingFileSystem counted(fs);
  CDurableGroup group(counted);
  const size_t batches = (n + kBatch - 1) / kBatch;
  CHelpers helpers = CWorkAhead<std::vector<FilePlan>>::Helpers(batches, m_threads);
  // In turn, a flush of the whole file system per file would cost more than the file's own sync.
  const bool flushGroups = helpers.Count() > 0;
  // Made after the tree and the group that its helpers use, so that it ends before them.
  CWorkAhead<std::vector<FilePlan>> ahead(batches, std::move(helpers), kBatchesAhead, [&](size_t b) {
    std::vector<FilePlan> plans(std::min(kBatch, n - b * kBatch));
    for (size_t k = 0; k < plans.size(); ++k) {
      const TreeEntry& entry = tree.entries[b * kBatch + k];
      // A folder is looked up ahead as well; the run's thread makes it when it was missing.
      if (entry.isFolder) {
        plans[k].destinationExisted = PathExists(RemoveTrailingSlash(TreePath(destination.path, entry.relative)), fs);
        continue;
      }
      plans[k] = PlanFile(entry, TreePath(source.path, entry.relative), TreePath(destination.path, entry.relative),
                          flushGroups ? &group : nullptr);
    }
    return plans;
  });
  std::vector<FilePlan> batch;
  // The files of the pass in the destination, where it may ignore case.
  CCaseCollisions cases(FolderItself(destination.path));
  CHeldUntilDurable<ReportedFile> pending;
  bool committed = false;
  bool stopped = false;
  m_entries = n;
  for (size_t i = 0; i < n && !stopped; ++i) {
    const TreeEntry& entry = tree.entries[i];
    if (i % kBatch == 0) batch = ahead.Take();
    FilePlan& plan = batch[i % kBatch];
    const std::string to = TreePath(destination.path, entry.relative);
    if (entry.isFolder) {
      const std::string folder = RemoveTrailingSlash(to);
      if (plan.destinationExisted) {
      } else if (m_run.PlanOnly()) {
        m_run.ReportPlan(PlanCreateFolderLine(folder));
      } else {
        int ignored = 0;
        MakeMissingFolder(folder, ignored, fs);  // a failure shows in the copies below it
      }
    } else {
      const std::string from = TreePath(source.path, entry.relative);
      std::string earlier;
      ++m_counts.nFilesDone;
      m_counts.nBytesDone += entry.size;
      if (cases.SameFileAsEarlier(to, earlier)) {
        // Writing it would replace the earlier file; leaving it out keeps the earlier one.
        plan.prepared.Discard();
        pending.Hold({FileResult::Failed, from, i, m_counts, CaseCollisionReason(earlier)}, 0, false, 0);
      } else if (m_run.PlanOnly()) {
        cases.Record(to);
        if (plan.copy) {
          m_run.ReportPlan(PlanCopyLine(from, to));
          m_run.Outcome().Processed();
          m_run.PostProgress(i, n, m_counts);
        }
      } else {
        const bool grew = !plan.prepared.Empty() && plan.prepared.SourceGrew();
        const uint64_t device = plan.prepared.Device();
        const uint64_t flushes = counted.Flushes();
        bool inGroup = false;
        FileResult result = CommitFile(plan, entry, from, to, group, inGroup);
        // The group flushed this copy's file system before its rename: the renames before are durable.
        if (counted.Flushes() != flushes) pending.Flushed(device);
        committed = committed || inGroup;
        if (result != FileResult::Failed) cases.Record(to);
        if (result != FileResult::Unchanged) {
          const uint64_t bytes = result == FileResult::Copied ? entry.size : 0;
          pending.Hold({result, from, i, m_counts, {}, result == FileResult::Copied && grew}, device, inGroup, bytes);
        }
      }
    }
    // Looked at after every entry, so that a stop is seen at once even among unchanged files.
    stopped = m_run.IsStopRequested();
    // A plan renames nothing: its lines go out at once, in order with the plan's own.
    if (pending.Count() >= kReportGroup || pending.Bytes() >= kReportGroupBytes || m_run.PlanOnly())
      FlushAndReport(pending, group);
    else
      ReportDurable(pending);
  }
  // Every copy put in place is reported, a stop or not.
  FlushAndReport(pending, group);
  // After a stop, the copies prepared beyond it are never put in place: their temporaries go.
  batch.clear();
  ahead.Stop();
  if (committed) MakeCopiesDurable(group, destination);
  m_run.PostStatus(m_run.Outcome().ErrorCount() > 0 ? STATUS_FAILED : STATUS_SUCCESS);
  return !stopped;
}

void CSynchronizeJob::ReportDurable(CHeldUntilDurable<ReportedFile>& pending) {
  while (pending.FrontReady()) ReportFile(pending.TakeFront(), m_entries);
}

void CSynchronizeJob::FlushAndReport(CHeldUntilDurable<ReportedFile>& pending, CDurableGroup& group) {
  int err = 0;
  if (pending.AnyWaits()) group.Finish(err);  // a failure stays with the group, for the end of the pass
  pending.AllFlushed();
  ReportDurable(pending);
}

// False when the pass cannot go on at all. A usable folder that cannot be created is reported,
// and the pass still tries (and counts) every file.
bool CSynchronizeJob::PrepareDestination(const Folder& destination) {
  const std::string folder = FolderItself(destination.path);
  FileSystem& fs = m_run.Services().Files();
  if (destination.usable && m_run.PlanOnly() && !PathExists(folder, fs)) {
    m_run.ReportPlan(PlanCreateFolderLine(folder));
    return true;
  }
  if (destination.usable && (PathExists(folder, fs) || CreateFolderPath(folder, fs))) return true;
  ReportFolderError(destination.path);
  // Without a usable folder every copy would land relative to the root or the current folder.
  return destination.usable;
}

bool CSynchronizeJob::NeedsCopy(const TreeEntry& entry, const FileAttributes& existing) const {
  if (!entry.attributesKnown || existing.isFolder) return true;
  const int64_t ours = WholeSeconds(entry.mtimeNs);
  const int64_t theirs = WholeSeconds(existing.mtimeNs);
  if (ours == theirs && entry.size == existing.size) return false;
  // Both ways: the other pass brings the newer file across.
  return !(m_mode == SYNC_BOTH && ours < theirs);
}

CSynchronizeJob::FilePlan CSynchronizeJob::PlanFile(const TreeEntry& entry, const std::string& from,
                                                    const std::string& to, CDurableGroup* flushGroup) const {
  FilePlan plan;
  FileAttributes existing;
  int err = 0;
  FileSystem& fs = m_run.Services().Files();
  plan.destinationExisted = fs.ReadAttributesWithoutArchive(to, existing, err);
  if (plan.destinationExisted && !NeedsCopy(entry, existing)) return plan;
  plan.copy = true;
  if (m_run.PlanOnly()) return plan;  // nothing is prepared for a plan
  // The copy holds no more than the listing saw, however much the file grows meanwhile.
  if (entry.attributesKnown) plan.prepared.ExpectSourceSize(entry.size);
  if (PrepareCopyMakingFolder(fs, from, to, !plan.destinationExisted, plan.prepared, plan.err) && flushGroup) {
    flushGroup->Completed(plan.prepared);
  }
  return plan;
}

CSynchronizeJob::FileResult CSynchronizeJob::CommitFile(FilePlan& plan, const TreeEntry& entry,
                                                        const std::string& from, const std::string& to,
                                                        CDurableGroup& group, bool& committed) const {
  if (!plan.copy) return FileResult::Unchanged;
  const bool newFile = !plan.destinationExisted;
  int err = plan.err;
  if (!plan.prepared.Empty() && group.Commit(plan.prepared, to, newFile, err)) {
    committed = true;
    return FileResult::Copied;
  }
  FileSystem& fs = m_run.Services().Files();
  FileResult result;
  if (newFile) {
    // Something took the name since it was looked up: compare with it as a copy in turn would.
    result = err == EEXIST ? SyncFile(entry, from, to) : FileResult::Failed;
  } else {
    result = CopyAgainIfReadOnly(from, to, false, err, fs) ? FileResult::Copied : FileResult::Failed;
  }
  // A copy made outside the group is renamed on its own, so its folder is synced at once.
  int syncErr = 0;
  if (result == FileResult::Copied && !SyncFolderOf(to, syncErr, fs)) return FileResult::Failed;
  return result;
}

CSynchronizeJob::FileResult CSynchronizeJob::SyncFile(const TreeEntry& entry, const std::string& from,
                                                      const std::string& to) const {
  FileSystem& fs = m_run.Services().Files();
  FileAttributes existing;
  int err = 0;
  bool exists = fs.ReadAttributesWithoutArchive(to, existing, err);
  if (!exists) {
    if (fs.CopyFile(from, to, true, err)) return FileResult::Copied;
    // Nothing to compare with, unless something appeared there meanwhile (or is a link to nothing).
    if (err != EEXIST) return FileResult::Failed;
    exists = fs.ReadAttributesWithoutArchive(to, existing, err);
  }
  if (exists && !NeedsCopy(entry, existing)) return FileResult::Unchanged;
  return CopyFileForced(from, to, false, err, fs) ? FileResult::Copied : FileResult::Failed;
}

// The renames of the pass's copies are durable only once their file system is flushed.
void CSynchronizeJob::MakeCopiesDurable(CDurableGroup& group, const Folder& destination) {
  int err = 0;
  if (group.Finish(err)) return;
  m_run.Failed(FlushFailedLine(FolderItself(destination.path), SystemErrorText(err)), Failure::Noted);
}

void CSynchronizeJob::ReportFile(const ReportedFile& report, size_t n) {
  // A file left out of line is an error of the run, so the closing block and the mail say so.
  const bool copied = report.result == FileResult::Copied;
  m_run.ReportItem(copied ? CopiedOrUpdatedLine(report.from) : SyncCannotCopyLine(report.from, report.reason), copied);
  m_run.PostProgress(report.index, n, report.counts);
  if (report.grew) m_run.LogAndShow(SourceGrewLine(report.from));
}

void CSynchronizeJob::DeleteOrphans(const std::string& source, const std::string& destination) {
  if ((m_run.Settings().dwOptions & JOBOPT_DELETE_ORPHANS) == 0 || m_run.IsStopRequested()) return;
  FileSystem& fs = m_run.Services().Files();
  FolderTree tree = ListFolderTree(destination, fs);
  for (const std::string& folder : tree.unreadable) ReportFolderError(folder);
  std::string deleted;
  for (const TreeEntry& entry : tree.entries) {
    if (entry.isFolder) continue;  // folders are never deleted
    if (!KnownMissing(fs, TreePath(source, entry.relative))) continue;
    const std::string path = TreePath(destination, entry.relative);
    int err = 0;
    if (m_run.PlanOnly()) {
      m_run.ReportPlan(PlanDeleteLine(path));
    } else if (DeleteFileForced(path, err, fs)) {
      deleted += DeletedLine(path);
    } else {
      // The extra file stays: the folders are not in line.
      deleted += CannotDeleteLine(path, SystemErrorText(err));
      m_run.Outcome().Failed();
    }
  }
  if (!deleted.empty()) m_run.LogAndShow("\n" + deleted);
}
