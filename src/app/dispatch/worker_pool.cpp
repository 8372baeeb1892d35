/*
 * Runs queued work items on a set of threads and spaces their starts. Queue adds an item and one
 * semaphore count; a worker takes a count, then the front item with a turn number, and
 * WaitForStart lets the turns begin in order, with m_pause between them while earlier items still
 * run. Shutdown stops and joins the workers, then aborts what is left in the queue.
 */
#include "app/dispatch/worker_pool.h"

#include <system_error>

CWorkerPool::~CWorkerPool() { Shutdown(); }

bool CWorkerPool::Start(int threads, const std::vector<uintptr_t>& threadValues) {
  for (int i = 0; i < threads; ++i) {
    const uintptr_t value = static_cast<size_t>(i) < threadValues.size() ? threadValues[i] : 0;
    try {
      m_threads.emplace_back([this, value] { WorkerLoop(value); });
    } catch (const std::system_error&) {
      // Ends the threads already made, so a failed start leaves no workers; the pool then refuses
      // later items.
      Shutdown();
      return false;
    }
  }
  return true;
}

bool CWorkerPool::Queue(std::unique_ptr<CWorkItem> item) {
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (!m_shutDown) {
      m_queue.push_back(std::move(item));
      item = nullptr;
    }
  }
  // Abort is called without m_queueLock: CJobWorkItem takes the lock of CQueuedJobs there, which
  // must come before this one.
  if (item) {
    item->Abort();
    return false;
  }
  m_items.release();
  return true;
}

std::unique_ptr<CWorkItem> CWorkerPool::Withdraw(const CWorkItem* item) {
  std::lock_guard<std::mutex> lock(m_queueLock);
  for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
    if (it->get() != item) continue;
    std::unique_ptr<CWorkItem> found = std::move(*it);
    m_queue.erase(it);
    return found;  // its count of the semaphore stays: a worker takes it and finds no item
  }
  return nullptr;
}

bool CWorkerPool::Shutdown() {
  std::lock_guard<std::mutex> serial(m_shutdownLock);
  {
    std::lock_guard<std::mutex> lock(m_queueLock);  // a worker in its start pause sees it
    m_stop.store(true, std::memory_order_release);
  }
  m_startChanged.notify_all();
  // One count per worker, so that every waiting worker wakes and sees the stop.
  if (!m_threads.empty()) m_items.release(static_cast<std::ptrdiff_t>(m_threads.size()));
  for (std::thread& thread : m_threads)
    if (thread.joinable()) thread.join();
  m_threads.clear();

  std::deque<std::unique_ptr<CWorkItem>> left;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    // Set only after the join: items queued up to here land in m_queue and are taken by the swap,
    // later ones are aborted by Queue.
    m_shutDown = true;
    left.swap(m_queue);
  }
  for (auto& item : left) {
    item->Abort();
    item.reset();
  }
  return true;
}

size_t CWorkerPool::QueuedCount() const {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_queue.size();
}

void CWorkerPool::WorkerLoop(uintptr_t threadValue) {
  for (;;) {
    m_items.acquire();
    if (m_stop.load(std::memory_order_acquire)) return;
    uint64_t turn = 0;
    std::unique_ptr<CWorkItem> item = TakeFront(turn);
    if (!item) continue;  // the count of a withdrawn item
    if (!WaitForStart(turn)) {
      item->Abort();
      continue;
    }
    item->Run(threadValue);
    // Destroyed before Ended(), so an item counts as running until it is gone.
    item.reset();
    Ended();
  }
}

std::unique_ptr<CWorkItem> CWorkerPool::TakeFront(uint64_t& turn) {
  std::lock_guard<std::mutex> lock(m_queueLock);
  if (m_queue.empty()) return nullptr;
  std::unique_ptr<CWorkItem> item = std::move(m_queue.front());
  m_queue.pop_front();
  turn = m_nextTurn++;
  return item;
}

bool CWorkerPool::WaitForStart(uint64_t turn) {
  std::unique_lock<std::mutex> lock(m_queueLock);
  for (;;) {
    if (m_stop.load(std::memory_order_acquire)) return false;  // the stop wins over the pause
    if (turn == m_startTurn) {
      const auto now = std::chrono::steady_clock::now();
      const auto due = m_lastStart + m_pause;
      // With the last start at 1000 ms and a pause of 200 ms, a worker at 1050 waits until 1200,
      // or starts sooner when no started item is left running.
      if (m_unended == 0 || m_pause.count() <= 0 || now >= due) {
        m_lastStart = now;
        ++m_startTurn;
        ++m_unended;
        m_startChanged.notify_all();
        return true;
      }
      m_startChanged.wait_until(lock, due);
    } else {
      m_startChanged.wait(lock);
    }
  }
}

void CWorkerPool::Ended() {
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    --m_unended;
  }
  m_startChanged.notify_all();
}
