/*
 * Runs posted tasks one at a time on a thread that Post makes when it is first needed. Loop and
 * Drain wait on the same condition variable, each for its own condition.
 */
#include "app/dispatch/store_thread.h"

#include <system_error>
#include <utility>

CStoreThread::~CStoreThread() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

bool CStoreThread::Post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_thread.joinable()) {
    try {
      m_thread = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  m_tasks.push_back(std::move(task));
  // Waking just one waiter could pick a thread in Drain and leave the store thread asleep.
  m_changed.notify_all();
  return true;
}

void CStoreThread::Drain() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [&] { return m_tasks.empty() && !m_running; });
}

void CStoreThread::Loop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [&] { return !m_tasks.empty() || m_quit; });
    if (m_tasks.empty()) return;  // quit, with nothing left to run
    std::function<void()> task = std::move(m_tasks.front());
    m_tasks.pop_front();
    // Keeps Drain waiting while the last task runs, when the queue is already empty.
    m_running = true;
    lock.unlock();
    task();
    lock.lock();
    m_running = false;
    m_changed.notify_all();
  }
}
