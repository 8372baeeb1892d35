// Work done ahead on helper threads and handed over in order.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/threads/work_ahead.h"

namespace {

TEST(WorkAhead, HandsResultsOverInOrderWithinTheWindow) {
  for (unsigned threads : {1u, 2u, 8u}) {
    std::atomic<size_t> taken{0};
    std::atomic<size_t> furthestAhead{0};
    constexpr size_t kWindow = 5;
    CWorkAhead<std::string> ahead(200, threads, kWindow, [&](size_t i) {
      // taken is raised only after Take returns, so a helper can read it one behind: with item 0
      // handed over but taken still 0, index 5 gives a lead of 5, which equals kWindow.
      const size_t lead = i - taken.load();
      size_t seen = furthestAhead.load();
      // A failed exchange reloads seen, so the loop ends once lead is stored or another thread has
      // stored at least as much.
      while (lead > seen && !furthestAhead.compare_exchange_weak(seen, lead)) {
      }
      return "item " + std::to_string(i);
    });
    for (size_t i = 0; i < 200; ++i) {
      ASSERT_EQ(ahead.Take(), "item " + std::to_string(i)) << threads << " threads";
      taken.store(i + 1);
    }
    EXPECT_LE(furthestAhead.load(), kWindow) << threads << " threads";
  }
}

TEST(WorkAhead, AnErrorReachesTheTakerOfItsIndexOnly) {
  for (unsigned threads : {1u, 4u}) {
    CWorkAhead<int> ahead(6, threads, 3, [](size_t i) {
      if (i == 2) throw std::runtime_error("index 2 failed");
      return static_cast<int>(i);
    });
    EXPECT_EQ(ahead.Take(), 0);
    EXPECT_EQ(ahead.Take(), 1);
    // The throwing Take still uses up index 2, so the next call gives 3.
    EXPECT_THROW(ahead.Take(), std::runtime_error);
    EXPECT_EQ(ahead.Take(), 3);
  }
}

TEST(WorkAhead, ResultsNotTakenAreDestroyedWhenStopped) {
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  {
    CWorkAhead<std::shared_ptr<int>> ahead(1000, 4, 16, [alive](size_t) { return alive; });
    // From here only the work function's copy and the results keep the int alive, so watch expires
    // only when all of them are gone.
    alive.reset();
    EXPECT_NE(ahead.Take(), nullptr);
    ahead.Stop();
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
