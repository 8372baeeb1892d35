// Work that grows as it is done, such as the folders of a tree, where visiting one folder finds
// the folders below it: spread over a few walkers, helpers of an executor (executor.h), that take
// pending items from one shared stack, so that one item's slow end overlaps another item's work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/threads/executor.h"

class CParallelWalk {
 public:
  // Visits `item` and appends to `found` the items it leads to, which are visited later. `walker`
  // (0 to Threads() - 1) names the walker that calls: one walker's visits never overlap, so a visit
  // may add to results kept per walker without a lock. Visits of different walkers run at once.
  using Visit = std::function<void(size_t walker, std::string item, std::vector<std::string>& found)>;
  using StopCheck = std::function<bool()>;

  // `threads` walkers at most; 0 counts as 1. Each Run asks `executor` (nullptr: the shared one)
  // for them, and walks on the calling thread alone when it grants fewer than two.
  explicit CParallelWalk(unsigned threads, CExecutor* executor = nullptr);
  CParallelWalk(const CParallelWalk&) = delete;
  CParallelWalk& operator=(const CParallelWalk&) = delete;

  size_t Threads() const { return m_threads; }

  // Visits `first` and everything found from it, each item once, in no particular order, and
  // returns false when a stop was requested (items are then left unvisited). `isStopRequested` is
  // called on the calling thread only: walking alone, before each item, which is then visited on
  // the calling thread as walker 0; with walkers, once before they start on helpers and then
  // every few milliseconds until they end. An exception thrown by `visit` stops the walk and is
  // thrown again here once every walker has ended. One Run at a time.
  bool Run(std::string first, const Visit& visit, const StopCheck& isStopRequested);

  // True once a stop was requested or a visit failed, so that a long visit may end early. Any thread.
  bool Stopping() const { return m_stopping.load(std::memory_order_relaxed); }

 private:
  bool RunHere(std::string first, const Visit& visit, const StopCheck& isStopRequested);
  bool RunOnWalkers(std::string first, const Visit& visit, const StopCheck& isStopRequested, CHelpers& walkers);
  void Serve(size_t walker, const Visit& visit);
  void Stop();  // caller holds m_mutex

  const size_t m_threads;
  CExecutor* const m_executor;
  std::atomic<bool> m_stopping{false};
  std::mutex m_mutex;
  std::condition_variable m_wake;   // walkers: an item is pending, the walk ended or is stopping
  std::condition_variable m_ended;  // the calling thread: the last walker has left
  // Guarded by m_mutex.
  std::vector<std::string> m_pending;
  size_t m_busy = 0;     // visits in progress
  size_t m_serving = 0;  // walkers not yet left
  std::exception_ptr m_failure;
};
