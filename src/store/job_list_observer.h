// Who is told when the store's operations change the job list in memory (a new job, a saved or
// copied one, a deleted one), so that a view of the list can follow it. Called on the thread that
// owns the job list, right after the change; the run times that runs change are told by notices
// (NOTICE_ENTRY) instead.
#pragma once

#include <cstdint>

#include "store/job_records.h"

class JobListObserver {
 public:
  virtual ~JobListObserver() = default;
  // `entry` was appended to the job list (a new job, or a copy).
  virtual void JobAdded(const JobListRecord& entry) = 0;
  // The entry of a job that was saved took its new name, type, last page and next run.
  virtual void JobChanged(const JobListRecord& entry) = 0;
  // The entry of the job was taken out of the list and freed.
  virtual void JobRemoved(uint32_t nJobId) = 0;
};
