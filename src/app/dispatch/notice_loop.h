// A notice receiver for a program without a window: notices from the workers are queued, and the
// thread that owns the job list handles them one by one in RunUntil or RunWhile. A sent notice
// holds its sender until it has been handled, so what its value points at stays valid meanwhile.
// A log text travels as a copy that the loop owns, so its sender goes on at once (unless many
// texts wait already: then it waits until the loop has caught up).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/run/job_notice_receiver.h"

class CNoticeLoop : public JobNoticeReceiver {
 public:
  // Called on the handling thread for each notice; `sent` tells a sent notice from a posted one.
  using Handler = std::function<void(const JobNotice& notice, bool sent)>;

  explicit CNoticeLoop(Handler handler);
  CNoticeLoop(const CNoticeLoop&) = delete;
  CNoticeLoop& operator=(const CNoticeLoop&) = delete;

  // Any thread.
  void PostNotice(const JobNotice& notice) override;
  // Any thread but the handling one; returns once the notice has been handled.
  void SendNotice(const JobNotice& notice) override;
  // Any thread but the handling one. Handled with `sent` false and nValue pointing at the copy.
  void PostLogText(uint32_t nJobId, const std::string& text) override;
  // Log texts that may wait in the queue before PostLogText waits for the loop.
  static constexpr size_t kMaxWaitingTexts = 4096;
  // Any thread: makes a waiting RunUntil look at its condition again. The caller must not be able
  // to call it once the loop is destroyed.
  void Wake();

  // Handles notices until `done()` is true; `done` is asked before each wait, after each notice
  // and after each Wake().
  void RunUntil(const std::function<bool()>& done);
  // The same, but returns at `deadline` at the latest; true when `done()` was true.
  bool RunUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
  // Runs `work` on a thread of its own and handles notices until it has returned, then handles
  // what it posted before it returned. For the shut-down of the pool, whose workers may be
  // waiting in SendNotice.
  void RunWhile(const std::function<void()>& work);

 private:
  struct Pending {
    JobNotice notice;
    bool sent;
    bool* handled;  // a sent notice's flag, owned by its sender
    std::shared_ptr<const std::string> text;  // a posted log text, which nValue points at
  };
  void Handle(const Pending& pending);
  bool HandleOne(std::unique_lock<std::mutex>& lock);

  Handler m_handler;
  std::mutex m_mutex;  // guards m_queue, m_woken and every `handled` flag
  std::condition_variable m_arrived;
  std::condition_variable m_handled;
  std::deque<Pending> m_queue;
  bool m_woken = false;
  size_t m_waitingTexts = 0;
};
