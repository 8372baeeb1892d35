// The extra settings a job gets when it is made: the options of a job that people can trust, on
// by default for new jobs, while a job without an extras file keeps today's behaviour.
#pragma once

#include "store/job_extras.h"
#include "store/job_records.h"

// Adds the defaults of a new job described by `settings` (its type, folders and options) to
// `extras`; a key `extras` holds already is left as it is.
void ApplyNewJobDefaults(JobExtras& extras, const JobSettingsRecord& settings);
