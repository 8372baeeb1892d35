#include "engine/restore/restore_job.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include "engine/backupset/backup_index.h"
#include "engine/backupset/backup_layout.h"
#include "engine/backup/backup_writer.h"
#include "engine/run/log_lines.h"
#include "engine/run/run_context.h"
#include "engine/restore/restore_extractor.h"
#include "platform/threads/cpu_count.h"
#include "platform/fs/durable_group.h"
#include "platform/fs/file_system.h"
#include "platform/fs/file_utilities.h"
#include "platform/fs/path_splitter.h"
#include "platform/zip/zip_archive.h"

namespace {

// Items are handed from the helpers to the run's thread in chunks (one wake-up per chunk), up to a
// window of chunks ahead, and put in place in batches, one flush of the file system each. Every
// item extracted ahead holds an open temporary file until it is put in place, so the window and
// the batch together stay within the prepared files a process may hold (PreparedFilesAllowed).
// A window of several batches keeps the helpers busy while the run's thread waits for a flush.
constexpr size_t kChunkItems = 16;
constexpr size_t kWindowChunksPerThread = 8;
constexpr size_t kMinimumWindowChunks = 2;
constexpr size_t kMaximumBatchItems = 1024;

// The items of a batch, half the prepared files allowed, at most kMaximumBatchItems.
size_t BatchItems() { return std::clamp<size_t>(PreparedFilesAllowed() / 2, kChunkItems, kMaximumBatchItems); }

bool NamesAFile(const RestoreTarget& t) {
  return !t.restoreAs.empty() && t.restoreAs[0] == '/' && !t.name.empty() && t.name != "." && t.name != "..";
}

}  // namespace

std::string RestoreArchivePath(std::string_view indexPath) {
  if (indexPath.size() < 3) return std::string();
  return std::string(indexPath.substr(0, indexPath.size() - 3)) + "zip";
}

std::string RestoreBackupFolder(std::string_view indexPath) {
  if (indexPath.size() < 4) return std::string();
  return std::string(indexPath.substr(0, indexPath.size() - 4));
}

