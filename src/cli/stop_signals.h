// SIGINT and SIGTERM as requests to stop every job. The signals are blocked in every thread and
// taken by one thread of their own with sigwait, so nothing runs in a signal handler.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

class CStopSignals {
 public:
  // Blocks SIGINT and SIGTERM for this thread and every thread made after it: make the object
  // before any other thread starts.
  CStopSignals();
  // Stop().
  ~CStopSignals();
  CStopSignals(const CStopSignals&) = delete;
  CStopSignals& operator=(const CStopSignals&) = delete;

  // Starts waiting; `onStop` runs on the waiting thread for each signal that arrives. Call once.
  void Start(std::function<void()> onStop);
  // Ends the waiting thread, so that `onStop` is not running and never runs again; the signals
  // stay blocked (one arriving now is dropped at exit). Later calls do nothing.
  void Stop();
  // True once a signal arrived.
  bool Received() const { return m_received.load(); }

 private:
  void Wait();

  std::function<void()> m_onStop;
  std::atomic<bool> m_received{false};
  std::atomic<bool> m_quitting{false};
  std::thread m_thread;
};
