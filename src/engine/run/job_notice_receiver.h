// Who is told about a run: the main window or the command-line runner. The engine knows nothing
// else about it.
#pragma once

#include <utility>

#include "engine/run/job_notice.h"

class JobNoticeReceiver {
 public:
  virtual ~JobNoticeReceiver() = default;
  // Delivers the notice and returns at once (NOTICE_STATUS). Called from worker threads, and from
  // the owner's thread when it queues or drops a job.
  virtual void PostNotice(JobNotice notice) = 0;
  // Delivers the notice and returns only once the receiver has handled it, so that the worker
  // goes on only after the owner has seen what it says. Called from worker threads.
  virtual void SendNotice(JobNotice notice) = 0;
  // Delivers a NOTICE_LOGTEXT. The receiver may keep it and return before it is handled (the
  // sender then need not wait on every line), but texts and the other notices are handled in the
  // order they were given. By default the notice is sent. Called from worker threads.
  virtual void PostLogText(JobNotice notice) { SendNotice(std::move(notice)); }
};
