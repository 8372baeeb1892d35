#include "store/job_rules.h"

#include "platform/fs/file_utilities.h"
#include "platform/fs/path_compare.h"

namespace {

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Without one trailing "/" or "\", as the pages compare folders.
std::string_view WithoutTrailingSlash(std::string_view path) {
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  return path;
}

void Add(JobRuleProblems& problems, JobField field, std::string rule) { problems.push_back({field, std::move(rule)}); }

void CheckRange(JobRuleProblems& problems, JobField field, int32_t value, int32_t low, int32_t high) {
  if (value < low || value > high)
    Add(problems, field, "must be " + std::to_string(low) + " to " + std::to_string(high) + ", not " +
                             std::to_string(value));
}

void CheckOptionBits(JobRuleProblems& problems, uint32_t value, uint32_t allowed) {
  if (value & ~allowed) Add(problems, JobField::Options, "holds flags that this job type does not have");
}

void CheckBackup(const JobSettingsRecord& s, const FileItemList& items, JobRuleProblems& problems,
                 const JobRuleContext& context) {
  if (items.empty()) Add(problems, JobField::Items, RULE_SELECT_ITEMS);
  const std::string_view destination = Trimmed(FieldText(s.szFirstFolder));
  if (destination.empty()) {
    Add(problems, JobField::Destination, RULE_ENTER_FOLDER);
  } else {
    for (const auto& item : items) {
      if ((item->dwFlags & ITEM_INCLUDE) &&
          PathsEqual(WithoutTrailingSlash(item->strPath), WithoutTrailingSlash(destination))) {
        Add(problems, JobField::Destination, RULE_DESTINATION_INCLUDED);
        break;
      }
    }
  }
  CheckRange(problems, JobField::BackupType, s.nBackupType, BACKUP_FULL, BACKUP_INCREMENTAL);
  CheckRange(problems, JobField::Mode, s.nMode, 0, 2);
  CheckRange(problems, JobField::CompressionLevel, s.nCompressionLevel, 0, 3);
  CheckRange(problems, JobField::TimeStampFormat, s.nTimeStampFormat, 0, 5);
  if (s.nMode == 1 && Trimmed(FieldText(s.szFileName)).empty()) Add(problems, JobField::FileTitle, RULE_ENTER_TITLE);
  CheckOptionBits(problems, s.dwOptions, 0xFF);
  if (s.dwOptions & JOBOPT_PASSWORD) {
    // A copy has no archive to encrypt: protection asked for there would silently not happen.
    if (s.nMode == 0) Add(problems, JobField::Options, "password protection needs a compression mode: copied files cannot be protected");
    if (context.passwordKnown && FieldText(s.szPassword).empty()) Add(problems, JobField::Password, RULE_ENTER_PASSWORD);
  }
}

void CheckRestore(const JobSettingsRecord& s, JobRuleProblems& problems, const JobRuleContext& context) {
  if (Trimmed(FieldText(s.szFirstFolder)).empty()) Add(problems, JobField::IndexFile, RULE_ENTER_INDEX);
  CheckRange(problems, JobField::Mode, s.nMode, 1, 2);
  CheckOptionBits(problems, s.dwOptions, JOBOPT_OVERWRITE | JOBOPT_PASSWORD);
  if ((s.dwOptions & JOBOPT_PASSWORD) && context.passwordKnown && Trimmed(FieldText(s.szPassword)).empty())
    Add(problems, JobField::Password, RULE_ENTER_PASSWORD);
}

void CheckSynchronize(const JobSettingsRecord& s, JobRuleProblems& problems) {
  const std::string_view first = Trimmed(FieldText(s.szFirstFolder));
  const std::string_view second = Trimmed(FieldText(s.szSecondFolder));
  if (first.empty()) Add(problems, JobField::FirstFolder, RULE_ENTER_FIRST);
  if (second.empty()) Add(problems, JobField::SecondFolder, RULE_ENTER_SECOND);
  if (!first.empty() && !second.empty() && PathsEqual(WithoutTrailingSlash(first), WithoutTrailingSlash(second)))
    Add(problems, JobField::FirstFolder, RULE_FOLDERS_SAME);
  CheckRange(problems, JobField::Mode, s.nMode, 0, 2);
  CheckOptionBits(problems, s.dwOptions, JOBOPT_DELETE_ORPHANS);
  // The settings page clears and disables the option for "Both Folders".
  if (s.nMode == 2 && (s.dwOptions & JOBOPT_DELETE_ORPHANS))
    Add(problems, JobField::Options, "deleting orphans cannot be chosen when both folders are synchronized");
}

void CheckSchedule(const JobSettingsRecord& s, JobRuleProblems& problems) {
  CheckRange(problems, JobField::UseSchedule, s.bUseSchedule, 0, 1);
  CheckRange(problems, JobField::ScheduleKind, s.nScheduleKind, SCHEDULE_ONCE, SCHEDULE_CUSTOM);
  CheckRange(problems, JobField::IntervalDays, s.nIntervalDays, 0, JOB_INTERVAL_MAX);
  CheckRange(problems, JobField::IntervalHours, s.nIntervalHours, 0, JOB_INTERVAL_MAX);
  CheckRange(problems, JobField::IntervalMinutes, s.nIntervalMinutes, 0, JOB_INTERVAL_MAX);
  if (s.dwDayMask & 1u) Add(problems, JobField::DayMask, "bit 0 is never used");
  if (!s.dtScheduleStart.IsValid()) Add(problems, JobField::ScheduleStart, "is not a date and time");
}

void CheckActions(const JobSettingsRecord& s, JobRuleProblems& problems) {
  constexpr uint32_t known = ACT_RUN_BEFORE | ACT_WAIT_BEFORE | ACT_RUN_AFTER | ACT_WAIT_AFTER | ACT_EMAIL |
                             ACT_EMAIL_ALWAYS | ACT_EMAIL_ON_ERROR;
  if (s.dwActions & ~known) Add(problems, JobField::Actions, "holds unknown flags");
}

}  // namespace

