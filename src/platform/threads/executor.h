// The helper threads that the parallel work of every running job shares: a fixed set, one per
// usable core for the process's own executor, so that jobs running at once divide the cores among
// them instead of each starting threads of its own. Nobody ever waits for a helper that someone
// else holds: a user is granted at once the helpers that are free, perhaps none, and does the rest
// of its work on its own thread. What it computes must not depend on how many it got.
//
// Two ways to use helpers:
// - CHelpers: helpers granted to one user for tasks of its own that run as long as it needs them
//   (work ahead, walkers); the number is known before the tasks start.
// - CSharedWork: short work offered to whichever helpers are idle while it is offered (the ranges
//   of a parallel loop); its owner works on it too.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CHelpers;
class CSharedWork;

class CExecutor {
 public:
  // Starts one thread running `body`; may throw, as the std::thread constructor does.
  using ThreadFactory = std::function<std::thread(std::function<void()> body)>;

  // Starts `budget` helper threads through `factory` (std::thread when empty). When one cannot be
  // started, those already running are ended and joined, and the exception is thrown again.
  explicit CExecutor(unsigned budget, const ThreadFactory& factory = {});
  // Ends and joins the helper threads. Nothing may use the executor any more: every CHelpers of it
  // is joined and every CSharedWork withdrawn.
  ~CExecutor();
  CExecutor(const CExecutor&) = delete;
  CExecutor& operator=(const CExecutor&) = delete;

  // The process's executor, shared by every job: one helper per usable core (cpu_count.h). Made on
  // first use and never destroyed (its helpers may still wait when the process ends); a child made
  // by fork, which has none of its parent's threads, makes one of its own.
  static CExecutor& Shared();

  // Helper threads, and so the most tasks and shares that run at once.
  unsigned Budget() const { return m_budget; }

  // Offers `work` to the idle helpers (see CSharedWork). It stays offered until a helper finds
  // nothing left in it, or Withdraw.
  void Offer(CSharedWork& work);
  // Takes `work` back from the helpers and waits for those in it to leave it.
  void Withdraw(CSharedWork& work);

 private:
  friend class CHelpers;

  size_t Grant(size_t wanted);
  void Begin(CHelpers& helpers) noexcept;
  void End(CHelpers& helpers);
  void Close();
  void Serve();
  // Helpers neither busy nor kept for a granted task: those that may join shared work.
  size_t Unclaimed() const { return m_budget - m_busy - m_reserved; }
  CSharedWork* OpenWork() const;

  const unsigned m_budget;
  std::vector<std::thread> m_threads;
  std::mutex m_mutex;               // guards everything below
  std::condition_variable m_wake;   // helpers: a task, shared work or the end
  std::condition_variable m_ended;  // owners: a task ended, or a helper left shared work
  size_t m_busy = 0;                // helpers in a task or in shared work
  size_t m_reserved = 0;            // tasks granted that no helper has begun
  std::vector<CHelpers*> m_starting;  // started with tasks not yet begun; capacity: the budget
  std::deque<CSharedWork*> m_offers;
  bool m_closing = false;
};

// Helpers granted to one user: as many as the executor has free when it is made, at most
// `wanted`, perhaps none. Start gives them their tasks; each helper goes back to the executor
// when its task returns. Destroying it joins.
class CHelpers {
 public:
  using Task = std::function<void(size_t helper)>;

  CHelpers() = default;  // none
  CHelpers(CExecutor& executor, size_t wanted);
  // Moves the grant; only before Start.
  CHelpers(CHelpers&& other) noexcept;
  CHelpers& operator=(CHelpers&&) = delete;
  CHelpers(const CHelpers&) = delete;
  CHelpers& operator=(const CHelpers&) = delete;
  ~CHelpers() { Join(); }

  // Helpers granted.
  size_t Count() const { return m_count; }

  // Runs task(0) to task(Count() - 1) at once, each on a helper of its own; never throws, and
  // starts no thread. `task` must not throw. Once.
  void Start(Task task) noexcept;
  // Waits until every task has run and returned; without Start, gives the grant back. Later calls
  // do nothing.
  void Join();

 private:
  friend class CExecutor;

  CExecutor* m_executor = nullptr;
  size_t m_count = 0;
  Task m_task;
  bool m_started = false;
  bool m_joined = false;
  // Guarded by the executor's mutex.
  size_t m_begun = 0;    // tasks a helper has taken
  size_t m_running = 0;  // of those, not yet returned
};

// Work that idle helpers join while it is offered, at most `maxHelpers` at once: each calls
// Share(), which returns once nothing is left for it to take; a helper that returns withdraws the
// offer. Its owner does the work too (it never waits for a helper to come) and withdraws it before
// it goes.
class CSharedWork {
 public:
  explicit CSharedWork(size_t maxHelpers) : m_maxHelpers(maxHelpers) {}
  CSharedWork(const CSharedWork&) = delete;
  CSharedWork& operator=(const CSharedWork&) = delete;

  // On a helper; must not throw.
  virtual void Share() = 0;

 protected:
  ~CSharedWork() = default;

 private:
  friend class CExecutor;

  const size_t m_maxHelpers;
  // Guarded by the executor's mutex.
  size_t m_helpers = 0;  // in Share now
  bool m_offered = false;
};
