/*
 * Checks the folders and files typed as a job's locations and returns the first problem found, or
 * an empty problem when all is well. CheckOne comes first for each text, so the comparisons that
 * follow work on texts that are not blank. Lengths are measured on the text as typed, but
 * comparisons and disk lookups use it without its outer blanks.
 */
#include "store/job_rules_location.h"

#include "platform/fs/file_utilities.h"
#include "platform/fs/path_compare.h"

namespace {

std::string_view WithoutOneTrailingSlash(std::string_view path) {
  // Just one slash goes: "/data/" becomes "/data", but "/data//" becomes "/data/". The root
  // becomes empty and so equals an empty text, which the callers here rule out beforehand.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The common part of every location edit: given, and fitting the field (as typed, blanks included,
// since the text is stored as typed).
JobRuleProblem CheckOne(std::string_view text, const char* emptyMessage, JobField field) {
  if (TrimBlanks(text).empty()) return {field, emptyMessage};
  return CheckFieldLength(field, text);
}

}  // namespace

bool SameLocation(std::string_view a, std::string_view b) {
  return PathsEqual(WithoutOneTrailingSlash(a), WithoutOneTrailingSlash(b));
}

JobRuleProblem CheckBackupDestination(std::string_view folder, const FileItemList& items) {
  JobRuleProblem problem = CheckOne(folder, RULE_ENTER_FOLDER, JobField::Destination);
  if (problem.Refused()) return problem;
  const std::string_view destination = TrimBlanks(folder);
  for (const auto& item : items) {
    // Exclude items are passed over, so a destination may be the same folder as one of them.
    if ((item->dwFlags & ITEM_INCLUDE) && SameLocation(item->strPath, destination))
      return {JobField::Destination, RULE_DESTINATION_INCLUDED};
  }
  return {};
}

JobRuleProblem CheckIndexFileLocation(std::string_view path) {
  return CheckOne(path, RULE_ENTER_INDEX, JobField::IndexFile);
}

JobRuleProblem CheckSyncFolders(std::string_view first, std::string_view second) {
  JobRuleProblem problem = CheckOne(first, RULE_ENTER_FIRST, JobField::FirstFolder);
  if (problem.Refused()) return problem;
  problem = CheckOne(second, RULE_ENTER_SECOND, JobField::SecondFolder);
  if (problem.Refused()) return problem;
  if (SameLocation(TrimBlanks(first), TrimBlanks(second))) return {JobField::FirstFolder, RULE_FOLDERS_SAME};
  return {};
}

JobRuleProblem CheckLocationIsFolder(JobField field, std::string_view path, FileSystem& fs) {
  const std::string text(TrimBlanks(path));
  if (text.empty() || !PathExists(text, fs) || IsFolder(text, fs)) return {};
  return {field, std::string(JobFieldCaption(field)) + " " + RULE_NOT_A_FOLDER + "."};
}
