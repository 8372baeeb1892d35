#include "engine/job_run.h"

// Not built yet: no mail is sent.
void CJobRun::SendJobMail(const std::string&) {}
