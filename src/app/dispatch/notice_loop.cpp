/*
 * Carries notices and tasks from many threads to one handling thread through a single queue.
 * Everything enters through Push under m_mutex and leaves through HandleOne, which gives up the
 * lock while the handler runs, so the queue may grow meanwhile. m_arrivedSignal wakes the handling
 * thread; m_handled wakes senders, both those waiting for their own notice and those held back by
 * too many log texts.
 */
#include "app/dispatch/notice_loop.h"

#include <exception>
#include <thread>
#include <utility>

CNoticeLoop::CNoticeLoop(Handler handler, bool coalesceProgress)
    : m_handler(std::move(handler)), m_coalesce(coalesceProgress) {}

void CNoticeLoop::SetArrivedCallback(std::function<void()> arrived) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_arrived = std::move(arrived);
  m_told = false;
}

bool CNoticeLoop::Push(Pending pending) {
  if (m_coalesce && !pending.task) {
    const uint32_t id = pending.notice.nJobId;
    if (!pending.sent && pending.notice.IsProgress()) {
      // Positions count from the first entry ever queued. With 10 taken and 3 waiting, the new
      // entry is 13; once 12 are taken, it is found at index 1.
      const uint64_t at = m_popped + m_queue.size();
      auto [it, added] = m_progressAt.try_emplace(id, at);
      if (!added) {
        // Marked, not erased: removing it would shift the entries behind it and break their
        // positions.
        m_queue[it->second - m_popped].dropped = true;
        it->second = at;
      }
    } else if (pending.notice.nCode == NOTICE_STATUS) {
      m_progressAt.erase(id);  // a final status: what comes after it belongs to another start
    }
  }
  m_queue.push_back(std::move(pending));
  m_arrivedSignal.notify_one();
  // One call covers a whole burst: m_told holds back further ones until it is reset.
  if (!m_arrived || m_told) return false;
  m_told = true;
  return true;
}

void CNoticeLoop::TellArrived(bool arrived) {
  if (arrived) m_arrived();
}

void CNoticeLoop::Post(Pending pending) {
  bool tell = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    tell = Push(std::move(pending));
  }
  TellArrived(tell);
}

void CNoticeLoop::PostNotice(JobNotice notice) {
  Pending pending;
  pending.notice = std::move(notice);
  Post(std::move(pending));
}

void CNoticeLoop::SendNotice(JobNotice notice) {
  // Lives on the sender's stack, so this method must not return before the handling thread has set
  // it.
  bool handled = false;
  std::unique_lock<std::mutex> lock(m_mutex);
  Pending pending;
  pending.notice = std::move(notice);
  pending.sent = true;
  pending.handled = &handled;
  if (Push(std::move(pending))) {
    // The callback runs without the lock. If the notice is handled in that gap, the wait below
    // sees the flag at once.
    lock.unlock();
    TellArrived(true);
    lock.lock();
  }
  m_handled.wait(lock, [&] { return handled; });
}

void CNoticeLoop::PostLogText(JobNotice notice) {
  bool tell = false;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_waitingTexts >= kMaxWaitingTexts)
      m_handled.wait(lock, [&] { return m_waitingTexts <= kResumeWaitingTexts; });
    ++m_waitingTexts;
    Pending pending;
    pending.notice = std::move(notice);
    pending.text = true;
    tell = Push(std::move(pending));
  }
  TellArrived(tell);
}

void CNoticeLoop::PostTask(std::function<void()> task) {
  Pending pending;
  pending.task = std::move(task);
  Post(std::move(pending));
}

void CNoticeLoop::Wake() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_woken = true;
  m_arrivedSignal.notify_one();  // under the lock: the loop may be gone as soon as it sees m_woken
}

void CNoticeLoop::Handle(Pending& pending) {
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
  if (pending.task) pending.task();
  else if (m_handler) m_handler(pending.notice, pending.sent);
}

bool CNoticeLoop::HandleOne(std::unique_lock<std::mutex>& lock, bool* handled) {
  if (m_queue.empty()) return false;
  Pending pending = std::move(m_queue.front());
  m_queue.pop_front();
  const uint64_t at = m_popped++;
  if (m_queue.empty()) m_told = false;  // what arrives next is told again
  // Signalled only on the step down to 2048, the point where held-back senders may go on.
  if (pending.text && --m_waitingTexts == kResumeWaitingTexts) m_handled.notify_all();
  if (pending.dropped) return true;
  if (m_coalesce && !pending.task && !pending.sent && pending.notice.IsProgress()) {
    auto it = m_progressAt.find(pending.notice.nJobId);
    // The map may already point to a later entry. After progress at 5, a final status at 6 and
    // progress at 7, it holds 7, which taking 5 must not erase.
    if (it != m_progressAt.end() && it->second == at) m_progressAt.erase(it);
  }
  lock.unlock();
  try {
    Handle(pending);
  } catch (...) {
    // Callers expect the lock held even when an exception leaves; RunWhile goes on with its loop
    // after one.
    lock.lock();
    throw;
  }
  lock.lock();
  if (handled) *handled = true;
  return true;
}

size_t CNoticeLoop::HandlePending() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_told = false;
  size_t count = 0;
  // The count is fixed at the start, so a steady stream of arrivals cannot keep the caller here.
  for (size_t left = m_queue.size(); left > 0; --left) {
    bool handled = false;
    if (!HandleOne(lock, &handled)) break;
    if (handled) ++count;
  }
  return count;
}

void CNoticeLoop::RunUntil(const std::function<bool()>& done) {
  RunUntil(done, std::chrono::steady_clock::time_point::max());
}

bool CNoticeLoop::RunUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    // Cleared before `done` is asked, so a Wake() during that call still ends the wait below.
    m_woken = false;
    lock.unlock();
    const bool finished = done();
    lock.lock();
    if (finished) return true;
    const auto ready = [&] { return !m_queue.empty() || m_woken; };
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      m_arrivedSignal.wait(lock, ready);
    } else if (!m_arrivedSignal.wait_until(lock, deadline, ready)) {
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
    m_arrivedSignal.notify_one();
  });
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    try {
      // The queue is emptied before `ended` is looked at, so what `work` queued before returning
      // is still handled.
      if (HandleOne(lock)) continue;
    } catch (...) {
      // Workers may still wait for their notices: go on handling, report afterwards.
      if (!failure) failure = std::current_exception();
      continue;
    }
    if (ended) break;
    m_arrivedSignal.wait(lock, [&] { return !m_queue.empty() || ended; });
  }
  lock.unlock();
  thread.join();
  if (failure) std::rethrow_exception(failure);
}
