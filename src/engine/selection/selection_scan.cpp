#include "engine/selection/selection_scan.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "platform/threads/cpu_count.h"
#include "platform/fs/file_system.h"
#include "platform/fs/file_utilities.h"
#include "platform/fs/path_compare.h"

namespace {

// The folder text of an item path: no trailing "/", "" for the top of the file system.
std::string FolderText(std::string_view path) { return RemoveTrailingSlash(path); }

std::string ListingPath(const std::string& folder) { return folder.empty() ? std::string("/") : folder; }

std::string ChildPath(const std::string& folder, const std::string& name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path += folder;
  path += '/';
  path += name;
  return path;
}

bool HasWildcards(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// A link that leads nowhere (or round in a circle) holds no data: it is not a file to back up.
bool LeadsNowhere(int statError) { return statError == ENOENT || statError == ELOOP || statError == ENOTDIR; }

// The attributes kept for a file. One whose attributes could not be read counts as changed, so the
// backup tries it and reports what stops it instead of passing it over.
FileAttributes KeptAttributes(const FolderEntry& entry) {
  FileAttributes attributes = entry.attributes;
  if (entry.statError != 0) attributes.archive = true;
  return attributes;
}

bool MatchesAny(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& pattern : names) {
    if (MatchesWildcard(pattern, name)) return true;
  }
  return false;
}

bool ListedLess(const ListedFolder& a, const ListedFolder& b) { return ComparePaths(a.strPath, b.strPath) < 0; }

// Moves every element of `from` to the end of `to`.
template <typename T>
void AppendAll(std::vector<T>& to, std::vector<T>& from) {
  if (to.empty()) {
    to.swap(from);
  } else {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  }
  from.clear();
}

// Above this many walkers the listings of a tree stop getting faster: the look-ups of each
// listing already run on every core (parallel_for.h).
constexpr unsigned kMaxWalkThreads = 4;

}  // namespace

unsigned DefaultWalkThreads() { return std::min(UsableCores(), kMaxWalkThreads); }

CSelectionScan::CSelectionScan(FileSystem& fs, StopCheck isStopRequested, unsigned walkThreads)
    : m_fs(fs),
      m_isStopRequested(std::move(isStopRequested)),
      m_walkThreads(walkThreads > 0 ? walkThreads : DefaultWalkThreads()) {}

void CSelectionScan::AddFolderItem(std::string_view path, bool subfolders) {
  if (path.empty()) return;
  m_folderItems.push_back({FolderText(path), subfolders});
}

void CSelectionScan::AddFileItem(std::string_view path, bool subfolders) {
  if (path.empty() || path.back() == '/') return;
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string_view::npos ? std::string(".") : std::string(path.substr(0, slash));
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  m_nameSearches.push_back({std::move(folder), subfolders, {std::move(name)}});
}

bool CSelectionScan::Run() {
  const bool completed = RunFolderItems() && RunNameSearches();
  std::sort(m_unreadable.begin(), m_unreadable.end(), PathLess());
  m_unreadable.erase(std::unique(m_unreadable.begin(), m_unreadable.end(),
                                 [](const std::string& a, const std::string& b) { return PathsEqual(a, b); }),
                     m_unreadable.end());
  return completed;
}

const ListedFolder* CSelectionScan::FindListed(const std::vector<ListedFolder>& list, std::string_view folder) const {
  auto it = std::lower_bound(list.begin(), list.end(), folder, [](const ListedFolder& entry, std::string_view key) {
    return ComparePaths(entry.strPath, key) < 0;
  });
  if (it == list.end() || !PathsEqual(it->strPath, folder)) return nullptr;
  return &*it;
}

void CSelectionScan::KeepSortedTail(size_t firstNew) {
  auto middle = m_listed.begin() + static_cast<std::ptrdiff_t>(firstNew);
  std::sort(middle, m_listed.end(), ListedLess);
  std::inplace_merge(m_listed.begin(), middle, m_listed.end(), ListedLess);
}

bool CSelectionScan::RunFolderItems() {
  // In path order a folder comes before every folder below it, so a tree is listed before the
  // items inside it are looked at, and those are then found already listed.
  std::sort(m_folderItems.begin(), m_folderItems.end(),
            [](const FolderItem& a, const FolderItem& b) { return ComparePaths(a.strFolder, b.strFolder) < 0; });
  for (size_t i = 0; i < m_folderItems.size(); ++i) {
    FolderItem item = m_folderItems[i];
    // One folder named twice: listed once, as a tree if either item asks for its sub-folders.
    while (i + 1 < m_folderItems.size() && PathsEqual(m_folderItems[i + 1].strFolder, item.strFolder)) {
      ++i;
      if (m_folderItems[i].bSubfolders) item.bSubfolders = true;
    }
    if (FindListed(m_listed, item.strFolder)) continue;
    size_t firstNew = m_listed.size();
    bool completed = Walk(item.strFolder, item.bSubfolders, nullptr, true);
    KeepSortedTail(firstNew);
    if (!completed) return false;
  }
  return true;
}

