// Who is told about a run: the main window or the command-line runner. The engine knows nothing
// else about it.
#pragma once

#include "engine/job_notice.h"

class JobNoticeReceiver {
 public:
  virtual ~JobNoticeReceiver() = default;
  // Delivers the notice and returns at once (NOTICE_STATUS). Called from worker threads.
  virtual void PostNotice(const JobNotice& notice) = 0;
  // Delivers the notice and returns only once the receiver has handled it, so that an address in
  // nValue (the job list entry of NOTICE_ENTRY, the std::string of NOTICE_LOGTEXT) stays valid and
  // unchanged while it is read. Called from worker threads.
  virtual void SendNotice(const JobNotice& notice) = 0;
};
