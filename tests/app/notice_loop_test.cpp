// The notice loop: posted notices queue, sent ones hold their sender until handled; the owner
// waits here or is told of what arrived; progress may be coalesced.
#include "app/dispatch/notice_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/run/job_run.h"

TEST(NoticeLoop, HandlesPostedAndSentNoticesInArrivalOrderOnItsOwnThread) {
  std::vector<std::pair<intptr_t, bool>> handled;
  std::vector<std::string> texts;
  std::vector<std::thread::id> threads;
  CNoticeLoop loop([&](const JobNotice& n, bool sent) {
    handled.emplace_back(n.nValue, sent);
    threads.push_back(std::this_thread::get_id());
    if (n.nCode == NOTICE_LOGTEXT) texts.push_back(n.text);
  });
  std::atomic<bool> sendReturned{false};
  std::thread worker([&] {
    for (intptr_t v = 1; v <= 3; ++v) loop.PostNotice(JobNotice{NOTICE_STATUS, v, 7});
    {
      // The notice owns its text: the sender's own may change once it was given.
      std::string text = "line\n";
      loop.SendNotice(JobNotice::LogText(7, text));
      text = "changed";
    }
    sendReturned = true;
    loop.PostNotice(JobNotice{NOTICE_STATUS, 4, 7});
  });
  loop.RunUntil([&] { return handled.size() == 5; });
  worker.join();
  ASSERT_EQ(handled.size(), 5u);
  EXPECT_EQ(handled[0], (std::pair<intptr_t, bool>{1, false}));
  EXPECT_EQ(handled[2], (std::pair<intptr_t, bool>{3, false}));
  EXPECT_TRUE(handled[3].second);
  EXPECT_EQ(handled[4], (std::pair<intptr_t, bool>{4, false}));
  EXPECT_EQ(texts, std::vector<std::string>{"line\n"});
  for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_TRUE(sendReturned);
}

TEST(NoticeLoop, SenderWaitsUntilHandledAndIsReleasedWhenTheHandlerThrows) {
  std::atomic<int> stage{0};
  CNoticeLoop loop([&](const JobNotice& n, bool) {
    EXPECT_EQ(stage.load(), 1);  // the sender is still inside SendNotice
    if (n.nValue == 2) throw std::runtime_error("handler failed");
  });
  std::thread worker([&] {
    stage = 1;
    loop.SendNotice(JobNotice{NOTICE_RUN, 2, 1});
    stage = 2;
    loop.Wake();
  });
  EXPECT_THROW(loop.RunUntil([&] { return stage.load() == 2; }), std::runtime_error);
  worker.join();  // released despite the exception
  EXPECT_EQ(stage.load(), 2);
}

TEST(NoticeLoop, RunWhileHandlesNoticesUntilTheWorkEndsAndThenWhatItPosted) {
  std::vector<intptr_t> handled;
  CNoticeLoop loop([&](const JobNotice& n, bool) { handled.push_back(n.nValue); });
  // A worker that sends (and waits) while the work waits for it, as a shut-down waits for a
  // worker that reports its end.
  std::thread worker([&] { loop.SendNotice(JobNotice{NOTICE_ALL_IDLE, 1, 1}); });
  loop.RunWhile([&] {
    worker.join();
    loop.PostNotice(JobNotice{NOTICE_STATUS, STATUS_ABORTED, 2});
  });
  EXPECT_EQ(handled, (std::vector<intptr_t>{1, STATUS_ABORTED}));
}

// A log text is copied: its sender goes on before it is handled and may change or drop its own
// text; texts and other notices still come in the order they were given.
TEST(NoticeLoop, LogTextsTravelAsCopiesInOrderWithTheOtherNotices) {
  std::vector<std::string> seen;
  CNoticeLoop loop([&](const JobNotice& n, bool sent) {
    EXPECT_FALSE(sent);
    if (n.nCode == NOTICE_LOGTEXT) seen.push_back(n.text);
    else seen.push_back("status " + std::to_string(n.nValue));
  });
  // Given before the loop runs at all, so none of these calls waited for it.
  for (int i = 0; i < 3; ++i) {
    std::string text = "line " + std::to_string(i) + "\n";
    loop.PostLogText(JobNotice::LogText(7, text));
    text = "changed";
    loop.PostNotice(JobNotice{NOTICE_STATUS, i, 7});
  }
  loop.RunUntil([&] { return seen.size() == 6; });
  EXPECT_EQ(seen, (std::vector<std::string>{"line 0\n", "status 0", "line 1\n", "status 1", "line 2\n", "status 2"}));
}

// A sender far ahead of the loop waits once the queue holds the most texts it may; nothing is lost.
TEST(NoticeLoop, ASenderFarAheadWaitsForTheLoopAndEveryTextArrives) {
  const size_t total = CNoticeLoop::kMaxWaitingTexts + 100;
  std::vector<std::string> seen;
  CNoticeLoop loop([&](const JobNotice& n, bool) { seen.push_back(n.text); });
  std::atomic<size_t> given{0};
  std::thread worker([&] {
    for (size_t i = 0; i < total; ++i) {
      loop.PostLogText(JobNotice::LogText(1, std::to_string(i)));
      ++given;
    }
  });
  // The queue fills up before the loop runs, so the sender has to wait for it.
  while (given.load() < CNoticeLoop::kMaxWaitingTexts) std::this_thread::yield();
  loop.RunUntil([&] { return seen.size() == total; });
  worker.join();
  for (size_t i = 0; i < total; ++i) ASSERT_EQ(seen[i], std::to_string(i));
}

