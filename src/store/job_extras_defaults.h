// The extras a new job starts with. A job made before an option existed has no key for it and
// keeps the behaviour of before; a job made now gets the defaults below, which its editor and
// `ostrana-cli` set when they create it.
#pragma once

#include "store/job_extras.h"
#include "store/job_records.h"

// Puts the defaults of a new job with `settings` into `extras`; keys already there are kept.
void ApplyNewJobDefaults(JobExtras& extras, const JobSettingsRecord& settings);
