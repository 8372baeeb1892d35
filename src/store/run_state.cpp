/*
 * Lets threads share a job list entry through short, complete accesses. One process-wide mutex
 * covers the run state, the run times, the name and the type, while the stop flag is a single
 * atomic byte that can be polled without waiting. The functions that need the mutex lock it
 * themselves, so calling one while holding it would deadlock.
 */
#include "store/run_state.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic_ref<uint8_t> StopByte(const JobListRecord& entry) {
  // atomic_ref needs a non-const object; the reads through it do not write.
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(entry.bStopRequested));
}

}  // namespace

std::mutex& RunStateLock() {
  static std::mutex lock;
  return lock;
}

int32_t GetRunState(const JobListRecord& entry) {
  std::lock_guard<std::mutex> guard(RunStateLock());
  return entry.nRunState;
}

void SetRunState(JobListRecord& entry, int32_t nRunState) {
  std::lock_guard<std::mutex> guard(RunStateLock());
  entry.nRunState = nRunState;
}

// Test and change share one lock: of two threads trying the same change of state, only one gets
// true.
bool ExchangeRunState(JobListRecord& entry, int32_t from, int32_t to) {
  std::lock_guard<std::mutex> guard(RunStateLock());
  if (entry.nRunState != from) return false;
  entry.nRunState = to;
  return true;
}

JobNameAndType GetNameAndType(const JobListRecord& entry) {
  // Raw bytes are copied under the lock and the string is built after it, so no allocation
  // prolongs the hold.
  char name[sizeof entry.szName];
  JobNameAndType copy;
  {
    std::lock_guard<std::mutex> guard(RunStateLock());
    std::memcpy(name, entry.szName, sizeof name);
    copy.nJobType = entry.nJobType;
  }
  copy.name = FieldText(name);
  return copy;
}

DateTimeStamp GetNextRun(const JobListRecord& entry) {
  std::lock_guard<std::mutex> guard(RunStateLock());
  return entry.dtNextRun;
}

void SetNextRun(JobListRecord& entry, const DateTimeStamp& stamp) {
  std::lock_guard<std::mutex> guard(RunStateLock());
  entry.dtNextRun = stamp;
}

DateTimeStamp GetLastRun(const JobListRecord& entry) {
  std::lock_guard<std::mutex> guard(RunStateLock());
  return entry.dtLastRun;
}

void SetLastRun(JobListRecord& entry, const DateTimeStamp& stamp) {
  std::lock_guard<std::mutex> guard(RunStateLock());
  entry.dtLastRun = stamp;
}

bool StopRequested(const JobListRecord& entry) {
  return StopByte(entry).load(std::memory_order_acquire) != 0;
}

void SetStopRequested(JobListRecord& entry, bool requested) {
  // Release pairs with the acquire in StopRequested: a thread that sees the flag also sees what
  // was written before it.
  StopByte(entry).store(requested ? 1 : 0, std::memory_order_release);
}

// Copies around the stop byte, since a plain memcpy across it would race with SetStopRequested.
// With the byte at offset 100 of 104, the parts are 0 to 99, 100, and 101 to 103. Only the first
// is copied under the lock, so fields the lock guards must lie before bStopRequested.
JobListRecord SnapshotEntry(const JobListRecord& entry) {
  JobListRecord copy;
  constexpr size_t kStop = offsetof(JobListRecord, bStopRequested);
  {
    std::lock_guard<std::mutex> guard(RunStateLock());
    std::memcpy(&copy, &entry, kStop);
  }
  copy.bStopRequested = StopByte(entry).load(std::memory_order_acquire);
  std::memcpy(reinterpret_cast<char*>(&copy) + kStop + 1, reinterpret_cast<const char*>(&entry) + kStop + 1,
              sizeof(JobListRecord) - kStop - 1);
  return copy;
}
