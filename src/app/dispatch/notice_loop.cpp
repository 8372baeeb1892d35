#include "app/dispatch/notice_loop.h"

#include <exception>
#include <thread>

CNoticeLoop::CNoticeLoop(Handler handler) : m_handler(std::move(handler)) {}

void CNoticeLoop::PostNotice(const JobNotice& notice) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(Pending{notice, false, nullptr, nullptr});
  }
  m_arrived.notify_one();
}

void CNoticeLoop::SendNotice(const JobNotice& notice) {
  bool handled = false;
  std::unique_lock<std::mutex> lock(m_mutex);
  m_queue.push_back(Pending{notice, true, &handled, nullptr});
  m_arrived.notify_one();
  m_handled.wait(lock, [&] { return handled; });
}

void CNoticeLoop::PostLogText(uint32_t nJobId, const std::string& text) {
  auto copy = std::make_shared<const std::string>(text);
  const JobNotice notice{NOTICE_LOGTEXT, reinterpret_cast<intptr_t>(copy.get()), nJobId};
  std::unique_lock<std::mutex> lock(m_mutex);
  m_handled.wait(lock, [&] { return m_waitingTexts < kMaxWaitingTexts; });
  ++m_waitingTexts;
  m_queue.push_back(Pending{notice, false, nullptr, std::move(copy)});
  m_arrived.notify_one();
}

void CNoticeLoop::Wake() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_woken = true;
  m_arrived.notify_one();  // under the lock: the loop may be gone as soon as it sees m_woken
}

void CNoticeLoop::Handle(const Pending& pending) {
  // The sender is released even when the handler throws; the exception goes on to the caller.
  struct Release {
    CNoticeLoop& loop;
    bool* handled;
    ~Release() {
      if (!handled) return;
      {
        std::lock_guard<std::mutex> lock(loop.m_mutex);
        *handled = true;
      }
      loop.m_handled.notify_all();
    }
  } release{*this, pending.handled};
  if (m_handler) m_handler(pending.notice, pending.sent);
}

bool CNoticeLoop::HandleOne(std::unique_lock<std::mutex>& lock) {
  if (m_queue.empty()) return false;
  Pending pending = std::move(m_queue.front());
  m_queue.pop_front();
  if (pending.text && m_waitingTexts-- == kMaxWaitingTexts) m_handled.notify_all();
  lock.unlock();
  try {
    Handle(pending);
  } catch (...) {
    lock.lock();
    throw;
  }
  lock.lock();
  return true;
}

void CNoticeLoop::RunUntil(const std::function<bool()>& done) {
  RunUntil(done, std::chrono::steady_clock::time_point::max());
}

bool CNoticeLoop::RunUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_woken = false;
    lock.unlock();
    const bool finished = done();
    lock.lock();
    if (finished) return true;
    const auto ready = [&] { return !m_queue.empty() || m_woken; };
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      m_arrived.wait(lock, ready);
    } else if (!m_arrived.wait_until(lock, deadline, ready)) {
      return false;
    }
    HandleOne(lock);
  }
}

void CNoticeLoop::RunWhile(const std::function<void()>& work) {
  bool ended = false;
  std::exception_ptr failure;  // the first exception of `work` or of the handler
  std::thread thread([&] {
    std::exception_ptr thrown;
    try {
      work();
    } catch (...) {
      thrown = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (thrown && !failure) failure = thrown;
      ended = true;
    }
    m_arrived.notify_one();
  });
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    try {
      if (HandleOne(lock)) continue;
    } catch (...) {
      // Workers may still wait for their notices: go on handling, report afterwards.
      if (!failure) failure = std::current_exception();
      continue;
    }
    if (ended) break;
    m_arrived.wait(lock, [&] { return !m_queue.empty() || ended; });
  }
  lock.unlock();
  thread.join();
  if (failure) std::rethrow_exception(failure);
}
