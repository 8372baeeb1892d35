// The executor that the jobs share: however many use it at once, its helpers never run more work
// than its budget; nobody waits for helpers that someone else holds, and what the parallel work
// gives does not depend on how many helpers it got; the work ahead, walks and loops start no
// thread of their own; and a helper thread that cannot be started leaves none running.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/threads/cpu_count.h"
#include "platform/threads/executor.h"
#include "platform/threads/parallel_for.h"
#include "platform/threads/parallel_walk.h"
#include "platform/threads/work_ahead.h"
#include "support/process_threads.h"

namespace {

// True on the threads of the test itself, the jobs' own threads; false on helpers.
thread_local bool tl_ownThread = false;

// How many helpers are inside a piece of work at once, and the most there ever were.
class CConcurrency {
 public:
  void Enter() {
    const size_t now = ++m_now;
    size_t most = m_most.load();
    while (now > most && !m_most.compare_exchange_weak(most, now)) {
    }
  }
  void Leave() { --m_now; }
  size_t Most() const { return m_most.load(); }

 private:
  std::atomic<size_t> m_now{0};
  std::atomic<size_t> m_most{0};
};

// A piece of work that lets other threads run now and then, so that pieces on more threads than
// there are cores are under way at once.
uint64_t Churn(size_t seed) {
  uint64_t x = seed + 1;
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 1000; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
    std::this_thread::yield();
  }
  return x;
}

// Items "r", "r.0", "r.0.2"...: `fanout` below each, `depth` levels below the first.
void FindChildren(const std::string& item, size_t fanout, size_t depth, std::vector<std::string>& found) {
  size_t level = 0;
  for (char c : item) level += c == '.';
  if (level == depth) return;
  for (size_t i = 0; i < fanout; ++i) found.push_back(item + "." + std::to_string(i));
}

// What a job does with helpers: work ahead whose pieces run small loops of their own, a loop and
// a walk, each asking for as many helpers as there are cores or more. Checks what each gives.
void RunJob(CExecutor& executor, CConcurrency& helpers) {
  tl_ownThread = true;
  auto piece = [&helpers](size_t seed) {
    const bool onHelper = !tl_ownThread;
    if (onHelper) helpers.Enter();
    const uint64_t value = Churn(seed);
    if (onHelper) helpers.Leave();
    return value;
  };

  constexpr size_t kPieces = 120;
  CWorkAhead<uint64_t> ahead(
      kPieces, 0, 32,
      [&](size_t i) {
        std::atomic<uint64_t> sum{0};
        ParallelFor(
            4, 1, [&](size_t begin, size_t end) { for (size_t k = begin; k < end; ++k) sum += piece(i * 4 + k); },
            &executor);
        return sum.load();
      },
      &executor);
  for (size_t i = 0; i < kPieces; ++i) {
    const uint64_t expected = Churn(i * 4) + Churn(i * 4 + 1) + Churn(i * 4 + 2) + Churn(i * 4 + 3);
    ASSERT_EQ(ahead.Take(), expected) << "piece " << i;
  }

  std::vector<uint64_t> values(600);
  ParallelFor(values.size(), 4, [&](size_t begin, size_t end) { for (size_t k = begin; k < end; ++k) values[k] = piece(k); },
              &executor);
  for (size_t k = 0; k < values.size(); ++k) ASSERT_EQ(values[k], Churn(k)) << "index " << k;

  CParallelWalk walk(8, &executor);
  std::atomic<size_t> visits{0};
  ASSERT_TRUE(walk.Run(
      "r",
      [&](size_t, std::string item, std::vector<std::string>& found) {
        piece(item.size());
        FindChildren(item, 4, 4, found);
        ++visits;
      },
      [] { return false; }));
  EXPECT_EQ(visits.load(), 1u + 4 + 16 + 64 + 256);
}

// Three jobs at once, on the process's executor and on small ones: the helpers in their work never
// outnumber the budget, and every job still gets its results.
TEST(CExecutor, ThreeJobsAtOnceShareTheBudget) {
  CExecutor three(3);
  CExecutor one(1);
  struct Case { const char* name; CExecutor& executor; };
  const Case cases[] = {{"the shared executor", CExecutor::Shared()}, {"a budget of 3", three}, {"a budget of 1", one}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CConcurrency helpers;
    std::vector<std::thread> jobs;
    for (int job = 0; job < 3; ++job) jobs.emplace_back([&] { RunJob(c.executor, helpers); });
    for (std::thread& job : jobs) job.join();
    EXPECT_LE(helpers.Most(), c.executor.Budget());
    if (UsableCores() > 1) {
      EXPECT_GE(helpers.Most(), 1u) << "the helpers took part";
    }
  }
}

