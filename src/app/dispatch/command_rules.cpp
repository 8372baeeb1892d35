/*
 * Offers Run or Stop by looking up the start of a single selected Progress cell in a fixed string.
 */
#include "app/dispatch/command_rules.h"

#include <string_view>

RunStopState RunStopEnabled(size_t rowCount, const std::vector<std::string>& selectedProgress) {
  if (rowCount == 0 || selectedProgress.empty()) return {};
  if (selectedProgress.size() > 1) return {true, true};
  std::string_view head = std::string_view(selectedProgress.front()).substr(0, 3);
  while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
  const std::string_view finished = " Suc Fai Sto";
  const size_t at = head.empty() ? 0 : finished.find(head);
  // "Suc" is found at 1, giving Run; "45%" is not found, giving Stop.
  const bool run = head.empty() || (at != std::string_view::npos && at >= 1);
  return {run, !run};
}
