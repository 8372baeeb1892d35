// Spreads independent pieces of work over the calling thread and a few shared helper threads.
#pragma once

#include <cstddef>
#include <functional>

// Calls `work(begin, end)` for consecutive ranges of at most `grain` indexes that together cover
// [0, count), some of them on helper threads, and returns when every range is done. `work` must be
// safe to run for different ranges at once and must not throw. With one core, or a count within
// one grain, everything runs on the calling thread. Any thread may call it, several at once.
void ParallelFor(size_t count, size_t grain, const std::function<void(size_t begin, size_t end)>& work);