size_t JobFieldMaxBytes(JobField field) {
  switch (field) {
    case JobField::Name: return JOB_NAME_MAX_BYTES;
    case JobField::Destination:
    case JobField::IndexFile:
    case JobField::FirstFolder:
    case JobField::SecondFolder: return JOB_FOLDER_MAX_BYTES;
    case JobField::FileTitle: return JOB_TITLE_MAX_BYTES;
    case JobField::ProgramBefore:
    case JobField::ProgramAfter: return JOB_PROGRAM_MAX_BYTES;
    case JobField::Password: return JOB_PASSWORD_MAX_BYTES;
    default: return 0;
  }
}

bool CheckJobFieldText(JobField field, std::string_view text, JobRuleProblems& problems) {
  const size_t limit = JobFieldMaxBytes(field);
  if (limit == 0 || text.size() <= limit) return true;
  Add(problems, field, "at most " + std::to_string(limit) + " bytes (UTF-8), not " + std::to_string(text.size()));
  return false;
}

bool CheckJob(const JobSettingsRecord& settings, const FileItemList& items, JobRuleProblems& problems,
              const JobRuleContext& context) {
  const size_t before = problems.size();
  if (Trimmed(FieldText(settings.szName)).empty()) Add(problems, JobField::Name, RULE_ENTER_NAME);
  switch (settings.nJobType) {
    case JOB_BACKUP: CheckBackup(settings, items, problems, context); break;
    case JOB_RESTORE: CheckRestore(settings, problems, context); break;
    case JOB_SYNCHRONIZE: CheckSynchronize(settings, problems); break;
    default: CheckRange(problems, JobField::JobType, settings.nJobType, JOB_BACKUP, JOB_SYNCHRONIZE); break;
  }
  CheckSchedule(settings, problems);
  CheckActions(settings, problems);
  return problems.size() == before;
}

bool CheckJobFolders(const JobSettingsRecord& settings, JobRuleProblems& problems) {
  const size_t before = problems.size();
  auto check = [&](JobField field, std::string_view path) {
    const std::string text(Trimmed(path));
    if (!text.empty() && PathExists(text) && !IsFolder(text)) Add(problems, field, RULE_NOT_A_FOLDER);
  };
  if (settings.nJobType == JOB_BACKUP) check(JobField::Destination, FieldText(settings.szFirstFolder));
  if (settings.nJobType == JOB_SYNCHRONIZE) {
    check(JobField::FirstFolder, FieldText(settings.szFirstFolder));
    check(JobField::SecondFolder, FieldText(settings.szSecondFolder));
  }
  return problems.size() == before;
}
