// The checks of the job editor's Location page, without a window, so that the command-line runner
// can apply the same rules: the destination folder of a backup, the index file of a restore, the
// two folders of a synchronize. Texts are UTF-8 as typed; the record's path fields keep at most
// 259 bytes of it, and a longer text is refused, never cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "store/job_records.h"

// The bytes a location field of the settings record (szFirstFolder, szSecondFolder) keeps.
constexpr size_t kLocationFieldBytes = sizeof(JobSettingsRecord::szFirstFolder) - 1;

// Which edit a problem is about.
enum class LocationField { None, First, Second };

// A refused location: the message to show (empty when nothing is wrong) and the edit to focus.
struct LocationProblem {
  std::string text;
  LocationField field = LocationField::None;
  bool Refused() const { return !text.empty(); }
};

// `text` without leading and trailing blanks (spaces, tabs, line ends).
std::string_view TrimLocation(std::string_view text);

// True when two location texts name the same folder to the editor: each without one trailing "/",
// compared as the file system compares paths (ComparePaths).
bool SameLocation(std::string_view a, std::string_view b);

// Backup: the destination must be given, must fit its field, and must not be (as SameLocation sees
// it) the path of an include item of the job. A destination inside an included folder is accepted.
LocationProblem CheckBackupDestination(std::string_view folder, const FileItemList& items);

// Restore: the index file must be given and must fit its field.
LocationProblem CheckIndexFileLocation(std::string_view path);

// Synchronize: both folders given, both fitting their fields, and not the same folder.
LocationProblem CheckSyncFolders(std::string_view first, std::string_view second);
