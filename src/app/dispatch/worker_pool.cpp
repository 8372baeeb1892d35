#include "app/dispatch/worker_pool.h"

#include <system_error>

CWorkerPool::~CWorkerPool() { Shutdown(); }

bool CWorkerPool::Start(int threads, const std::vector<uintptr_t>& threadValues) {
  for (int i = 0; i < threads; ++i) {
    const uintptr_t value = static_cast<size_t>(i) < threadValues.size() ? threadValues[i] : 0;
    try {
      m_threads.emplace_back([this, value] { WorkerLoop(value); });
    } catch (const std::system_error&) {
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
  if (item) {
    item->Abort();
    return false;
  }
  m_items.release();
  return true;
}

bool CWorkerPool::Shutdown() {
  std::lock_guard<std::mutex> serial(m_shutdownLock);
  m_stop.store(true, std::memory_order_release);
  // One count per worker, so that every waiting worker wakes and sees the stop.
  if (!m_threads.empty()) m_items.release(static_cast<std::ptrdiff_t>(m_threads.size()));
  for (std::thread& thread : m_threads)
    if (thread.joinable()) thread.join();
  m_threads.clear();

  std::deque<std::unique_ptr<CWorkItem>> left;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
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
    std::unique_ptr<CWorkItem> item = TakeFront();
    if (!item) continue;  // a count without an item (cannot happen while running)
    item->Run(threadValue);
  }
}

std::unique_ptr<CWorkItem> CWorkerPool::TakeFront() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  if (m_queue.empty()) return nullptr;
  std::unique_ptr<CWorkItem> item = std::move(m_queue.front());
  m_queue.pop_front();
  return item;
}
