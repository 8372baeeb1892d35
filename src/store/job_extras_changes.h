// The changes an editor made to a job's extras, carried over onto the extras as they lie on the
// disk now: an editor works on a copy read when it opened, and a run may have written keys of its
// own since (the remembered disk), which a save of the whole copy would take back.
#pragma once

#include "store/job_extras.h"

// Every key whose value differs between `before` and `after` is set in `target` to its value in
// `after`, or removed from `target` when `after` lacks it; other keys of `target` stay. True when
// `target` changed.
bool ApplyExtrasChanges(const JobExtras& before, const JobExtras& after, JobExtras& target);
