// The rules a job's settings and items must meet before they are stored: the limits of the record
// fields and the checks the job editor's pages make when they are left. The desktop editor and
// ostrana-cli both call these, so that a job one of them accepts the other accepts too. Pure
// checks on values: nothing here reads or writes a file, and nothing knows of widgets or options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/job_records.h"

// The fields a rule is about. A caller names them in its own way (a control to focus, an option).
enum class JobField {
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
inline constexpr size_t JOB_NAME_MAX_BYTES = 59;
inline constexpr size_t JOB_FOLDER_MAX_BYTES = 259;    // szFirstFolder, szSecondFolder
inline constexpr size_t JOB_TITLE_MAX_BYTES = 59;      // szFileName as the settings page takes it
inline constexpr size_t JOB_PROGRAM_MAX_BYTES = 259;   // szProgramBefore, szProgramAfter
inline constexpr size_t JOB_PASSWORD_MAX_BYTES = 19;
inline constexpr int32_t JOB_INTERVAL_MAX = 999;

struct JobRuleProblem {
  JobField field;
  std::string rule;  // what is wrong, as the user is told ("Please enter a Job Name")
};
using JobRuleProblems = std::vector<JobRuleProblem>;

// The usable length of a text field, in bytes; 0 for a field that is not text or has no limit.
size_t JobFieldMaxBytes(JobField field);

// A text for `field` that is longer than the field can hold adds a problem
// ("at most 59 bytes (UTF-8), not 64"); the record would otherwise cut it. True when it fits.
bool CheckJobFieldText(JobField field, std::string_view text, JobRuleProblems& problems);

struct JobRuleContext {
  // False while a password-protected job's password is not at hand (a job made from an export,
  // which carries none): the missing password is then not refused.
  bool passwordKnown = true;
};

// Every rule for a whole job, in the order of the editor's pages: the name, the items, the location,
// the settings of the job's type, the schedule and the actions. Adds one problem per broken rule;
// true when there is none. Texts are taken from the record's fields, which hold at most their
// usable length (check texts with CheckJobFieldText before they are put there).
bool CheckJob(const JobSettingsRecord& settings, const FileItemList& items, JobRuleProblems& problems,
              const JobRuleContext& context = {});

// The page texts of the rules, for callers that show them.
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

// The folders a job names that exist on this machine must be folders: the destination of a
// backup and the two folders of a synchronize (a folder that does not exist yet is accepted, as
// the pages accept it: the run makes or reports it). Adds a problem per path that names a file.
bool CheckJobFolders(const JobSettingsRecord& settings, JobRuleProblems& problems);
inline constexpr const char RULE_NOT_A_FOLDER[] = "names a file, not a folder";
