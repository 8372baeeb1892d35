// One side (include or exclude) of the source selection: lists the folders its folder items name
// (with sub-folders, the whole tree below) and searches the names its file items name, and keeps
// every file found with the attributes its folder listing gave.
//
// Each folder is listed at most once per side for the folder items: items are taken in path order,
// and a folder already listed as part of a tree is not listed again. A file item whose folder (or,
// with sub-folders, whose tree) the folder items have already listed adds nothing and is skipped.
// Folder links are never descended into. The folders of a tree are listed by a few walker threads
// at once (CParallelWalk); what one walk finds is the same whatever their number.
//
// A folder that exists but cannot be listed (no permission to read it, a path longer than the
// system takes, a read error) is passed over: the rest is still listed, and the folder is named in
// Unreadable() so that the run can report it. A folder that is gone (ENOENT, ENOTDIR) is not.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/file_attributes.h"
#include "platform/fs/file_system.h"
#include "platform/threads/parallel_walk.h"

struct ScannedFile {
  std::string strPath;
  FileAttributes attributes;
};

// A folder listed for a folder item, in the text the file paths below it begin with (no trailing
// "/"; "" for the top of the file system). `bTree`: every walkable folder below was listed too.
struct ListedFolder {
  std::string strPath;
  bool bTree = false;
};

// How many folders of a tree a scan lists at once on this machine.
unsigned DefaultWalkThreads();

class CSelectionScan {
 public:
  using StopCheck = std::function<bool()>;
  // Folders are listed through `fs`, which must outlive the scan. `isStopRequested` is called on
  // the thread that runs the scan only. `walkThreads`: how many folders of a tree are listed at
  // once (0: DefaultWalkThreads()).
  CSelectionScan(FileSystem& fs, StopCheck isStopRequested, unsigned walkThreads = 0);

  // A folder item's path (its final "/" optional). An empty path names nothing and is ignored.
  void AddFolderItem(std::string_view path, bool subfolders);
  // A file item's path: a name or a pattern with "*" and "?" in its last part. A path ending with
  // "/" names no file and is ignored.
  void AddFileItem(std::string_view path, bool subfolders);

  // The exclude side of the same selection, already run: its folders give no files here, and its
  // trees are not entered at all (everything in them is excluded).
  void ExcludeFoldersOf(const CSelectionScan& excludeSide) { m_excluded = &excludeSide.m_listed; }

  // Only the files whose attributes (as Files() gives them) pass `keep` are kept; by default every
  // file found. Called on the walker threads, several at once: `keep` must be safe for that.
  using FileFilter = std::function<bool(const FileAttributes&)>;
  void KeepOnly(FileFilter keep) { m_keep = std::move(keep); }

  // Lists and searches everything. False when a stop was requested (the results are then partial).
  // The file system is reached from the walker threads.
  bool Run();

  // The folders listed for the folder items, sorted by PathLess.
  const std::vector<ListedFolder>& Listed() const { return m_listed; }
  // Every file found and kept, in no particular order, possibly more than once.
  std::vector<ScannedFile>& Files() { return m_files; }
  // The folders that could not be listed, as paths without a trailing "/" ("/" for the top), once
  // each, sorted by PathLess. The folder a file item names is not among them: the source check
  // reports that item when nothing in its folder can be found.
  const std::vector<std::string>& Unreadable() const { return m_unreadable; }

 private:
  struct FolderItem {
    std::string strFolder;
    bool bSubfolders;
  };
  struct NameSearch {
    std::string strFolder;
    bool bSubfolders;
    std::vector<std::string> names;
  };

  // What one walk lists and keeps.
  struct WalkRequest {
    bool bTree;                             // every walkable folder below the start too
    const std::vector<std::string>* names;  // null: every file; otherwise those whose name matches one
    std::string strListingPattern;          // handed to the listing; empty: every entry
    bool bRecord;                           // the folders listed go into m_listed
    std::string strUnreported;              // a folder whose failure is not put in m_unreadable
  };
  // What one walker found in its folders.
  struct WalkerFindings {
    std::vector<ScannedFile> files;
    std::vector<ListedFolder> listed;
    std::vector<std::string> unreadable;
  };

  bool RunFolderItems();
  bool RunNameSearches();
  // Lists `start` and, with `tree`, every walkable folder below. `names` null: every file is kept;
  // otherwise the files whose name matches one of them. With `record`, the folders listed go into
  // m_listed.
  bool Walk(const std::string& start, bool tree, const std::vector<std::string>* names, bool record);
  // Lists one folder of a walk on a walker thread: its files into `found`, its walkable sub-folders
  // into `subfolders`. Reads the scan's members and changes none of them.
  void ListWalkedFolder(const WalkRequest& request, const CParallelWalk& walk, std::string folder,
                        WalkerFindings& found, std::vector<std::string>& subfolders) const;
  void FindOneFile(const std::string& folder, const std::string& name);
  bool Keeps(const FileAttributes& attributes) const { return !m_keep || m_keep(attributes); }
  void KeepSortedTail(size_t firstNew);
  const ListedFolder* FindListed(const std::vector<ListedFolder>& list, std::string_view folder) const;

  FileSystem& m_fs;
  StopCheck m_isStopRequested;
  unsigned m_walkThreads;
  FileFilter m_keep;
  std::vector<FolderItem> m_folderItems;
  std::vector<NameSearch> m_nameSearches;
  const std::vector<ListedFolder>* m_excluded = nullptr;
  std::vector<ListedFolder> m_listed;
  std::vector<ScannedFile> m_files;
  std::vector<std::string> m_unreadable;
};
