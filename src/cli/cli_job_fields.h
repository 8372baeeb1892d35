// The fields of a job as ostrana-cli names them: the one place where show, set, new, export and
// import turn record fields into text and text back into record fields. Each value is checked
// here for its form (a number, one of the names) and its length; the rules of a whole job come
// from store/job_rules.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/job_extras.h"
#include "store/job_records.h"
#include "store/job_rules.h"

// A job as the commands edit it: its settings record (password in the field, as in memory), its
// items and its extra settings.
struct CliJob {
  JobSettingsList settings;  // one record
  FileItemList items;
  JobExtras extras;
  JobSettingsRecord& Settings() { return *settings.front(); }
  const JobSettingsRecord& Settings() const { return *settings.front(); }
};

// A problem with a value, for the user: "<field>: <what is wrong>".
struct CliProblem {
  std::string field;
  std::string text;
};
using CliProblems = std::vector<CliProblem>;

// How a field may be given.
enum class CliFieldAccess {
  Settable,  // by new, set and import
  Imported,  // by import only (fixed when the job is made: the index of a restore, the GUI's page)
  Shown,     // shown and exported, never taken back (the run times)
};

enum class CliValueKind { Text, YesNo, Number };

struct CliField {
  const char* name;
  unsigned types;  // bit 1 << nJobType of the job types that have the field
  CliFieldAccess access;
  JobField rule;   // the field of store/job_rules.h that it is checked as
  std::string (*get)(const CliJob& job, const JobListRecord* entry);
  // False with `why` set when the text is not a value of the field (nothing changed then).
  bool (*set)(CliJob& job, std::string_view text, std::string& why);
  CliValueKind kind = CliValueKind::Text;  // how export writes the value
};

// Every field, in the order they are shown and exported.
const std::vector<CliField>& CliFields();
// The field of that name for a job of `nJobType`, or nullptr.
const CliField* FindCliField(std::string_view name, int32_t nJobType);

// The text of a field of `job` (the entry gives the run times; it may be null for a new job).
std::string GetCliField(const CliField& field, const CliJob& job, const JobListRecord* entry);
// Sets a field from its text. False, with a problem added, when the text is not a value of the
// field; the record is unchanged then.
bool SetCliField(const CliField& field, CliJob& job, std::string_view text, CliProblems& problems);

// "schedule": one text for the whole schedule, set with SetCliSchedule; see the help of new.
bool SetCliSchedule(JobSettingsRecord& settings, std::string_view text, CliProblems& problems);
std::string GetCliSchedule(const JobSettingsRecord& settings);

// Dates as the fields show them, in local time: "YYYY-MM-DD HH:MM:SS"; empty for no date.
std::string FormatCliDate(const DateTimeStamp& stamp);
// Takes "YYYY-MM-DD HH:MM[:SS]" (or with "T" between date and time).
bool ParseCliDate(std::string_view text, DateTimeStamp& stamp);

// An item as show gives it: "include folder+subfolders /path/".
std::string FormatCliItem(const FileItem& item);

// The problems of store/job_rules.h, named as the CLI names their fields.
void AddRuleProblems(const JobRuleProblems& rules, int32_t nJobType, CliProblems& problems);
// Prints "ostrana-cli: <field>: <text>" for each problem on standard error.
void PrintProblems(const CliProblems& problems);

// The job-type names of the command line: "backup", "restore", "sync"; -1 for another text.
int32_t ParseCliJobType(std::string_view text);
const char* CliJobTypeName(int32_t nJobType);
