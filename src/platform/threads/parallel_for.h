// Spreads independent pieces of work over the calling thread and a few shared helper threads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

// Calls `work(begin, end)` for consecutive ranges of at most `grain` indexes that together cover
// [0, count), some of them on helper threads, and returns when every range is done. `work` must be
// safe to run for different ranges at once and must not throw. With one core, or a count within
// one grain, everything runs on the calling thread. Any thread may call it, several at once.
void ParallelFor(size_t count, size_t grain, const std::function<void(size_t begin, size_t end)>& work);

// ParallelFor in two steps, so that the caller can go on with other work meanwhile: the helper
// threads start on the ranges when it is made; Wait() takes the calling thread into what is left
// and returns when every range is done. Destroying it waits. `work` must outlive it. With one core,
// or a count within one grain, every range runs on the calling thread in Wait().
class CParallelRun {
 public:
  CParallelRun(size_t count, size_t grain, const std::function<void(size_t begin, size_t end)>& work);
  ~CParallelRun();
  CParallelRun(const CParallelRun&) = delete;
  CParallelRun& operator=(const CParallelRun&) = delete;

  void Wait();

  struct Batch;  // defined where the helper threads are

 private:
  std::unique_ptr<Batch> m_batch;
  bool m_onHelpers = false;
  bool m_done = false;
};
