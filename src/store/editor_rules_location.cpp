#include "store/editor_rules_location.h"

#include "platform/fs/path_compare.h"

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view WithoutOneTrailingSlash(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string TooLong(std::string_view what) {
  return std::string("The ") + std::string(what) + " is too long: at most " + std::to_string(kLocationFieldBytes) +
         " bytes can be kept";
}

// The common part of every location edit: given, and fitting the field (as typed, blanks included,
// since the text is stored as typed).
LocationProblem CheckOne(std::string_view text, std::string_view emptyMessage, std::string_view what,
                         LocationField field) {
  if (TrimLocation(text).empty()) return {std::string(emptyMessage), field};
  if (text.size() > kLocationFieldBytes) return {TooLong(what), field};
  return {};
}

}  // namespace

std::string_view TrimLocation(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool SameLocation(std::string_view a, std::string_view b) {
  return PathsEqual(WithoutOneTrailingSlash(a), WithoutOneTrailingSlash(b));
}

LocationProblem CheckBackupDestination(std::string_view folder, const FileItemList& items) {
  LocationProblem problem =
      CheckOne(folder, "Please enter the Folder Location", "Folder Location", LocationField::First);
  if (problem.Refused()) return problem;
  const std::string_view destination = TrimLocation(folder);
  for (const auto& item : items) {
    if ((item->dwFlags & ITEM_INCLUDE) && SameLocation(item->strPath, destination))
      return {"The destination folder cannot be included in the folder list.", LocationField::First};
  }
  return {};
}

LocationProblem CheckIndexFileLocation(std::string_view path) {
  return CheckOne(path, "Please enter the Index File Location", "Index File Location", LocationField::First);
}

LocationProblem CheckSyncFolders(std::string_view first, std::string_view second) {
  LocationProblem problem =
      CheckOne(first, "Please enter the First Folder Location", "First Folder Location", LocationField::First);
  if (problem.Refused()) return problem;
  problem = CheckOne(second, "Please enter the Second Folder Location", "Second Folder Location",
                     LocationField::Second);
  if (problem.Refused()) return problem;
  if (SameLocation(TrimLocation(first), TrimLocation(second)))
    return {"The First and Second Folder Location cannot be the same.", LocationField::First};
  return {};
}
