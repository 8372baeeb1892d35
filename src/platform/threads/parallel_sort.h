// Sorting of long lists on the shared helper threads (see parallel_for.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/threads/parallel_for.h"

// Sorts `items` by `less` as std::sort does (equal items in no particular order). A long list is
// cut into slices that are sorted at the same time, and neighbouring slices are then merged, a
// round of pairs at a time. `less` must be safe to call from several threads at once.
template <typename T, typename Less>
void ParallelSort(std::vector<T>& items, Less less) {
  constexpr size_t kMinSlice = 16384;  // below this a slice is not worth a thread
  constexpr size_t kMaxSlices = 16;
  const size_t slices = std::min(kMaxSlices, items.size() / kMinSlice);
  if (slices < 2) {
    std::sort(items.begin(), items.end(), less);
    return;
  }
  auto at = [&](size_t slice) { return items.begin() + static_cast<std::ptrdiff_t>(items.size() * slice / slices); };
  ParallelFor(slices, 1, [&](size_t begin, size_t end) {
    for (size_t slice = begin; slice < end; ++slice) std::sort(at(slice), at(slice + 1), less);
  });
  for (size_t width = 1; width < slices; width *= 2) {
    const size_t pairs = (slices + 2 * width - 1) / (2 * width);
    ParallelFor(pairs, 1, [&](size_t begin, size_t end) {
      for (size_t pair = begin; pair < end; ++pair) {
        size_t first = pair * 2 * width;
        size_t middle = std::min(first + width, slices);
        size_t last = std::min(first + 2 * width, slices);
        if (middle < last) std::inplace_merge(at(first), at(middle), at(last), less);
      }
    });
  }
}
