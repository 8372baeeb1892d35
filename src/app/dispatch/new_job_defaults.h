// The settings record that "New Job" makes before the editor opens.
#pragma once

#include <memory>
#include <string_view>

#include "platform/clock/clock.h"
#include "store/job_records.h"

// All zero bytes, then: nJobId 0, szName and nJobType as given, dtScheduleStart `now`, dwActions
// ACT_EMAIL_ON_ERROR; a Backup makes a single ZIP file (nMode 1), a Synchronize copies from the
// first folder to the second (nMode 0).
std::unique_ptr<JobSettingsRecord> NewJobSettings(std::string_view name, int32_t nJobType, const LocalDateTime& now);
