// The runner's notice loop: posted notices queue, sent ones hold their sender until handled.
#include "app/dispatch/notice_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

TEST(NoticeLoop, HandlesPostedAndSentNoticesInArrivalOrderOnItsOwnThread) {
  std::vector<std::pair<intptr_t, bool>> handled;
  std::vector<std::string> texts;
  std::vector<std::thread::id> threads;
  CNoticeLoop loop([&](const JobNotice& n, bool sent) {
    handled.emplace_back(n.nValue, sent);
    threads.push_back(std::this_thread::get_id());
    if (n.nCode == NOTICE_LOGTEXT) texts.push_back(*reinterpret_cast<const std::string*>(n.nValue));
  });
  std::atomic<bool> sendReturned{false};
  std::thread worker([&] {
    for (intptr_t v = 1; v <= 3; ++v) loop.PostNotice(JobNotice{NOTICE_STATUS, v, 7});
    {
      // The text lives on the sender's stack: it must still be there when it is read.
      std::string text = "line\n";
      loop.SendNotice(JobNotice{NOTICE_LOGTEXT, reinterpret_cast<intptr_t>(&text), 7});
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
    if (n.nCode == NOTICE_LOGTEXT) seen.push_back(*reinterpret_cast<const std::string*>(n.nValue));
    else seen.push_back("status " + std::to_string(n.nValue));
  });
  // Given before the loop runs at all, so none of these calls waited for it.
  for (int i = 0; i < 3; ++i) {
    std::string text = "line " + std::to_string(i) + "\n";
    loop.PostLogText(7, text);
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
  CNoticeLoop loop([&](const JobNotice& n, bool) { seen.push_back(*reinterpret_cast<const std::string*>(n.nValue)); });
  std::atomic<size_t> given{0};
  std::thread worker([&] {
    for (size_t i = 0; i < total; ++i) {
      loop.PostLogText(1, std::to_string(i));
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
