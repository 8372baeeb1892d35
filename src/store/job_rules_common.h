// What every job rule shares: the fields a rule is about, the usable length of each text field,
// the texts the user is told and the one form of a problem. The rules themselves are in the
// job_rules_*.h parts; callers include store/job_rules.h, which gathers them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/job_records.h"

// The fields a rule is about. A caller names them in its own way (a control to focus, an option).
enum class JobField {
  None,
  Name,
  JobType,
  Items,
  Destination,     // backup: szFirstFolder
  IndexFile,       // restore: szFirstFolder
  FirstFolder,     // synchronize: szFirstFolder
  SecondFolder,    // synchronize: szSecondFolder
  FileTitle,       // szFileName
  BackupType,
  Mode,            // backup: compression mode; restore: mode of the backup; synchronize: direction
  CompressionLevel,
  TimeStampFormat,
  Options,         // dwOptions
  Password,
  UseSchedule,
  ScheduleKind,
  IntervalDays,
  IntervalHours,
  IntervalMinutes,
  DayMask,
  ScheduleStart,
  ProgramBefore,
  ProgramAfter,
  Actions,         // dwActions
};

// Usable lengths of the text fields, in UTF-8 bytes (each field's size minus its terminator).
inline constexpr size_t JOB_NAME_MAX_BYTES = sizeof(JobSettingsRecord::szName) - 1;
inline constexpr size_t JOB_FOLDER_MAX_BYTES = sizeof(JobSettingsRecord::szFirstFolder) - 1;
inline constexpr size_t JOB_TITLE_MAX_BYTES = 59;  // szFileName as the settings page takes it
inline constexpr size_t JOB_PROGRAM_MAX_BYTES = sizeof(JobSettingsRecord::szProgramBefore) - 1;
inline constexpr size_t JOB_PASSWORD_MAX_BYTES = sizeof(JobSettingsRecord::szPassword) - 1;
static_assert(JOB_FOLDER_MAX_BYTES == sizeof(JobSettingsRecord::szSecondFolder) - 1);
static_assert(JOB_PROGRAM_MAX_BYTES == sizeof(JobSettingsRecord::szProgramAfter) - 1);
static_assert(JOB_TITLE_MAX_BYTES < sizeof(JobSettingsRecord::szFileName));

// A broken rule: the field it is about and what the user is told. An empty text means no problem.
struct JobRuleProblem {
  JobField field = JobField::None;
  std::string rule;
  bool Refused() const { return !rule.empty(); }
};
using JobRuleProblems = std::vector<JobRuleProblem>;

// The texts of the rules, as the editor's pages show them and ostrana-cli prints them.
inline constexpr const char RULE_ENTER_NAME[] = "Please enter a Job Name";
inline constexpr const char RULE_SELECT_ITEMS[] = "Please select your Files or Folders";
inline constexpr const char RULE_ENTER_FOLDER[] = "Please enter the Folder Location";
inline constexpr const char RULE_ENTER_INDEX[] = "Please enter the Index File Location";
inline constexpr const char RULE_ENTER_FIRST[] = "Please enter the First Folder Location";
inline constexpr const char RULE_ENTER_SECOND[] = "Please enter the Second Folder Location";
inline constexpr const char RULE_DESTINATION_INCLUDED[] = "The destination folder cannot be included in the folder list.";
inline constexpr const char RULE_FOLDERS_SAME[] = "The First and Second Folder Location cannot be the same.";
inline constexpr const char RULE_ENTER_TITLE[] = "Please enter a File Title";
inline constexpr const char RULE_ENTER_PASSWORD[] = "Please enter a password";
inline constexpr const char RULE_PROTECTION_NEEDS_ZIP[] =
    "Password protection needs a compression mode: copied files cannot be protected";
// A path that must be a folder and names an existing file (the short form, after a field's name).
inline constexpr const char RULE_NOT_A_FOLDER[] = "names a file, not a folder";

// `text` without leading and trailing blanks (spaces, tabs, line ends), as every rule trims.
std::string_view TrimBlanks(std::string_view text);

// The usable length of a text field, in bytes; 0 for a field that is not text or has no limit.
size_t JobFieldMaxBytes(JobField field);
// How a message names the field: "The Job Name", "The Folder Location", "The password" ...
const char* JobFieldCaption(JobField field);

// The one refusal of a text longer than its field: "<caption> is too long: at most N bytes
// (UTF-8), not M". No problem when `text` fits. Texts are refused, never cut.
JobRuleProblem CheckFieldLength(JobField field, std::string_view text);
// The same, added to `problems`; true when the text fits.
bool CheckJobFieldText(JobField field, std::string_view text, JobRuleProblems& problems);
// Adds `problem` when it refuses; true when it does not.
bool AddProblem(JobRuleProblems& problems, JobRuleProblem problem);
