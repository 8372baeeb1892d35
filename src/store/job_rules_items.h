// The rules of a backup job's item list (the File List page): what a typed, picked or dropped path
// becomes, the picture of an item, how a row finds its item and when the list will do. An item's
// path has no length limit: the store keeps a long path over several records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fs/file_system.h"
#include "store/job_records.h"
#include "store/job_rules_common.h"

// The pictures of the item list, in the order of the strip: 0 folder excluded, 1 folder included,
// 2 file excluded, 3 file included, 4 folder with sub-folders excluded, 5 the same included;
// a file item with sub-folders gets 6 (excluded) or 7 (included).
int ItemPicture(uint32_t dwFlags);
// The program image of a picture ("folder_included" ...); 6 and 7 show as the file's pictures.
const char* ItemPictureName(int picture);

// What became of a path offered as an item.
enum class ItemVerdict {
  kItem,         // `item` holds the new item
  kEmpty,        // nothing to add
  kNotAbsolute,  // the path does not begin with "/": it would mean a different place to every run
};
struct ItemChoice {
  ItemVerdict verdict = ItemVerdict::kEmpty;
  FileItem item;
};

// A Template text (blanks around it are removed first) as an include or exclude item: an existing
// folder, or a text ending with "/", is a folder item and ends with "/"; anything else (a file, a
// wildcard pattern, a path that does not exist) is a file item. Never with sub-folders.
ItemChoice ItemFromTemplate(std::string_view text, bool include, FileSystem& fs = SystemFileSystem());
// A path the picker returned (a folder's path ends with "/").
ItemChoice ItemFromPickedPath(std::string_view path, bool include, bool subfolders);
// A path dropped on the page: an include item, a folder item with "/" when it is a folder, else a
// file item. kEmpty when its status cannot be read (it is then skipped).
ItemChoice ItemFromDroppedPath(std::string_view path, FileSystem& fs = SystemFileSystem());

// The message for a path refused with `verdict` (kNotAbsolute).
std::string ItemRefusalMessage(ItemVerdict verdict, std::string_view path);
// A backup needs at least one item: RULE_SELECT_ITEMS (field Items) for an empty list.
JobRuleProblem CheckItemList(const FileItemList& items);

// "<path> is already in the list"
std::string DuplicateItemMessage(std::string_view path);

// The folder part of `text`, without its trailing "/" (the root stays "/"); "" when the text has
// no folder part. The page remembers it as the picker's starting point.
std::string RememberedFolderOf(std::string_view text);

// The index of the first item whose path equals `path` as the file system compares paths; -1.
int FindItemByPath(const FileItemList& items, std::string_view path);