bool SplitRestoreItem(std::string_view itemText, RestoreTarget& out) {
  out = RestoreTarget();
  IndexLine line;
  std::string error;
  if (!ParseIndexLine(itemText, line, error)) {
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

CRestoreJob::CRestoreJob(CRunContext& run, CZipFileIo& io, unsigned threads)
    : m_run(run),
      m_io(io),
      m_threads(threads == 0 ? UsableCores() : threads),
      m_mode(run.Settings().nMode),
      m_overwrite((run.Settings().dwOptions & JOBOPT_OVERWRITE) != 0),
      m_protected((run.Settings().dwOptions & JOBOPT_PASSWORD) != 0),
      m_password(FieldText(run.Settings().szPassword)),
      m_indexPath(FieldText(run.Settings().szFirstFolder)),
      m_sweeper(run.Services().Files()) {}

void CRestoreJob::Run() {
  DateTimeStamp start = DateTimeStamp::FromParts(m_run.Services().Now());
  m_run.LogAndShow(RestoreLogHeader(FieldText(m_run.Settings().szName), start));
  m_run.RunJobProgram(false, start);

  BuildFileList();
  if (m_itemTexts.empty() || m_run.IsStopRequested()) {
    m_run.AppendLog(NoFilesLine());
    m_run.PostStatus(STATUS_NOFILES);
    m_run.Outcome().NothingToDo();
  } else {
    RestoreAll();
  }

  m_run.RunJobProgram(true, start);
  if (m_extractionFailed) {
    // A detail line that the log pane does not show.
    m_run.AppendDetail(ExtractionErrorLine());
    m_run.Outcome().Failed();
  }
  m_run.FinishRun(start);
}

void CRestoreJob::BuildFileList() {
  m_itemTexts.clear();
  for (const auto& item : m_run.Items()) {
    if (item->dwFlags & ITEM_INCLUDE) m_itemTexts.push_back(&item->strPath);
  }
}

bool CRestoreJob::PasswordMissing() const { return m_protected && m_password.empty(); }

void CRestoreJob::RestoreAll() {
  if (m_mode == BACKUP_MODE_ZIP_PER_FILE) m_backupFolder = RestoreBackupFolder(m_indexPath);
  m_run.LogAndShow(TocLocationLine(m_indexPath));
  if (PasswordMissing()) {
    m_run.Failed(NoPasswordLine(), Failure::Posted);
    return;
  }
  if (m_run.PlanOnly()) {
    PlanAll();
    return;
  }

  FileSystem& fs = m_run.Services().Files();
  CDurableGroup group(fs);
  CRestoreExtractor extractor(Source(), m_io, fs);
  if (m_mode == BACKUP_MODE_SINGLE_ZIP) {
    const std::string path = RestoreArchivePath(m_indexPath);
    std::string reason;
    if (FindRestoreArchive(fs, path, reason)) extractor.OpenSingleArchive(path, m_threads);
    else extractor.NoSingleArchive(reason);
  }
  const std::vector<const std::string*>& list = m_itemTexts;
  {
    const size_t chunks = (list.size() + kChunkItems - 1) / kChunkItems;
    m_batchItems = BatchItems();
    const size_t window = std::clamp(kWindowChunksPerThread * m_threads, kMinimumWindowChunks,
                                    std::max(kMinimumWindowChunks, m_batchItems / kChunkItems));
    CHelpers helpers = CWorkAhead<Chunk>::Helpers(chunks, m_threads);
    // In turn, a flush of the whole file system per file would cost more than the file's own sync.
    if (helpers.Count() > 0) extractor.FlushInGroup(&group);
    CWorkAhead<Chunk> ahead(chunks, std::move(helpers), window, [&](size_t c) {
      Chunk chunk;
      const size_t end = std::min(list.size(), (c + 1) * kChunkItems);
      chunk.reserve(end - c * kChunkItems);
      for (size_t i = c * kChunkItems; i < end; ++i) chunk.push_back(extractor.Extract(*list[i], true));
      return chunk;
    });
    try {
      RestoreInOrder(ahead, extractor, group);
    } catch (...) {
      // What was put in place stays there: it is made durable before the run ends.
      ahead.Stop();
      ReportUndecided();
      MakeDurable(group);
      throw;
    }
  }  // the items extracted ahead of a stop are dropped here, their temporary files removed
  ReportUndecided();
  MakeDurable(group);
  // A failed extraction is counted only after the program after the job, but the run has failed
  // already: its status never says success.
  const bool failed = m_run.Outcome().HasFailed() || m_extractionFailed;
  m_run.PostStatus(failed ? STATUS_FAILED : STATUS_SUCCESS);
}

// A plan: every item with the archive entry it would come out of, found by the restore's own
// extractor, which opens the archives to read their directories and extracts nothing.
void CRestoreJob::PlanAll() {
  FileSystem& fs = m_run.Services().Files();
  CRestoreExtractor extractor(Source(), m_io, fs);
  const std::string singleArchive = m_mode == BACKUP_MODE_SINGLE_ZIP ? RestoreArchivePath(m_indexPath) : "";
  if (m_mode == BACKUP_MODE_SINGLE_ZIP) {
    std::string reason;
    if (FindRestoreArchive(fs, singleArchive, reason)) extractor.OpenSingleArchive(singleArchive, 1);
    else extractor.NoSingleArchive(reason);
  }
  const std::vector<const std::string*>& list = m_itemTexts;
  for (size_t i = 0; i < list.size(); ++i) {
    const RestoreExtraction found = extractor.Locate(*list[i]);
    if (found.failure) std::rethrow_exception(found.failure);
    const RestoreTarget& target = found.target;
    std::string reason = found.reason;
    if (!found.isItem) {
      reason = target.storedAs.empty() ? "The item is not a line of a backup index" : "The path to restore to names no file";
    } else if (found.existedAhead) {
      m_run.ReportPlan(PlanKeepLine(target.restoreAs));
      continue;
    }
    if (found.isItem && found.index >= 0) {
      m_run.ReportPlan(PlanRestoreLine(target.restoreAs, m_mode == BACKUP_MODE_SINGLE_ZIP
                                                             ? singleArchive + " : " + target.storedAs
                                                             : m_backupFolder + "/" + target.storedAs));
      m_run.Outcome().Processed();
    } else {
      m_run.ReportPlan(CannotRestoreLine(target.restoreAs, reason));
      m_run.Outcome().Failed();
    }
    m_run.PostProgress(i, list.size());
    if (m_run.IsStopRequested()) break;
  }
  m_run.PostStatus(m_run.Outcome().HasFailed() ? STATUS_FAILED : STATUS_SUCCESS);
}

RestoreSource CRestoreJob::Source() const {
  RestoreSource source;
  source.mode = m_mode;
  source.overwrite = m_overwrite;
  source.isProtected = m_protected;
  source.password = m_password;
  source.backupFolder = m_backupFolder;
  return source;
}

// Batch after batch: the next batch is taken from the helpers (its files complete), one flush makes
// the names of the batch put in place before and the data of the next durable, the batch before
// is told, and the next is put in place.
void CRestoreJob::RestoreInOrder(CWorkAhead<Chunk>& ahead, CRestoreExtractor& extractor, CDurableGroup& group) {
  const size_t count = m_itemTexts.size();
  size_t next = 0;
  std::vector<RestoreExtraction> batch;
  for (;;) {
    batch.clear();
    const size_t first = next;
    // A stop seen here ends the gathering; it is obeyed after the next item told.
    while (next < count && batch.size() < m_batchItems && (batch.empty() || !m_run.IsStopRequested())) {
      Chunk chunk = ahead.Take();
      next += chunk.size();
      for (RestoreExtraction& item : chunk) batch.push_back(std::move(item));
    }
    if (!m_told.empty()) {
      FlushBatch(group);
      if (!TellBatch()) return;
    }
    if (batch.empty()) return;
    try {
      PutBatchInPlace(batch, first, extractor, group);
    } catch (...) {
      // The items before the one that ends the run are told, as in turn.
      FlushBatch(group);
      if (!TellBatch()) return;  // stopped before the item was reached
      throw;
    }
  }
}

void CRestoreJob::PutBatchInPlace(std::vector<RestoreExtraction>& batch, size_t first, CRestoreExtractor& extractor,
                                  CDurableGroup& group) {
  const std::vector<const std::string*>& list = m_itemTexts;
  for (size_t k = 0; k < batch.size(); ++k) {
    Told told;
    told.index = first + k;
    const EntryResult result = RestoreEntry(extractor, group, *list[first + k], std::move(batch[k]), told);
    if (result == EntryResult::Skipped) continue;
    told.hasLine = result != EntryResult::Raised;
    m_told.push_back(std::move(told));
  }
}

void CRestoreJob::FlushBatch(CDurableGroup& group) {
  int err = 0;
  // A failure stays with the group, for MakeDurable to report; the batch is told all the same.
  group.FlushCommitted(err);
}

bool CRestoreJob::TellBatch() {
  const size_t count = m_itemTexts.size();
  bool stopped = false;
  for (Told& told : m_told) {
    if (stopped) {
      // Put in place after the stop: taken back, as though it had never been reached. A file that
      // cannot be taken back is restored, and told; a folder made stays, untold.
      if (!told.restored || told.isFolder) continue;
      int err = 0;
      if (told.committed.CanUndoCommit() && told.committed.UndoCommit(err)) continue;
    }
    if (told.wrongPassword) m_extractionFailed = true;
    if (!told.undecided.empty()) m_undecided.emplace_back(told.restoreAs, std::move(told.undecided));
    if (told.hasLine) ReportEntry(told.restored, told.restoreAs, told.reason);
    told.committed.ConfirmCommit();
    if (stopped) continue;
    m_run.PostProgress(told.index, count);
    stopped = m_run.IsStopRequested();
  }
  m_told.clear();
  return !stopped;
}

CRestoreJob::EntryResult CRestoreJob::RestoreEntry(CRestoreExtractor& extractor, CDurableGroup& group,
                                                   const std::string& itemText, RestoreExtraction ahead, Told& told) {
  told.restoreAs = ahead.target.restoreAs;
  if (!ahead.isItem) {
    told.reason = ahead.target.storedAs.empty() ? "The item is not a line of a backup index"
                                                : "The path to restore to names no file";
    return EntryResult::Failed;
  }
  // Before anything is written there: what a killed restore left in the folder goes.
  m_sweeper.Sweep(ahead.target.folder);
  // Looked at again in turn: an earlier item may have restored the same path since. A file
  // extracted ahead is put in place only where nothing is (PutInPlace), which tells the same.
  FileSystem& fs = m_run.Services().Files();
  const bool prepared = ahead.extracted && !ahead.extraction.isFolder && !ahead.extraction.file.Empty();
  if (!m_overwrite && !prepared && PathExists(ahead.target.restoreAs, fs)) return EntryResult::Skipped;
  // The target existed when the item was looked at ahead, and is gone now: extracted in turn.
  if (ahead.existedAhead) ahead = extractor.Extract(itemText, false);
  if (ahead.failure) std::rethrow_exception(ahead.failure);

  const RestoreTarget& target = ahead.target;
  // A folder that cannot be created shows in the entry's own "** Cannot restore " line.
  MakeFolderOf(target);
  // Counted when the item is told, as the run may stop before.
  if (ahead.wrongPassword) {
    told.wrongPassword = true;
    return EntryResult::Raised;
  }
  if (ahead.damagedOrWrongPassword) {
    told.undecided = ahead.reason + " (or the password is wrong)";
    return EntryResult::Raised;
  }
  told.reason = std::move(ahead.reason);
  bool existed = false;
  // An existing file is not deleted first: the whole extracted file takes its place.
  told.restored = ahead.index >= 0 && ahead.extracted && PutInPlace(extractor, group, ahead.extraction, told, existed);
  if (existed) return EntryResult::Skipped;
  return told.restored ? EntryResult::Restored : EntryResult::Failed;
}

void CRestoreJob::MakeFolderOf(const RestoreTarget& target) {
  if (target.folder == m_folderSeen) return;
  FileSystem& fs = m_run.Services().Files();
  if (!PathExists(target.folder, fs) && !CreateFolderPath(RemoveTrailingSlash(target.folder), fs)) return;
  m_folderSeen = target.folder;
}

// With overwrite off, `existed` tells that the target was there (an earlier item restored it, or it
// appeared meanwhile): nothing was done.
bool CRestoreJob::PutInPlace(CRestoreExtractor& extractor, CDurableGroup& group, ZipExtraction& extraction,
                             Told& told, bool& existed) {
  if (extraction.isFolder) {
    told.isFolder = true;
    try {
      extractor.MakeFolder(extraction);
    } catch (const CZipException& e) {
      told.reason = e.what();
      return false;
    }
    return true;
  }
  int err = 0;
  if (group.CommitUndoably(extraction.file, extraction.target, !m_overwrite, err)) {
    told.committed = std::move(extraction.file);
    return true;
  }
  existed = !m_overwrite && err == EEXIST;
  told.reason = "Cannot write the file " + extraction.target + ": " + SystemErrorText(err);
  return false;
}

void CRestoreJob::ReportUndecided() {
  // An entry refused for the password tells the data of the others apart: the same password.
  if (!m_extractionFailed) {
    for (const auto& [restoreAs, reason] : m_undecided) ReportEntry(false, restoreAs, reason);
  }
  m_undecided.clear();
}

void CRestoreJob::MakeDurable(CDurableGroup& group) {
  int err = 0;
  std::string folder;
  // A batch whose flush failed was told all the same: its files are in place, but may not be on
  // the disk. The first failure is named.
  if (group.Finish(err, &folder)) return;
  m_run.Failed(FlushFailedLine(folder, SystemErrorText(err)), Failure::Noted);
}

void CRestoreJob::ReportEntry(bool restored, const std::string& restoreAs, const std::string& reason) {
  m_run.ReportItem(restored ? RestoredLine(restoreAs) : CannotRestoreLine(restoreAs, reason), restored);
}

void RunRestoreJob(CRunContext& run) {
  CZipFileIo io(run.Services().Files());
  CRestoreJob(run, io, 0).Run();
}
