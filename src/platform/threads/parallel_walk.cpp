/*
 * Visits items that lead to further items, either last-found-first on the calling thread or on
 * helpers that share the stack m_pending under m_mutex. Only a running visit can add items, so the
 * walk is over once the stack is empty and m_busy is 0. Meanwhile the calling thread polls the
 * stop check and waits for m_serving to reach 0. m_stopping sends the walkers away early, and the
 * first exception waits in m_failure until they have all left.
 */
#include "platform/threads/parallel_walk.h"

#include <algorithm>
#include <chrono>

namespace {

// How often the calling thread looks at the stop request while the walkers run.
constexpr std::chrono::milliseconds kStopPoll{10};

}  // namespace

CParallelWalk::CParallelWalk(unsigned threads, CExecutor* executor)
    : m_threads(std::max(threads, 1u)), m_executor(executor) {}

bool CParallelWalk::Run(std::string first, const Visit& visit, const StopCheck& isStopRequested) {
  m_stopping.store(false);
  m_failure = nullptr;
  if (m_threads > 1) {
    CHelpers walkers(m_executor ? *m_executor : CExecutor::Shared(), m_threads);
    if (walkers.Count() > 1) return RunOnWalkers(std::move(first), visit, isStopRequested, walkers);
  }
  return RunHere(std::move(first), visit, isStopRequested);
}

bool CParallelWalk::RunHere(std::string first, const Visit& visit, const StopCheck& isStopRequested) {
  std::vector<std::string> pending{std::move(first)};
  std::vector<std::string> found;
  while (!pending.empty()) {
    if (isStopRequested()) {
      m_stopping.store(true);
      return false;
    }
    std::string item = std::move(pending.back());
    pending.pop_back();
    found.clear();
    try {
      visit(0, std::move(item), found);
    } catch (...) {
      m_stopping.store(true);
      throw;
    }
    for (std::string& next : found) pending.push_back(std::move(next));
  }
  return true;
}

bool CParallelWalk::RunOnWalkers(std::string first, const Visit& visit, const StopCheck& isStopRequested,
                                 CHelpers& walkers) {
  if (isStopRequested()) {
    m_stopping.store(true);
    return false;
  }
  bool stopRequested = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.assign(1, std::move(first));
    m_busy = 0;
    // Set before Start: the wait below takes 0 as "all walkers have left", and each leaving walker
    // counts this down.
    m_serving = walkers.Count();
  }
  walkers.Start([this, &visit](size_t walker) { Serve(walker, visit); });
  try {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_ended.wait_for(lock, kStopPoll, [this] { return m_serving == 0; })) {
      if (stopRequested) continue;
      // The stop check runs without the lock, so a slow one does not hold up the walkers.
      lock.unlock();
      stopRequested = isStopRequested();
      // The walkers see the flag at their next entry without waiting for the lock they keep busy.
      if (stopRequested) m_stopping.store(true);
      lock.lock();
      // The notification needs the lock: a walker that has just tested its condition but does not
      // sleep yet would otherwise miss it.
      if (stopRequested) Stop();
    }
  } catch (...) {  // the stop check failed
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      Stop();
    }
    // The walkers use `visit` and this object by reference, so they must be gone before the
    // exception leaves.
    walkers.Join();
    throw;
  }
  walkers.Join();
  m_pending.clear();
  if (m_failure) std::rethrow_exception(m_failure);
  return !stopRequested;
}

void CParallelWalk::Stop() {
  m_stopping.store(true);
  m_wake.notify_all();
}

void CParallelWalk::Serve(size_t walker, const Visit& visit) {
  std::vector<std::string> found;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    // Nothing pending and nothing being visited: nothing more can be found.
    m_wake.wait(lock, [this] { return Stopping() || !m_pending.empty() || m_busy == 0; });
    if (Stopping() || m_pending.empty()) break;
    std::string item = std::move(m_pending.back());
    m_pending.pop_back();
    // Counted under the same lock as the pop: otherwise another walker could see an empty stack
    // with nobody busy and leave while this visit may still find items.
    ++m_busy;
    lock.unlock();
    found.clear();
    std::exception_ptr failure;
    try {
      visit(walker, std::move(item), found);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    --m_busy;
    if (failure) {
      if (!m_failure) m_failure = failure;
      Stop();
      break;
    }
    for (std::string& next : found) m_pending.push_back(std::move(next));
    if (found.size() > 1)
      m_wake.notify_all();
    else if (found.size() == 1)
      m_wake.notify_one();
    else if (m_busy == 0 && m_pending.empty())
      m_wake.notify_all();  // the walk has ended: every walker leaves
  }
  if (--m_serving == 0) m_ended.notify_one();
}
