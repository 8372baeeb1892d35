// Application shell, dispatch: the worker pool, the work items that run one job each, the
// queuing of jobs and the due check, the single-instance guard and the start-up checks. Shared by
// the desktop program and ostrana-cli; it knows no window and reports only through notices.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

// One unit of work for the pool. Exactly one of Run and Abort is called, once, and the pool
// destroys the item right after; unless the item is withdrawn first (Withdraw), when neither is.
class CWorkItem {
 public:
  virtual ~CWorkItem() = default;
  // On a worker thread, with that thread's value.
  virtual void Run(uintptr_t threadValue) = 0;
  // For an item that never ran: on the thread that shuts the pool down, or on the worker that held
  // it in the pause before its start.
  virtual void Abort() = 0;
};

// A fixed set of worker threads that take items from one first-in first-out queue. A stop takes
// precedence over queued work: once Shutdown has begun, no worker starts another item.
//
// Starts are spaced: an item starts no sooner than the start pause after the item started before
// it, unless every item started before it has ended by then. The pause is the pool's own, so
// whoever queues never waits.
class CWorkerPool {
 public:
  CWorkerPool() = default;
  // Shuts down when that was not done yet (waits for running items).
  ~CWorkerPool();
  CWorkerPool(const CWorkerPool&) = delete;
  CWorkerPool& operator=(const CWorkerPool&) = delete;

  // The start pause (none by default). Set it before Start.
  void SetStartPause(std::chrono::milliseconds pause) { m_pause = pause; }

  // Starts `threads` workers; worker i gets threadValues[i] (0 when absent). True when every thread
  // was created; otherwise those already running are shut down again and false is returned. Call
  // once.
  bool Start(int threads, const std::vector<uintptr_t>& threadValues = {});

  // Appends `item` to the queue and releases one count of the item semaphore. Items queued before
  // Start wait for it. After Shutdown the item is aborted at once and false is returned.
  bool Queue(std::unique_ptr<CWorkItem> item);

  // Takes `item` out of the queue and hands it back, when no worker has taken it yet; nullptr
  // otherwise (a worker has it: it runs, or is aborted). Any thread.
  std::unique_ptr<CWorkItem> Withdraw(const CWorkItem* item);

  // Signals the stop, waits without time-out for every worker (a worker in an item ends when the
  // item ends), then aborts every item still queued, front to back. Any thread but a worker may
  // call it; later calls do nothing.
  bool Shutdown();

  // True once Shutdown has signalled the stop.
  bool Stopping() const { return m_stop.load(std::memory_order_acquire); }
  // Items waiting in the queue (not yet taken by a worker).
  size_t QueuedCount() const;

 private:
  void WorkerLoop(uintptr_t threadValue);
  // The front item and its turn to start.
  std::unique_ptr<CWorkItem> TakeFront(uint64_t& turn);
  // Waits until the item of `turn` may start; false when the stop came first.
  bool WaitForStart(uint64_t turn);
  void Ended();

  mutable std::mutex m_queueLock;  // guards m_queue, m_shutDown and the start fields below
  std::deque<std::unique_ptr<CWorkItem>> m_queue;
  bool m_shutDown = false;
  std::chrono::milliseconds m_pause{0};
  std::condition_variable m_startChanged;
  uint64_t m_nextTurn = 0;   // given to the next item taken from the queue
  uint64_t m_startTurn = 0;  // the turn that may start next
  int m_unended = 0;         // items started and not yet ended
  std::chrono::steady_clock::time_point m_lastStart;
  std::counting_semaphore<2147483647> m_items{0};
  std::atomic<bool> m_stop{false};
  std::mutex m_shutdownLock;  // one Shutdown at a time
  std::vector<std::thread> m_threads;
};
