/*
 * Blocks the stop signals in the constructor, so that they stay pending until a dedicated thread
 * collects them with sigwait and runs the callback. Stop wakes that thread with a signal of its
 * own.
 */
#include "cli/stop_signals.h"

#include <pthread.h>
#include <signal.h>

namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

CStopSignals::CStopSignals() {
  sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

CStopSignals::~CStopSignals() { Stop(); }

void CStopSignals::Stop() {
  if (!m_thread.joinable()) return;
  // Set before the signal is sent, or the woken thread would take it for a request to stop the
  // jobs.
  m_quitting.store(true);
  pthread_kill(m_thread.native_handle(), SIGTERM);  // wakes sigwait; seen as the end
  m_thread.join();
}

void CStopSignals::Start(std::function<void()> onStop) {
  m_onStop = std::move(onStop);
  m_thread = std::thread([this] { Wait(); });
}

void CStopSignals::Wait() {
  const sigset_t set = StopSet();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    if (m_quitting.load()) return;
    m_received.store(true);
    if (m_onStop) m_onStop();
  }
}
