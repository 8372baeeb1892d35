/*
 * Splits the captured text at newlines and keeps the last field of the matching lines.
 */
#include "support/run_output.h"

namespace testsupport {

std::vector<std::string> StatusesOf(const std::string& out, uint32_t id) {
  std::vector<std::string> statuses;
  // The tab keeps id 1 from matching the lines of job 12.
  const std::string prefix = std::to_string(id) + "\t";
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    // An unterminated last line still counts.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    if (line.rfind(prefix, 0) == 0) statuses.push_back(line.substr(line.rfind('\t') + 1));
    start = end + 1;
  }
  return statuses;
}

}  // namespace testsupport
