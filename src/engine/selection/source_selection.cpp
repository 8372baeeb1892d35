#include "engine/selection/source_selection.h"

#include <algorithm>
#include <numeric>

#include "engine/run/job_notice.h"
#include "engine/run/log_lines.h"
#include "engine/selection/selection_scan.h"
#include "platform/fs/file_utilities.h"
#include "platform/threads/parallel_sort.h"
#include "platform/fs/path_compare.h"

namespace {

bool IsFolderItem(const FileItem& item) { return (item.dwFlags & ITEM_FOLDER) != 0; }
bool IsInclude(const FileItem& item) { return (item.dwFlags & ITEM_INCLUDE) != 0; }
bool HasSubfolders(const FileItem& item) { return (item.dwFlags & ITEM_SUBFOLDERS) != 0; }

// Step 1: every include item must be reachable (a missing one makes the run fail at once, so that
// the backup saves nothing); its root is recorded on the way. False when a stop was requested.
bool CheckSources(const FileItemList& items, CBackupLayout& layout, RunReporter& host, FileSystem& fs) {
  for (const auto& entry : items) {
    if (!entry || !IsInclude(*entry)) continue;
    const FileItem& item = *entry;
    if (IsFolderItem(item)) {
      if (!PathExists(item.strPath, fs)) host.Failed(CannotAccessFolderLine(item.strPath), Failure::Posted);
    } else if (!AnyFileMatches(item.strPath, fs)) {
      host.Failed(CannotAccessFileLine(item.strPath), Failure::Posted);
    }
    layout.RecordRoot(item.strPath, IsFolderItem(item));
    if (host.IsStopRequested()) return false;
  }
  return true;
}

void AddItems(const FileItemList& items, bool include, CSelectionScan& side) {
  for (const auto& entry : items) {
    if (!entry || IsInclude(*entry) != include) continue;
    if (IsFolderItem(*entry))
      side.AddFolderItem(entry->strPath, HasSubfolders(*entry));
    else
      side.AddFileItem(entry->strPath, HasSubfolders(*entry));
  }
}

bool ExcludedByAttributes(const FileAttributes& attributes, const SelectionSettings& settings) {
  uint32_t options = settings.dwOptions;
  if (attributes.hidden && (options & JOBOPT_EXCLUDE_HIDDEN)) return true;
  if (attributes.readOnly && (options & JOBOPT_EXCLUDE_READONLY)) return true;
  if (attributes.system && (options & JOBOPT_EXCLUDE_SYSTEM)) return true;
  bool changedOnly = settings.nBackupType == BACKUP_DIFFERENTIAL || settings.nBackupType == BACKUP_INCREMENTAL;
  return changedOnly && !attributes.archive;
}

// Step 5: sorted candidates, once each, without what the exclude side found. What the attributes
// exclude was left out while the folders were listed: that rule does not depend on the order, and
// it spares sorting files that are never taken. False when a stop was requested.
bool FilterCandidates(std::vector<ScannedFile>& candidates, const std::vector<std::string>& excludedFiles,
                      RunReporter& host, SourceSelection& out) {
  // The candidates stay where they are; their indexes are sorted, which moves small numbers
  // instead of whole entries and needs little room to merge.
  auto pathOf = [&candidates](size_t index) -> const std::string& { return candidates[index].strPath; };
  std::vector<size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), size_t{0});
  ParallelSort(order, [&pathOf](size_t a, size_t b) { return ComparePaths(pathOf(a), pathOf(b)) < 0; });
  // Two items that reach one file: neighbours once sorted. The comparison is exact.
  order.erase(std::unique(order.begin(), order.end(), [&pathOf](size_t a, size_t b) { return pathOf(a) == pathOf(b); }),
              order.end());
  out.files.reserve(order.size());
  out.attributes.reserve(order.size());
  for (size_t index : order) {
    ScannedFile& candidate = candidates[index];
    if (!std::binary_search(excludedFiles.begin(), excludedFiles.end(), candidate.strPath, PathLess())) {
      out.files.push_back(std::move(candidate.strPath));
      out.attributes.push_back(candidate.attributes);
    }
    if (host.IsStopRequested()) return false;
  }
  return true;
}

std::vector<std::string> SortedPaths(std::vector<ScannedFile>& files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (ScannedFile& file : files) paths.push_back(std::move(file.strPath));
  ParallelSort(paths, PathLess());
  return paths;
}

// Steps 2 to 5. False when a stop was requested.
bool SelectFiles(const FileItemList& items, const SelectionSettings& settings, RunReporter& host, FileSystem& fs,
                 SourceSelection& out) {
  CSelectionScan::StopCheck stop = [&host] { return host.IsStopRequested(); };
  CSelectionScan excludeSide(fs, stop, settings.nWalkThreads);
  AddItems(items, false, excludeSide);
  if (!excludeSide.Run()) return false;

  CSelectionScan includeSide(fs, stop, settings.nWalkThreads);
  AddItems(items, true, includeSide);
  includeSide.ExcludeFoldersOf(excludeSide);
  includeSide.KeepOnly([&settings](const FileAttributes& attributes) { return !ExcludedByAttributes(attributes, settings); });
  const bool walked = includeSide.Run();
  // Passed over, so that the rest is still saved; reported all the same. The exclude side is
  // never checked: what it cannot read, it removes nothing from.
  // The files found elsewhere are still saved: the backup makes the run fail once it saves them.
  for (const std::string& folder : includeSide.Unreadable())
    host.Failed(CannotAccessFolderLine(folder), Failure::PostedOutcomeLater);
  out.nFoldersPassedOver = includeSide.Unreadable().size();
  if (!walked) return false;

  std::vector<std::string> excludedFiles = SortedPaths(excludeSide.Files());
  return FilterCandidates(includeSide.Files(), excludedFiles, host, out);
}

}  // namespace

SourceSelection SelectSourceFiles(const FileItemList& items, const SelectionSettings& settings,
                                  CBackupLayout& layout, RunReporter& host, FileSystem& fs) {
  SourceSelection selection;
  bool completed = CheckSources(items, layout, host, fs) && SelectFiles(items, settings, host, fs, selection);
  if (!completed) {
    selection.files.clear();
    selection.attributes.clear();
    selection.bStopped = true;
  }
  if (selection.files.empty()) {
    host.AppendLog(NoFilesLine());
    if (selection.nFoldersPassedOver > 0) {
      host.Outcome().FailRun();  // nothing to save: the run ends with its errors
    } else if (!host.Outcome().HasFailed()) {
      host.Outcome().NothingToDo();
      host.PostStatus(STATUS_NOFILES);
    }
  }
  return selection;
}
