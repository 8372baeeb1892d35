// Jobs as JSON, for export and import:
//
//   {"ostrana-jobs": 1,
//    "jobs": [{"id": 7, "type": "backup", "name": "Docs", ... every field as show names it ...,
//              "items": [{"path": "/home/me/Docs/", "include": true, "kind": "folder",
//                         "subfolders": true}],
//              "extras": {"some.key": "value"}}]}
//
// Field values are texts as show gives them; import also takes true/false for yes/no fields and
// numbers for numeric ones. No password is ever written.
#pragma once

#include <string>
#include <vector>

#include "cli/cli_job_fields.h"

inline constexpr int CLI_JOBS_FORMAT = 1;

// The JSON text of the jobs, with their entries (the run times); ends with a line feed.
std::string JobsToJson(const std::vector<std::pair<const JobListRecord*, const CliJob*>>& jobs);

struct ImportedJob {
  uint32_t id = 0;  // as given, 0 when none
  CliJob job;
};
// Reads the text of an export. False with problems when it is not JSON (the line and column named),
// not of this form, or holds a value that a field does not take; `jobs` is then unusable.
bool JobsFromJson(const std::string& text, std::vector<ImportedJob>& jobs, CliProblems& problems);
