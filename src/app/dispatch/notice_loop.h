// The notices of the workers on their way to the thread that owns the job list (the desktop
// program's main thread, the runner's main thread). Workers queue them from any thread; the owner
// handles them one by one, in the order they came, on its own thread: either when it is told that
// notices arrived (HandlePending, for an event loop of its own) or by waiting here (RunUntil,
// RunWhile). A sent notice holds its sender until it has been handled. A log text is queued and
// its sender goes on at once (unless many texts wait already: then it waits until the owner has
// caught up with half of them, so that a sender far ahead is not woken again for every text the
// owner takes). Tasks (the ends of store calls made off the owner's thread) travel the same way.
//
// With coalescing, a posted progress notice (NOTICE_STATUS, not final) replaces the one of the
// same job that still waits: only the newest counts. Final statuses, sent notices, log texts and
// tasks are never dropped, and what a job says keeps its order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/run/job_notice_receiver.h"

class CNoticeLoop : public JobNoticeReceiver {
 public:
  // Called on the handling thread for each notice; `sent` tells a sent notice from a posted one.
  using Handler = std::function<void(const JobNotice& notice, bool sent)>;

  explicit CNoticeLoop(Handler handler, bool coalesceProgress = false);
  CNoticeLoop(const CNoticeLoop&) = delete;
  CNoticeLoop& operator=(const CNoticeLoop&) = delete;

  // Called, from the thread that queued something, when a notice or task arrives and the owner has
  // not been told since its last HandlePending: it must not block nor handle notices itself, only
  // wake the owner (post an event to its loop). Set it before notices arrive.
  void SetArrivedCallback(std::function<void()> arrived);

  // Any thread.
  void PostNotice(JobNotice notice) override;
  // Any thread but the handling one; returns once the notice has been handled.
  void SendNotice(JobNotice notice) override;
  // Any thread but the handling one: queued, handled with `sent` false.
  void PostLogText(JobNotice notice) override;
  // Log texts that may wait in the queue before PostLogText waits for the loop, and how few must
  // be left before it goes on.
  static constexpr size_t kMaxWaitingTexts = 4096;
  static constexpr size_t kResumeWaitingTexts = kMaxWaitingTexts / 2;
  // Any thread: `task` runs on the handling thread, in its turn among the notices.
  void PostTask(std::function<void()> task);
  // Any thread: makes a waiting RunUntil look at its condition again. The caller must not be able
  // to call it once the loop is destroyed.
  void Wake();

  // The handling thread: handles what waits now, without waiting for more, and returns how many
  // notices and tasks it handled. What arrives meanwhile is told through the arrived callback. An
  // exception of the handler or a task goes to the caller; what was not handled yet still waits.
  size_t HandlePending();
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
    bool sent = false;
    bool* handled = nullptr;  // a sent notice's flag, owned by its sender
    bool text = false;        // a log text, counted in m_waitingTexts
    bool dropped = false;     // replaced by a newer progress notice of its job
    std::function<void()> task;
  };
  // Queues under the held lock; true when the arrived callback is to be called.
  bool Push(Pending pending);
  // Queues, and calls the arrived callback when it is due.
  void Post(Pending pending);
  void TellArrived(bool arrived);
  void Handle(Pending& pending);
  // Takes the front entry and handles it unless it was dropped. False when the queue is empty;
  // `handled` says whether something was handled.
  bool HandleOne(std::unique_lock<std::mutex>& lock, bool* handled = nullptr);

  Handler m_handler;
  const bool m_coalesce;
  std::function<void()> m_arrived;
  std::mutex m_mutex;  // guards everything below and every `handled` flag
  std::condition_variable m_arrivedSignal;
  std::condition_variable m_handled;
  std::deque<Pending> m_queue;
  uint64_t m_popped = 0;  // entries taken from the front so far: the position of m_queue[0]
  // The waiting progress notice of each job, by its position (counted as m_popped is).
  std::unordered_map<uint32_t, uint64_t> m_progressAt;
  bool m_woken = false;
  bool m_told = false;  // the arrived callback was called since the last HandlePending
  size_t m_waitingTexts = 0;
};