TEST(CExecutor, UsableCoresAreTheSharedBudget) { EXPECT_EQ(CExecutor::Shared().Budget(), UsableCores()); }

// Helpers that someone else holds, all of them or some, are not waited for: the others get what is
// left, perhaps none, and their work ahead, loops and walks give the same results on their own.
TEST(CExecutor, HelpersHeldElsewhereAreNeverWaitedFor) {
  constexpr size_t kBudget = 2;
  CExecutor executor(kBudget);
  for (size_t held : {size_t{2}, size_t{1}, size_t{0}}) {
    SCOPED_TRACE(std::to_string(held) + " held");
    std::mutex mutex;
    std::condition_variable changed;
    size_t holding = 0;
    bool release = false;
    CHelpers holder(executor, held);
    ASSERT_EQ(holder.Count(), held);
    holder.Start([&](size_t) {
      std::unique_lock<std::mutex> lock(mutex);
      ++holding;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    });
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return holding == held; });
    }

    {
      CHelpers more(executor, 5);
      EXPECT_EQ(more.Count(), kBudget - held);
    }
    {
      CWorkAhead<size_t> ahead(40, 0, 4, [](size_t i) { return i * i; }, &executor);
      for (size_t i = 0; i < 40; ++i) ASSERT_EQ(ahead.Take(), i * i);
    }
    std::vector<std::atomic<int>> hits(1000);
    ParallelFor(hits.size(), 3, [&](size_t begin, size_t end) { for (size_t i = begin; i < end; ++i) ++hits[i]; },
                &executor);
    for (size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << "index " << i;
    CParallelWalk walk(4, &executor);
    std::atomic<size_t> visits{0};
    ASSERT_TRUE(walk.Run(
        "r", [&](size_t, std::string item, std::vector<std::string>& found) { FindChildren(item, 3, 3, found); ++visits; },
        [] { return false; }));
    EXPECT_EQ(visits.load(), 1u + 3 + 9 + 27);

    {
      std::lock_guard<std::mutex> lock(mutex);
      release = true;
    }
    changed.notify_all();
    holder.Join();
    CHelpers all(executor, 5);
    EXPECT_EQ(all.Count(), kBudget) << "the helpers came back";
  }
}

// The work ahead, a walk and a loop take helpers of the shared executor; none of them starts a
// thread, so none can be left running when something fails half-way.
TEST(CExecutor, WorkAheadWalksAndLoopsStartNoThreadOfTheirOwn) {
  ParallelFor(64, 1, [](size_t, size_t) {});  // whatever is made once is there
  const size_t threads = testsupport::ProcessThreadCount();
  std::atomic<size_t> most{0};
  auto look = [&] {
    const size_t now = testsupport::ProcessThreadCount();
    size_t seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  };
  {
    CWorkAhead<size_t> ahead(64, 8, 8, [&](size_t i) { return i; });
    look();
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(ahead.Take(), i);
  }
  CParallelWalk walk(4);
  ASSERT_TRUE(walk.Run(
      "r", [&](size_t, std::string item, std::vector<std::string>& found) { look(); FindChildren(item, 3, 3, found); },
      [] { return false; }));
  ParallelFor(64, 1, [&](size_t, size_t) { look(); });
  EXPECT_EQ(most.load(), threads);
}

// A helper thread that cannot be started: the executor is not made, and the threads it had
// started have ended and are joined when the failure comes back.
TEST(CExecutor, AThreadThatCannotStartLeavesNoneRunning) {
  constexpr unsigned kBudget = 4;
  for (unsigned failAt : {1u, 2u, kBudget, kBudget + 1}) {
    SCOPED_TRACE("the start of thread " + std::to_string(failAt) + " fails");
    std::atomic<unsigned> started{0};
    std::atomic<unsigned> ended{0};
    unsigned starts = 0;
    auto factory = [&](std::function<void()> body) {
      if (++starts == failAt) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::thread([body = std::move(body), &started, &ended] {
        ++started;
        body();
        ++ended;
      });
    };
    if (failAt <= kBudget) {
      EXPECT_THROW(CExecutor executor(kBudget, factory), std::system_error);
      EXPECT_EQ(ended.load(), failAt - 1);
    } else {
      {
        CExecutor executor(kBudget, factory);
        CHelpers helpers(executor, kBudget);
        EXPECT_EQ(helpers.Count(), kBudget);
        std::atomic<unsigned> ran{0};
        helpers.Start([&](size_t) { ++ran; });
        helpers.Join();
        EXPECT_EQ(ran.load(), kBudget);
      }
      EXPECT_EQ(ended.load(), kBudget);
    }
    EXPECT_EQ(started.load(), ended.load());
  }
}

}  // namespace
