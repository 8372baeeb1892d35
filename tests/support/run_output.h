// Reading what ostrana-cli run prints when its output is not a terminal: one line per status
// change, "<id>\t<name>\t<status>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The statuses printed for job `id`, in order.
std::vector<std::string> StatusesOf(const std::string& out, uint32_t id);

}  // namespace testsupport
