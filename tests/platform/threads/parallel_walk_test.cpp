// CParallelWalk: every item found is visited once whatever the number of walkers, one walker's
// visits never overlap, a stop ends the walk, and a visit's exception comes back to the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/parallel_walk.h"

namespace {

bool NeverStop() { return false; }

// A tree of items named by their path of child numbers ("r", "r.0", "r.0.2"...): `fanout`
// children each, `depth` levels below the first.
void FindChildren(const std::string& item, size_t fanout, size_t depth, std::vector<std::string>& found) {
  size_t level = 0;
  for (char c : item) level += c == '.';
  if (level == depth) return;
  for (size_t i = 0; i < fanout; ++i) found.push_back(item + "." + std::to_string(i));
}

TEST(CParallelWalk, EveryItemOnceAndOneWalkerNeverOverlapsItself) {
  for (unsigned threads : {0u, 1u, 2u, 4u, 8u}) {
    SCOPED_TRACE(threads);
    CParallelWalk walk(threads);
    ASSERT_EQ(walk.Threads(), threads == 0 ? 1u : threads);
    std::vector<std::atomic<bool>> inVisit(walk.Threads());
    // Results kept per walker without a lock, as the selection keeps its files.
    std::vector<std::vector<std::string>> visited(walk.Threads());
    ASSERT_TRUE(walk.Run(
        "r",
        [&](size_t walker, std::string item, std::vector<std::string>& found) {
          ASSERT_LT(walker, walk.Threads());
          EXPECT_FALSE(inVisit[walker].exchange(true)) << "walker " << walker << " visits twice at once";
          FindChildren(item, 4, 5, found);
          visited[walker].push_back(std::move(item));
          inVisit[walker].store(false);
        },
        NeverStop));
    std::map<std::string, int> times;
    for (const auto& items : visited) {
      for (const std::string& item : items) ++times[item];
    }
    EXPECT_EQ(times.size(), 1u + 4 + 16 + 64 + 256 + 1024);
    for (const auto& [item, count] : times) ASSERT_EQ(count, 1) << item;
    EXPECT_EQ(times.count("r.3.0.2.1.3"), 1u);
  }
}

// An endless chain of items ends only by a stop, whose request is looked at on the calling thread.
TEST(CParallelWalk, StopEndsAnEndlessWalk) {
  for (unsigned threads : {1u, 4u}) {
    for (int stopAt : {1, 3}) {
      SCOPED_TRACE(std::to_string(threads) + " walkers, stop at look " + std::to_string(stopAt));
      CParallelWalk walk(threads);
      const std::thread::id caller = std::this_thread::get_id();
      int looks = 0;
      std::atomic<long> visits{0};
      bool completed = walk.Run(
          "0",
          [&](size_t, std::string item, std::vector<std::string>& found) {
            ++visits;
            found.push_back(std::to_string(std::stol(item) + 1));
          },
          [&] {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            return ++looks >= stopAt;
          });
      EXPECT_FALSE(completed);
      EXPECT_TRUE(walk.Stopping());
      EXPECT_EQ(looks, stopAt);
      // One walker looks before each item; the first look comes before any item either way.
      if (threads == 1) {
        EXPECT_EQ(visits.load(), stopAt - 1);
      }
      if (stopAt == 1) {
        EXPECT_EQ(visits.load(), 0);
      }
    }
  }
}

TEST(CParallelWalk, AVisitsExceptionComesBackToTheCaller) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    CParallelWalk walk(threads);
    std::atomic<int> visits{0};
    EXPECT_THROW(walk.Run(
                     "r",
                     [&](size_t, std::string item, std::vector<std::string>& found) {
                       ++visits;
                       if (item == "r.1.2") throw std::runtime_error("broken");
                       FindChildren(item, 3, 6, found);
                     },
                     NeverStop),
                 std::runtime_error);
    EXPECT_TRUE(walk.Stopping());
    EXPECT_LT(visits.load(), 1 + 3 + 9 + 27 + 81 + 243 + 729);
    // The same walk runs again afterwards.
    visits = 0;
    EXPECT_TRUE(walk.Run(
        "r", [&](size_t, std::string item, std::vector<std::string>& found) { ++visits; FindChildren(item, 3, 2, found); },
        NeverStop));
    EXPECT_EQ(visits.load(), 1 + 3 + 9);
    EXPECT_FALSE(walk.Stopping());
  }
}

}  // namespace
