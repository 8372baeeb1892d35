// Spreads independent pieces of work over the calling thread and the idle helpers of an executor
// (executor.h); nullptr stands for the one every job shares, which is made only once a loop has
// more than one grain to share.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/threads/executor.h"

// Calls `work(begin, end)` for consecutive ranges of at most `grain` indexes that together cover
// [0, count), some of them on helper threads, and returns when every range is done. `work` must be
// safe to run for different ranges at once and must not throw. With one core, or a count within
// one grain, everything runs on the calling thread, and so do the ranges that no helper takes up.
// Any thread may call it, several at once, a helper too.
void ParallelFor(size_t count, size_t grain, const std::function<void(size_t begin, size_t end)>& work,
                 CExecutor* executor = nullptr);

// ParallelFor in two steps, so that the caller can go on with other work meanwhile: the idle
// helpers start on the ranges when it is made; Wait() takes the calling thread into what is left
// and returns when every range is done. Destroying it waits. `work` must outlive it. With one core,
// or a count within one grain, every range runs on the calling thread in Wait().
class CParallelRun {
 public:
  CParallelRun(size_t count, size_t grain, const std::function<void(size_t begin, size_t end)>& work,
               CExecutor* executor = nullptr);
  ~CParallelRun();
  CParallelRun(const CParallelRun&) = delete;
  CParallelRun& operator=(const CParallelRun&) = delete;

  void Wait();

 private:
  struct Batch;  // the ranges, offered to the helpers
  std::unique_ptr<Batch> m_batch;
  CExecutor* m_executor = nullptr;  // when on helpers
  bool m_onHelpers = false;
  bool m_done = false;
};
