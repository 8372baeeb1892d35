/*
 * Checks the name, title and password settings of a job one value at a time, each function
 * returning a single problem or an empty one.
 */
#include "store/job_rules_settings.h"

#include "store/job_records.h"

JobRuleProblem CheckJobName(std::string_view name) {
  if (TrimBlanks(name).empty()) return {JobField::Name, RULE_ENTER_NAME};
  return CheckFieldLength(JobField::Name, name);
}

JobRuleProblem CheckFileTitle(int32_t nMode, std::string_view title) {
  // In other modes an empty title passes, but a title that is given must still fit its field.
  if (nMode == 1 && TrimBlanks(title).empty()) return {JobField::FileTitle, RULE_ENTER_TITLE};
  return CheckFieldLength(JobField::FileTitle, title);
}

JobRuleProblem CheckPasswordProtection(int32_t nMode, uint32_t dwOptions) {
  if ((dwOptions & JOBOPT_PASSWORD) && nMode == 0) return {JobField::Options, RULE_PROTECTION_NEEDS_ZIP};
  return {};
}

JobRuleProblem CheckJobPassword(int32_t nJobType, std::string_view password) {
  // A password of three blanks is therefore missing for a restore and valid for other job types.
  const bool missing = nJobType == JOB_RESTORE ? TrimBlanks(password).empty() : password.empty();
  if (missing) return {JobField::Password, RULE_ENTER_PASSWORD};
  return CheckFieldLength(JobField::Password, password);
}