bool CSelectionScan::RunNameSearches() {
  std::sort(m_nameSearches.begin(), m_nameSearches.end(), [](const NameSearch& a, const NameSearch& b) {
    int order = ComparePaths(a.strFolder, b.strFolder);
    return order != 0 ? order < 0 : a.bSubfolders < b.bSubfolders;
  });
  for (size_t i = 0; i < m_nameSearches.size(); ++i) {
    NameSearch search = std::move(m_nameSearches[i]);
    // Several names in one folder: searched in one listing.
    while (i + 1 < m_nameSearches.size() && PathsEqual(m_nameSearches[i + 1].strFolder, search.strFolder) &&
           m_nameSearches[i + 1].bSubfolders == search.bSubfolders) {
      search.names.push_back(std::move(m_nameSearches[++i].names.front()));
    }
    // Whatever the names find in a folder the folder items listed, the folder items found already.
    const ListedFolder* listed = FindListed(m_listed, FolderText(search.strFolder));
    if (listed && (listed->bTree || !search.bSubfolders)) continue;
    if (!search.bSubfolders && search.names.size() == 1 && !HasWildcards(search.names.front())) {
      FindOneFile(search.strFolder, search.names.front());
      continue;
    }
    if (!Walk(FolderText(search.strFolder), search.bSubfolders, &search.names, false)) return false;
  }
  return true;
}

void CSelectionScan::FindOneFile(const std::string& folder, const std::string& name) {
  std::string path = ChildPath(folder, name);
  FileAttributes attributes;
  int err = 0;
  if (!m_fs.ReadAttributes(path, attributes, err)) return;  // nothing of that name
  if (!attributes.IsRegularFile() || !Keeps(attributes)) return;
  m_files.push_back({std::move(path), attributes});
}

bool CSelectionScan::Walk(const std::string& start, bool tree, const std::vector<std::string>* names, bool record) {
  // The folder of a file item was tried by the source check, which reports the item when it
  // cannot be read.
  WalkRequest request{tree, names, {}, record, names ? start : std::string()};
  // One pattern handed to the listing spares the look-up of every entry that does not match it;
  // a tree needs its sub-folders, so it is listed whole.
  if (!tree && names && names->size() == 1) request.strListingPattern = names->front();
  // A single folder has nothing to overlap with: it is listed on this thread.
  CParallelWalk walk(tree ? m_walkThreads : 1);
  std::vector<WalkerFindings> findings(walk.Threads());
  bool completed = walk.Run(
      start,
      [&](size_t walker, std::string folder, std::vector<std::string>& subfolders) {
        ListWalkedFolder(request, walk, std::move(folder), findings[walker], subfolders);
      },
      m_isStopRequested);
  for (WalkerFindings& found : findings) {
    AppendAll(m_files, found.files);
    AppendAll(m_listed, found.listed);
    AppendAll(m_unreadable, found.unreadable);
  }
  return completed;
}

void CSelectionScan::ListWalkedFolder(const WalkRequest& request, const CParallelWalk& walk, std::string folder,
                                      WalkerFindings& found, std::vector<std::string>& subfolders) const {
  bool keepFiles = true;
  if (m_excluded) {
    if (const ListedFolder* excluded = FindListed(*m_excluded, folder)) {
      if (excluded->bTree) {
        // Everything below is excluded: nothing of it can be selected.
        if (request.bRecord) found.listed.push_back({std::move(folder), true});
        return;
      }
      keepFiles = false;  // its files are all excluded; its sub-folders are still walked
    }
  }

  int err = 0;
  // A folder that cannot be read yields no entries; entries read before a failure are kept. A
  // stopped walk ends the listing: its results are dropped.
  const bool listed = m_fs.ListFolder(
      ListingPath(folder), request.strListingPattern,
      [&](const FolderEntry& entry) {
        if (walk.Stopping()) return false;
        if (LeadsNowhere(entry.statError)) return true;
        if (entry.attributes.isFolder) {
          if (request.bTree && !entry.attributes.isLink) subfolders.push_back(ChildPath(folder, entry.name));
          return true;  // folders are never selected, even when their name matches
        }
        if (keepFiles && (!request.names || MatchesAny(*request.names, entry.name))) {
          FileAttributes attributes = KeptAttributes(entry);
          if (Keeps(attributes)) found.files.push_back({ChildPath(folder, entry.name), attributes});
        }
        return true;
      },
      err);
  // A folder that vanished since its parent was listed (or a start that is none) holds nothing.
  if (!listed && err != ENOENT && err != ENOTDIR && !PathsEqual(folder, request.strUnreported))
    found.unreadable.push_back(ListingPath(folder));
  if (request.bRecord) found.listed.push_back({std::move(folder), request.bTree});
}
