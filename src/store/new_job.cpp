/*
 * Builds a new job's settings from an all-zero record, setting the starting values; a restore
 * matches neither mode test and keeps nMode zero.
 */
#include "store/new_job.h"

std::unique_ptr<JobSettingsRecord> NewJobSettings(std::string_view name, int32_t nJobType, const DateTimeStamp& now) {
  auto settings = NewZeroRecord<JobSettingsRecord>();
  settings->nJobId = 0;
  SetFieldText(settings->szName, name);
  settings->nJobType = nJobType;
  settings->dtScheduleStart = now;
  settings->dwActions = ACT_EMAIL_ON_ERROR;
  if (nJobType == JOB_BACKUP) settings->nMode = 1;
  if (nJobType == JOB_SYNCHRONIZE) settings->nMode = 0;
  return settings;
}
