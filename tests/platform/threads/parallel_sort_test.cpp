// ParallelSort gives what std::sort gives, for lists short and long, with repeated items.
#include "platform/threads/parallel_sort.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Paths of a few shapes, many of them repeated, in a fixed random order.
std::vector<std::string> Shuffled(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> items;
  items.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    size_t n = random() % (count / 2 + 1);  // about one in two repeated
    items.push_back("/d" + std::to_string(n % 97) + (n % 3 ? "/" : ".") + "f" + std::to_string(n));
  }
  return items;
}

}  // namespace

TEST(ParallelSort, SameOrderAsStdSort) {
  // Below, at and above the length where the list is cut into slices, and an odd length whose
  // slices differ in size.
  for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{32767}, size_t{32768}, size_t{100003}, size_t{300000}}) {
    SCOPED_TRACE(count);
    std::vector<std::string> items = Shuffled(count, static_cast<unsigned>(count));
    std::vector<std::string> expected = items;
    std::sort(expected.begin(), expected.end());
    ParallelSort(items, std::less<std::string>());
    EXPECT_TRUE(items == expected);
  }
}

TEST(ParallelSort, SeveralCallersAtOnce) {
  constexpr int kCallers = 3;
  std::vector<std::vector<size_t>> lists(kCallers);
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&lists, t] {
      std::vector<size_t>& list = lists[t];
      for (size_t i = 0; i < 200000; ++i) list.push_back((i * 7919 + static_cast<size_t>(t)) % 200000);
      ParallelSort(list, [](size_t a, size_t b) { return a > b; });
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (const std::vector<size_t>& list : lists) {
    ASSERT_EQ(list.size(), 200000u);
    for (size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i], 199999 - i);
  }
}
