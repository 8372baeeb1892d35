/*
 * Builds the starting settings of a new job: a zeroed record with name, type, start time, actions
 * and mode set on top.
 */
#include "app/dispatch/new_job_defaults.h"

std::unique_ptr<JobSettingsRecord> NewJobSettings(std::string_view name, int32_t nJobType, const LocalDateTime& now) {
  auto settings = NewZeroRecord<JobSettingsRecord>();
  settings->nJobId = 0;
  SetFieldText(settings->szName, name);
  settings->nJobType = nJobType;
  settings->dtScheduleStart = DateTimeStamp::FromParts(now);
  settings->dwActions = ACT_EMAIL_ON_ERROR;
  settings->nMode = nJobType == JOB_BACKUP ? 1 : 0;
  return settings;
}
