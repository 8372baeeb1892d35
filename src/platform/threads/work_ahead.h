// Runs one piece of work per index on helpers of an executor (executor.h), at most `window`
// indexes ahead of the one the caller takes next, and hands the results over strictly in index
// order. A job that must keep its order (its log lines, its progress, its stop rule) can so prepare
// files in parallel. With no helper granted, Take does the work itself, in turn: the results are
// the same.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/threads/cpu_count.h"
#include "platform/threads/executor.h"

template <typename Result>
class CWorkAhead {
 public:
  using Work = std::function<Result(size_t index)>;

  // `threads`: helpers asked for, 0 for one per usable core; 1 means none: Take does the work
  // itself, in turn. The executor (nullptr: the shared one) may grant fewer. `work` runs for
  // different indexes at once; what it throws reaches Take.
  CWorkAhead(size_t count, unsigned threads, size_t window, Work work, CExecutor* executor = nullptr)
      : CWorkAhead(count, Helpers(count, threads, executor), window, std::move(work)) {}

  // With the helpers granted already (Helpers), for a caller that needs to know their number first.
  CWorkAhead(size_t count, CHelpers helpers, size_t window, Work work)
      : m_count(count), m_work(std::move(work)), m_slots(window == 0 ? 1 : window), m_helpers(std::move(helpers)) {
    m_onHelpers = m_helpers.Count() > 0;
    if (m_onHelpers) m_helpers.Start([this](size_t) { WorkerLoop(); });
  }

  // How many helpers a CWorkAhead of `count` pieces on `threads` asks for: 0 when Take does the
  // work in turn.
  static unsigned HelperCount(size_t count, unsigned threads) {
    if (threads == 0) threads = UsableCores();
    if (threads == 1 || count < 2) return 0;
    return threads > count ? static_cast<unsigned>(count) : threads;
  }
  // The helpers that `executor` (nullptr: the shared one) grants a CWorkAhead of `count` pieces on
  // `threads` (none when Take is to do the work in turn).
  static CHelpers Helpers(size_t count, unsigned threads, CExecutor* executor = nullptr) {
    const unsigned wanted = HelperCount(count, threads);
    if (wanted == 0) return CHelpers();
    return CHelpers(executor ? *executor : CExecutor::Shared(), wanted);
  }

  ~CWorkAhead() { Stop(); }
  CWorkAhead(const CWorkAhead&) = delete;
  CWorkAhead& operator=(const CWorkAhead&) = delete;

  size_t Count() const { return m_count; }

  // The result of the next index (0, 1, 2, ...); waits until it is ready.
  Result Take() {
    const size_t index = m_taken;
    if (!m_onHelpers) {
      ++m_taken;
      return m_work(index);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    Slot& slot = m_slots[index % m_slots.size()];
    m_ready.wait(lock, [&] { return slot.index == index && slot.done; });
    std::optional<Result> result = std::move(slot.result);
    std::exception_ptr error = slot.error;
    slot = Slot{};
    ++m_taken;
    lock.unlock();
    m_space.notify_one();  // one slot is free: one helper can go on
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }

  // Ends the helpers once their current piece is done; results not taken are destroyed.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    m_space.notify_all();
    m_helpers.Join();
    m_onHelpers = false;
    for (Slot& slot : m_slots) slot = Slot{};
  }

 private:
  struct Slot {
    size_t index = static_cast<size_t>(-1);
    bool done = false;
    std::optional<Result> result;
    std::exception_ptr error;
  };

  void WorkerLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_space.wait(lock, [&] { return m_stopping || (m_next < m_count && m_next < m_taken + m_slots.size()); });
      if (m_stopping) return;
      const size_t index = m_next++;
      Slot& slot = m_slots[index % m_slots.size()];
      slot.index = index;
      lock.unlock();
      std::optional<Result> result;
      std::exception_ptr error;
      try {
        result.emplace(m_work(index));
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      slot.result = std::move(result);
      slot.error = error;
      slot.done = true;
      if (index == m_taken) m_ready.notify_one();  // only the caller waits, and only for its index
    }
  }

  const size_t m_count;
  Work m_work;
  std::mutex m_mutex;  // guards everything below but the helpers
  std::condition_variable m_ready;  // a slot is done
  std::condition_variable m_space;  // a slot was freed, or the helpers must stop
  std::vector<Slot> m_slots;
  size_t m_next = 0;   // the next index a helper takes up
  size_t m_taken = 0;  // the next index the caller takes
  bool m_stopping = false;
  CHelpers m_helpers;
  bool m_onHelpers = false;  // false: Take works in turn
};
