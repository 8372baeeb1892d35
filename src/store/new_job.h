// The settings of a job made by "New Job", before any page has changed them.
#pragma once

#include <memory>
#include <string_view>

#include "store/date_time_stamp.h"
#include "store/job_records.h"

// A zero record with nJobId 0, the name (cut to its field) and type, dtScheduleStart = `now`,
// dwActions ACT_EMAIL_ON_ERROR, and nMode 1 (a single ZIP file) for a backup or 0 (first folder
// to second folder) for a synchronize.
std::unique_ptr<JobSettingsRecord> NewJobSettings(std::string_view name, int32_t nJobType, const DateTimeStamp& now);
