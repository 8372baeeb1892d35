// Deterministic file contents for tests: text that compresses like prose, and bytes that do not
// compress at all. The same seed always gives the same content.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

inline std::string PseudoText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"backup ", "archive ", "restore ", "folder ", "index ", "job\n", "level "};
  std::string text;
  while (text.size() < size) {
    seed = seed * 1664525u + 1013904223u;
    text += kWords[(seed >> 24) % 7];
    if ((seed >> 8) % 5 == 0) text += std::to_string(seed % 100000) + " ";
  }
  text.resize(size);
  return text;
}

inline std::string PseudoNoise(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (auto& c : bytes) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

}  // namespace testsupport
