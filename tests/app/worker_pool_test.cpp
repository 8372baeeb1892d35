// The worker pool alone, with items that record what happens to them.
#include "app/dispatch/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What happened to the items, in order: "run:<name>@<thread value>" or "abort:<name>".
struct Journal {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  bool open = true;  // items wait while the gate is shut

  void Add(std::string line) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(std::move(line));
    }
    changed.notify_all();
  }
  void SetGate(bool isOpen) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      open = isOpen;
    }
    changed.notify_all();
  }
  void WaitForGate() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return open; });
  }
  bool WaitForLines(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return lines.size() >= n; });
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
};

class Item : public CWorkItem {
 public:
  Item(Journal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
  void Run(uintptr_t value) override {
    m_journal.Add("start:" + m_name);
    m_journal.WaitForGate();
    m_journal.Add("run:" + m_name + "@" + std::to_string(value));
  }
  void Abort() override { m_journal.Add("abort:" + m_name); }

 private:
  Journal& m_journal;
  std::string m_name;
};

std::unique_ptr<CWorkItem> MakeItem(Journal& journal, const std::string& name) {
  return std::make_unique<Item>(journal, name);
}

}  // namespace

TEST(WorkerPool, OneWorkerTakesItemsFirstInFirstOutWithItsValue) {
  Journal journal;
  CWorkerPool pool;
  ASSERT_TRUE(pool.Start(1, {42}));
  for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(pool.Queue(MakeItem(journal, name)));
  ASSERT_TRUE(journal.WaitForLines(6));
  EXPECT_TRUE(pool.Shutdown());
  EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"start:a", "run:a@42", "start:b", "run:b@42", "start:c",
                                                       "run:c@42"}));
}

TEST(WorkerPool, ItemsQueuedBeforeStartWaitForIt) {
  Journal journal;
  CWorkerPool pool;
  EXPECT_TRUE(pool.Queue(MakeItem(journal, "early")));
  EXPECT_EQ(pool.QueuedCount(), 1u);
  ASSERT_TRUE(pool.Start(2));
  ASSERT_TRUE(journal.WaitForLines(2));
  EXPECT_EQ(journal.Lines().back(), "run:early@0");
}

TEST(WorkerPool, ShutdownWaitsForRunningItemsAndAbortsQueuedOnesInOrder) {
  Journal journal;
  journal.SetGate(false);
  CWorkerPool pool;
  ASSERT_TRUE(pool.Start(2));
  pool.Queue(MakeItem(journal, "r1"));
  pool.Queue(MakeItem(journal, "r2"));
  ASSERT_TRUE(journal.WaitForLines(2));  // both workers are inside an item
  for (const char* name : {"q1", "q2", "q3"}) pool.Queue(MakeItem(journal, name));

  std::thread shutdown([&] { pool.Shutdown(); });
  // The stop takes precedence: when the gate opens, no worker takes a queued item.
  while (!pool.Stopping()) std::this_thread::yield();
  journal.SetGate(true);
  shutdown.join();

  std::vector<std::string> lines = journal.Lines();
  ASSERT_EQ(lines.size(), 7u);
  std::vector<std::string> runs(lines.begin() + 2, lines.begin() + 4);
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs, (std::vector<std::string>{"run:r1@0", "run:r2@0"}));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
            (std::vector<std::string>{"abort:q1", "abort:q2", "abort:q3"}));
  EXPECT_EQ(pool.QueuedCount(), 0u);
}

TEST(WorkerPool, AnItemQueuedAfterShutdownIsAbortedAtOnce) {
  Journal journal;
  CWorkerPool pool;
  ASSERT_TRUE(pool.Start(1));
  EXPECT_TRUE(pool.Shutdown());
  EXPECT_TRUE(pool.Shutdown());  // a second call does nothing
  EXPECT_FALSE(pool.Queue(MakeItem(journal, "late")));
  EXPECT_EQ(journal.Lines(), std::vector<std::string>{"abort:late"});
}

TEST(WorkerPool, ManyItemsOnThreeWorkersEachRunOnce) {
  Journal journal;
  CWorkerPool pool;
  ASSERT_TRUE(pool.Start(3));
  constexpr int kItems = 300;
  for (int i = 0; i < kItems; ++i) pool.Queue(MakeItem(journal, std::to_string(i)));
  ASSERT_TRUE(journal.WaitForLines(2 * kItems));
  pool.Shutdown();
  std::vector<std::string> runs;
  for (const std::string& line : journal.Lines())
    if (line.rfind("run:", 0) == 0) runs.push_back(line);
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(std::unique(runs.begin(), runs.end()), runs.end());
  EXPECT_EQ(runs.size(), static_cast<size_t>(kItems));
}

namespace {

// Two workers with a start pause of ten minutes: item "a" runs, held at the shut gate, and the
// other worker holds `second` in its pause.
void RunAAndHoldInThePause(Journal& journal, CWorkerPool& pool, std::unique_ptr<CWorkItem> second) {
  journal.SetGate(false);
  pool.SetStartPause(std::chrono::minutes(10));
  ASSERT_TRUE(pool.Start(2));
  pool.Queue(MakeItem(journal, "a"));
  ASSERT_TRUE(journal.WaitForLines(1));
  pool.Queue(std::move(second));
  while (pool.QueuedCount() != 0) std::this_thread::yield();
}

}  // namespace

// The start pause: with a worker free, an item waits (here for up to ten minutes) while the item
// started before it runs, and starts as soon as that one has ended.
TEST(WorkerPool, TheStartPauseHoldsAnItemUntilTheOneBeforeItHasEnded) {
  Journal journal;
  CWorkerPool pool;
  RunAAndHoldInThePause(journal, pool, MakeItem(journal, "b"));
  EXPECT_EQ(journal.Lines(), std::vector<std::string>{"start:a"});
  journal.SetGate(true);
  ASSERT_TRUE(journal.WaitForLines(4));
  EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"start:a", "run:a@0", "start:b", "run:b@0"}));
  EXPECT_TRUE(pool.Shutdown());
}

// An item withdrawn from the queue comes back and neither runs nor is aborted; one that a worker
// holds in its pause cannot be withdrawn, and is aborted when the stop comes first.
TEST(WorkerPool, AWithdrawnItemNeitherRunsNorAbortsAndAHeldOneIsAbortedAtShutDown) {
  Journal journal;
  CWorkerPool pool;
  std::unique_ptr<CWorkItem> held = MakeItem(journal, "held");
  const CWorkItem* heldItem = held.get();
  RunAAndHoldInThePause(journal, pool, std::move(held));
  std::unique_ptr<CWorkItem> queued = MakeItem(journal, "queued");
  const CWorkItem* queuedItem = queued.get();
  pool.Queue(std::move(queued));

  EXPECT_EQ(pool.Withdraw(heldItem), nullptr);
  const std::unique_ptr<CWorkItem> back = pool.Withdraw(queuedItem);
  EXPECT_EQ(back.get(), queuedItem);
  EXPECT_EQ(pool.QueuedCount(), 0u);

  std::thread shutdown([&] { pool.Shutdown(); });
  while (!pool.Stopping()) std::this_thread::yield();
  journal.SetGate(true);
  shutdown.join();
  std::vector<std::string> lines = journal.Lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"abort:held", "run:a@0", "start:a"}));
}
