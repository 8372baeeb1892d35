// The fields of a job list entry that the main thread and the workers share. nRunState, dtNextRun
// and dtLastRun are read and written only through these functions, each of which takes and
// releases RunStateLock; no other lock is taken while it is held. bStopRequested is a byte read
// and written atomically. The other fields of an entry are changed by the main thread only;
// szName and nJobType under RunStateLock (SaveExistingJob), so that a worker can copy them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "store/job_records.h"

// The one process-wide lock of the run-state fields.
std::mutex& RunStateLock();

int32_t GetRunState(const JobListRecord& entry);
void SetRunState(JobListRecord& entry, int32_t nRunState);
// Sets nRunState to `to` when it is `from`, in one step; false (nothing changed) otherwise.
bool ExchangeRunState(JobListRecord& entry, int32_t from, int32_t to);
// A copy of dtNextRun; SetNextRun stores all twelve bytes at once.
DateTimeStamp GetNextRun(const JobListRecord& entry);
void SetNextRun(JobListRecord& entry, const DateTimeStamp& stamp);
DateTimeStamp GetLastRun(const JobListRecord& entry);
void SetLastRun(JobListRecord& entry, const DateTimeStamp& stamp);

// bStopRequested, atomically (no lock).
bool StopRequested(const JobListRecord& entry);
void SetStopRequested(JobListRecord& entry, bool requested);

// szName and nJobType, copied under the lock: what a worker reads of them.
struct JobNameAndType {
  std::string name;
  int32_t nJobType = 0;
};
JobNameAndType GetNameAndType(const JobListRecord& entry);

// A consistent copy of a whole entry, taken under the lock, for writing it out or reading it
// from another thread.
JobListRecord SnapshotEntry(const JobListRecord& entry);
