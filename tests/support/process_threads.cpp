/*
 * Counts the entries of /proc/self/task, one per thread, leaving out "." and ".." by their leading
 * dot.
 */
#include "support/process_threads.h"

#include <dirent.h>

#include <stdexcept>

namespace testsupport {

size_t ProcessThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) throw std::runtime_error("cannot list /proc/self/task");
  size_t count = 0;
  while (dirent* d = readdir(tasks)) {
    if (d->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

}  // namespace testsupport
