/*
 * Checks a whole job by running the rules of its parts in turn and collecting what they refuse.
 * CheckJob makes the checks shared by the job types itself and leaves the rest to a helper chosen
 * by nJobType, because the same field or option bit means different things from type to type.
 * Problems are appended to the caller's list, so one refusal does not stop the later checks.
 * CheckJobFolders reports the same way but needs a file system, and CheckJob does not call it.
 */
#include "store/job_rules.h"

namespace {

// However many flags are outside the mask, one problem is added. A synchronize allows 0x1, so 0x81
// leaves 0x80 and is refused.
void CheckOptionBits(JobRuleProblems& problems, uint32_t value, uint32_t allowed) {
  if (value & ~allowed) problems.push_back({JobField::Options, "holds flags that this job type does not have"});
}

void CheckBackup(const JobSettingsRecord& s, const FileItemList& items, JobRuleProblems& problems,
                 const JobRuleContext& context) {
  AddProblem(problems, CheckItemList(items));
  AddProblem(problems, CheckBackupDestination(FieldText(s.szFirstFolder), items));
  AddProblem(problems, CheckRange(JobField::BackupType, s.nBackupType, BACKUP_FULL, BACKUP_INCREMENTAL));
  AddProblem(problems, CheckRange(JobField::Mode, s.nMode, 0, 2));
  AddProblem(problems, CheckRange(JobField::CompressionLevel, s.nCompressionLevel, 0, 3));
  AddProblem(problems, CheckRange(JobField::TimeStampFormat, s.nTimeStampFormat, 0, 5));
  AddProblem(problems, CheckFileTitle(s.nMode, FieldText(s.szFileName)));
  // 0xFF covers the eight JOBOPT bits, 0x1 to 0x80; 0x100 would be refused.
  CheckOptionBits(problems, s.dwOptions, 0xFF);
  AddProblem(problems, CheckPasswordProtection(s.nMode, s.dwOptions));
  // Without the flag, a password left in the record is not looked at.
  if ((s.dwOptions & JOBOPT_PASSWORD) && context.passwordKnown)
    AddProblem(problems, CheckJobPassword(JOB_BACKUP, FieldText(s.szPassword)));
}

void CheckRestore(const JobSettingsRecord& s, JobRuleProblems& problems, const JobRuleContext& context) {
  AddProblem(problems, CheckIndexFileLocation(FieldText(s.szFirstFolder)));
  // The range starts at 1 here, where a backup's starts at 0.
  AddProblem(problems, CheckRange(JobField::Mode, s.nMode, 1, 2));
  CheckOptionBits(problems, s.dwOptions, JOBOPT_OVERWRITE | JOBOPT_PASSWORD);
  if ((s.dwOptions & JOBOPT_PASSWORD) && context.passwordKnown)
    AddProblem(problems, CheckJobPassword(JOB_RESTORE, FieldText(s.szPassword)));
}

void CheckSynchronize(const JobSettingsRecord& s, JobRuleProblems& problems) {
  const std::string_view first = FieldText(s.szFirstFolder);
  const std::string_view second = FieldText(s.szSecondFolder);
  // The page shows one problem at a time; both missing folders are told here at once.
  if (TrimBlanks(first).empty() && TrimBlanks(second).empty()) {
    problems.push_back({JobField::FirstFolder, RULE_ENTER_FIRST});
    problems.push_back({JobField::SecondFolder, RULE_ENTER_SECOND});
  } else {
    // A pair with just one blank folder still comes here, so CheckSyncFolders has to deal with it.
    AddProblem(problems, CheckSyncFolders(first, second));
  }
  AddProblem(problems, CheckRange(JobField::Mode, s.nMode, 0, 2));
  CheckOptionBits(problems, s.dwOptions, JOBOPT_DELETE_ORPHANS);
  // The settings page clears and disables the option for "Both Folders".
  if (s.nMode == 2 && (s.dwOptions & JOBOPT_DELETE_ORPHANS))
    problems.push_back({JobField::Options, "deleting orphans cannot be chosen when both folders are synchronized"});
}

}  // namespace

bool CheckJob(const JobSettingsRecord& settings, const FileItemList& items, JobRuleProblems& problems,
              const JobRuleContext& context) {
  // The list may already hold problems from an earlier check, so the result compares sizes instead
  // of testing for an empty list.
  const size_t before = problems.size();
  AddProblem(problems, CheckJobName(FieldText(settings.szName)));
  switch (settings.nJobType) {
    case JOB_BACKUP: CheckBackup(settings, items, problems, context); break;
    case JOB_RESTORE: CheckRestore(settings, problems, context); break;
    case JOB_SYNCHRONIZE: CheckSynchronize(settings, problems); break;
    // Only types outside 0 to 2 get here, so the value is outside the range passed.
    default: AddProblem(problems, CheckRange(JobField::JobType, settings.nJobType, JOB_BACKUP, JOB_SYNCHRONIZE)); break;
  }
  CheckSchedule(settings, problems);
  AddProblem(problems, CheckProgramLines(FieldText(settings.szProgramBefore), FieldText(settings.szProgramAfter)));
  AddProblem(problems, CheckActionFlags(settings.dwActions));
  return problems.size() == before;
}

// A restore matches neither test and adds nothing, so the result is true.
bool CheckJobFolders(const JobSettingsRecord& settings, JobRuleProblems& problems, FileSystem& fs) {
  const size_t before = problems.size();
  if (settings.nJobType == JOB_BACKUP)
    AddProblem(problems, CheckLocationIsFolder(JobField::Destination, FieldText(settings.szFirstFolder), fs));
  if (settings.nJobType == JOB_SYNCHRONIZE) {
    AddProblem(problems, CheckLocationIsFolder(JobField::FirstFolder, FieldText(settings.szFirstFolder), fs));
    AddProblem(problems, CheckLocationIsFolder(JobField::SecondFolder, FieldText(settings.szSecondFolder), fs));
  }
  return problems.size() == before;
}
