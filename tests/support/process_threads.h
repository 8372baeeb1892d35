// What tests see of this process's threads.
#pragma once

#include <cstddef>

namespace testsupport {

// Threads of this process now (the entries of /proc/self/task).
size_t ProcessThreadCount();

}  // namespace testsupport
