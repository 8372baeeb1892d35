// Who is told about a run: the main window or the command-line runner. The engine knows nothing
// else about it.
#pragma once

#include <string>

#include "engine/run/job_notice.h"

class JobNoticeReceiver {
 public:
  virtual ~JobNoticeReceiver() = default;
  // Delivers the notice and returns at once (NOTICE_STATUS). Called from worker threads.
  virtual void PostNotice(const JobNotice& notice) = 0;
  // Delivers the notice and returns only once the receiver has handled it, so that an address in
  // nValue (the job list entry of NOTICE_ENTRY, the std::string of NOTICE_LOGTEXT) stays valid and
  // unchanged while it is read. Called from worker threads.
  virtual void SendNotice(const JobNotice& notice) = 0;
  // Delivers a NOTICE_LOGTEXT for the job `nJobId` whose nValue points at `text`. The receiver
  // may keep a copy and return before it is handled (the sender then need not wait on every
  // line), but texts and the other notices are handled in the order they were given. By default
  // the notice is sent. Called from worker threads.
  virtual void PostLogText(uint32_t nJobId, const std::string& text) {
    SendNotice(JobNotice{NOTICE_LOGTEXT, reinterpret_cast<intptr_t>(&text), nJobId});
  }
};
