/*
 * Turns a path from one of three sources (typed text, the picker, a drop) into an ItemChoice, and
 * answers the questions the item list has about its rows. Typed text and drops may ask the file
 * system whether a path is a folder, while the picker's path is judged by its last character
 * alone. A path that gets that far ends in Checked, which sets the verdict. Making an item does
 * not look for duplicates: that is a separate call to FindItemByPath.
 */
#include "store/job_rules_items.h"

#include "platform/fs/file_utilities.h"
#include "platform/fs/path_compare.h"
#include "platform/fs/path_splitter.h"

int ItemPicture(uint32_t dwFlags) {
  const int included = (dwFlags & ITEM_INCLUDE) ? 1 : 0;
  const int kind = (dwFlags & ITEM_FOLDER) ? 0 : 2;
  // The three terms never overlap (1, 2 and 4), so each mix of flags has its own number: an
  // included folder with sub-folders gives 0 + 1 + 4 = 5.
  return kind + included + ((dwFlags & ITEM_SUBFOLDERS) ? 4 : 0);
}

const char* ItemPictureName(int picture) {
  static const char* const names[] = {
      "folder_excluded",           "folder_included",           "file_excluded", "file_included",
      "folder_excluded_subfolders", "folder_included_subfolders", "file_excluded", "file_included",
  };
  // A picture outside 0 to 7 falls back to "file_excluded" instead of reading past the table.
  return picture >= 0 && picture < 8 ? names[picture] : names[2];
}

namespace {

ItemChoice Checked(std::string path, uint32_t flags) {
  ItemChoice choice;
  if (path.empty()) return choice;
  if (path.front() != '/') {
    choice.verdict = ItemVerdict::kNotAbsolute;
  } else {
    choice.verdict = ItemVerdict::kItem;
  }
  // A refused path is filled in as well, so the caller must look at the verdict, not at whether
  // the item has a path.
  choice.item.dwFlags = flags;
  choice.item.strPath = std::move(path);
  return choice;
}

}  // namespace

ItemChoice ItemFromTemplate(std::string_view text, bool include, FileSystem& fs) {
  const std::string path(TrimBlanks(text));
  if (path.empty()) return {};
  const uint32_t side = include ? ITEM_INCLUDE : 0;
  // Only a full path is looked at on disk: a relative one is refused below in any case.
  if (path.back() == '/' || (path.front() == '/' && IsFolder(path, fs)))
    return Checked(AddTrailingSlash(path), side | ITEM_FOLDER);
  return Checked(path, side | ITEM_FILE);
}

ItemChoice ItemFromPickedPath(std::string_view path, bool include, bool subfolders) {
  if (path.empty()) return {};
  uint32_t flags = (include ? ITEM_INCLUDE : 0) | (subfolders ? ITEM_SUBFOLDERS : 0);
  flags |= path.back() == '/' ? ITEM_FOLDER : ITEM_FILE;
  return Checked(std::string(path), flags);
}

ItemChoice ItemFromDroppedPath(std::string_view path, FileSystem& fs) {
  if (path.empty()) return {};
  FileAttributes attributes;
  int err = 0;
  if (!fs.ReadAttributes(std::string(path), attributes, err)) return {};
  if (attributes.isFolder) return Checked(AddTrailingSlash(path), ITEM_INCLUDE | ITEM_FOLDER);
  return Checked(std::string(path), ITEM_INCLUDE | ITEM_FILE);
}

std::string ItemRefusalMessage(ItemVerdict verdict, std::string_view path) {
  switch (verdict) {
    case ItemVerdict::kNotAbsolute:
      return std::string(path) + " is not a full path: a path begins with \"/\"";
    default:
      return {};
  }
}

JobRuleProblem CheckItemList(const FileItemList& items) {
  if (items.empty()) return {JobField::Items, RULE_SELECT_ITEMS};
  return {};
}

std::string DuplicateItemMessage(std::string_view path) { return std::string(path) + " is already in the list"; }

std::string RememberedFolderOf(std::string_view text) {
  const std::string folder = CPathSplitter(text).DriveAndFolder();
  // The root returns early because its only character is also its trailing slash.
  if (folder == "/") return folder;
  return RemoveTrailingSlash(folder);
}

int FindItemByPath(const FileItemList& items, std::string_view path) {
  for (size_t i = 0; i < items.size(); ++i)
    if (PathsEqual(items[i]->strPath, path)) return static_cast<int>(i);
  return -1;
}
