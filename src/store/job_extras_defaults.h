// The extras a new job starts with: the defaults of the options that live beyond the records, for
// jobs made from now on. Jobs without extras keep the behaviour they always had.
#pragma once

#include "store/job_extras.h"
#include "store/job_records.h"

// Sets in `extras` the defaults for a new job whose settings are `settings`; keys already set are
// changed to the defaults too.
void ApplyNewJobDefaults(JobExtras& extras, const JobSettingsRecord& settings);
