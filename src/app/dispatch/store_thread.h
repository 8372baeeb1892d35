// The thread on which the core runs the store calls that its owner asked for off its own thread:
// one task after the other, in the order they were posted, so that two writers of the job
// database never meet. Made at the first task.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class CStoreThread {
 public:
  CStoreThread() = default;
  // Runs what is still posted, then ends the thread.
  ~CStoreThread();
  CStoreThread(const CStoreThread&) = delete;
  CStoreThread& operator=(const CStoreThread&) = delete;

  // Queues `task`; false, and nothing queued, when the thread could not be made. A task must not
  // throw. Any thread.
  bool Post(std::function<void()> task);
  // Waits until every task posted so far has run. Any thread but the store thread.
  void Drain();

 private:
  void Loop();

  std::mutex m_mutex;  // guards the fields below
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_tasks;
  bool m_running = false;  // a task is running now
  bool m_quit = false;
  std::thread m_thread;
};
