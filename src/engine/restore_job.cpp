#include <stdexcept>

#include "engine/job_run.h"

// Until this job type is built, a run of it fails openly instead of pretending to succeed.
void CJobRun::RunRestore() { throw std::runtime_error("Restore jobs cannot run in this version"); }