TEST(NoticeLoop, RunUntilADeadlineHandlesWhatCameAndReturnsAtTheDeadline) {
  std::vector<intptr_t> handled;
  CNoticeLoop loop([&](const JobNotice& n, bool) { handled.push_back(n.nValue); });
  loop.PostNotice(JobNotice{NOTICE_STATUS, 1, 7});
  loop.PostNotice(JobNotice{NOTICE_STATUS, 2, 7});
  const bool done = loop.RunUntil([] { return false; }, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
  EXPECT_FALSE(done);
  EXPECT_EQ(handled, (std::vector<intptr_t>{1, 2}));
  EXPECT_TRUE(loop.RunUntil([&] { return handled.size() == 2; }, std::chrono::steady_clock::now()));
}

// Many progress notices of one job, handled once: the newest counts. Final statuses, log texts,
// entry changes and sent notices all come, each job's in its order, and a final status is never
// replaced by what comes after it.
TEST(NoticeLoop, CoalescedProgressKeepsTheNewestAndLosesNothingElse) {
  std::vector<std::string> seen;
  CNoticeLoop loop(
      [&](const JobNotice& n, bool) {
        std::string line = std::to_string(n.nJobId) + " ";
        if (n.nCode == NOTICE_LOGTEXT) line += "text " + n.text;
        else if (n.nCode == NOTICE_STATUS) line += (n.bFinal ? "final " : "status ") + std::to_string(n.nValue);
        else line += "code " + std::to_string(n.nCode);
        seen.push_back(line);
      },
      true);
  std::thread worker([&] {
    loop.PostNotice(JobNotice::Status(1, STATUS_PENDING));
    loop.PostNotice(JobNotice::Status(2, STATUS_PENDING));
    for (intptr_t percent = 1; percent <= 100; ++percent) {
      loop.PostNotice(JobNotice::Status(1, percent));
      if (percent % 50 == 0) loop.PostLogText(JobNotice::LogText(1, "file " + std::to_string(percent)));
      if (percent % 40 == 0) loop.PostNotice(JobNotice::Status(2, percent));
    }
    loop.PostNotice(JobNotice::Status(1, STATUS_SUCCESS));
    loop.PostNotice(JobNotice::FinalStatus(1, STATUS_SUCCESS, RunEnd::Success));
    loop.PostNotice(JobNotice::Status(1, STATUS_PENDING));  // queued again: not one with the last run's
    loop.PostNotice(JobNotice::EntryChanged(2));
    loop.PostNotice(JobNotice::Status(2, STATUS_FAILED));
  });
  worker.join();
  EXPECT_EQ(loop.HandlePending(), 7u);
  std::vector<std::string> expected = {"1 text file 50", "1 text file 100", "1 status -4", "1 final -4",
                                       "1 status -1",    "2 code 6",        "2 status -3"};
  EXPECT_EQ(seen, expected);

  // A sent status is never dropped, nor what came before it.
  std::thread sender([&] {
    loop.PostNotice(JobNotice::Status(3, 10));
    loop.SendNotice(JobNotice::Status(3, 20));
    loop.PostNotice(JobNotice::Status(3, 30));
  });
  for (const char* line : {"3 status 10", "3 status 20", "3 status 30"}) expected.push_back(line);
  loop.RunUntil([&] { return seen.size() == expected.size(); });
  sender.join();
  EXPECT_EQ(seen, expected);
}

// The owner is told once, from the thread that queued, of what arrives until it handles it; it
// then handles what waits on its own thread, and a sender waits for that.
TEST(NoticeLoop, TheArrivedCallbackWakesTheOwnerWhichHandlesWhatWaitsOnItsOwnThread) {
  std::mutex mutex;
  std::condition_variable told;
  std::vector<std::thread::id> tellers;  // under `mutex`
  std::vector<intptr_t> handled;
  std::vector<std::thread::id> handlers;
  CNoticeLoop loop([&](const JobNotice& n, bool) {
    handled.push_back(n.nValue);
    handlers.push_back(std::this_thread::get_id());
  });
  loop.SetArrivedCallback([&] {
    std::lock_guard<std::mutex> lock(mutex);
    tellers.push_back(std::this_thread::get_id());
    told.notify_all();
  });
  const auto toldTimes = [&](size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return told.wait_for(lock, std::chrono::seconds(20), [&] { return tellers.size() >= n; });
  };
  std::thread::id workerId;
  std::thread worker([&] {
    workerId = std::this_thread::get_id();
    loop.PostNotice(JobNotice::Status(1, 10));
    loop.PostLogText(JobNotice::LogText(1, "line\n"));
    loop.PostTask([&] {
      handled.push_back(99);
      handlers.push_back(std::this_thread::get_id());
    });
  });
  worker.join();
  ASSERT_TRUE(toldTimes(1));
  EXPECT_EQ(loop.HandlePending(), 3u);
  EXPECT_EQ(loop.HandlePending(), 0u);
  EXPECT_EQ(handled, (std::vector<intptr_t>{10, 0, 99}));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(tellers, std::vector<std::thread::id>{workerId});
  }

  std::atomic<bool> returned{false};
  std::thread sender([&] {
    loop.SendNotice(JobNotice::Status(1, 30));
    returned = true;
  });
  ASSERT_TRUE(toldTimes(2));
  EXPECT_FALSE(returned.load());  // nothing handles it until the owner does
  EXPECT_EQ(loop.HandlePending(), 1u);
  sender.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(handled.back(), 30);
  for (const auto& id : handlers) EXPECT_EQ(id, std::this_thread::get_id());
}
