// ParallelFor and CParallelRun on the shared helper threads: every index once, from several callers
// at once, and a run started while the caller works on is done when waited for or destroyed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/threads/parallel_for.h"

TEST(ParallelFor, EveryIndexOnceEvenWithSeveralCallers) {
  struct Case { size_t count; size_t grain; };
  const Case cases[] = {{0, 8}, {1, 8}, {8, 8}, {9, 8}, {10000, 7}, {10000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " by " + std::to_string(c.grain));
    constexpr int kCallers = 4;
    std::vector<std::vector<std::atomic<int>>> hits(kCallers);
    for (auto& h : hits) h = std::vector<std::atomic<int>>(c.count);
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
      callers.emplace_back([&, t] {
        ParallelFor(c.count, c.grain, [&](size_t begin, size_t end) {
          EXPECT_LT(begin, end);
          EXPECT_LE(end - begin, std::max<size_t>(c.grain, 1));
          for (size_t i = begin; i < end; ++i) hits[t][i].fetch_add(1);
        });
      });
    }
    for (std::thread& caller : callers) caller.join();
    for (int t = 0; t < kCallers; ++t) {
      for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(hits[t][i].load(), 1) << "caller " << t << " index " << i;
    }
  }
}

TEST(CParallelRun, EveryIndexOnceWhileTheCallerWorksOn) {
  struct Case { size_t count; size_t grain; bool wait; };
  const Case cases[] = {{0, 8, true}, {5, 8, true}, {5000, 7, true}, {5000, 7, false}, {5000, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " by " + std::to_string(c.grain) + (c.wait ? ", waited for" : ", destroyed"));
    std::vector<std::atomic<int>> hits(c.count);
    std::function<void(size_t, size_t)> work = [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) hits[i].fetch_add(1);
    };
    {
      // Two runs at once, as a caller that starts the next before it waits for the last.
      CParallelRun first(c.count, c.grain, work);
      CParallelRun second(c.count, c.grain, work);
      if (c.wait) {
        first.Wait();
        second.Wait();
        for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(hits[i].load(), 2) << "index " << i;
        first.Wait();  // a second Wait does nothing
      }
    }
    for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(hits[i].load(), 2) << "index " << i;
  }
}
