/*
 * Judges entry names by their bytes alone, without asking the file system, and makes no copies.
 */
#include "platform/zip/internal/zip_entry_name.h"

#include <cstdint>

bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\0') != std::string_view::npos) return false;
  int realParts = 0;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return false;
    // Empty and "." parts pass but do not count: "a//./b" has two real parts, while "./" has none
    // and is refused.
    if (!part.empty() && part != ".") ++realParts;
    start = end + 1;
  }
  return realParts > 0;
}

bool NeedsUtf8Flag(std::string_view name) {
  bool beyondAscii = false;
  for (size_t i = 0; i < name.size();) {
    auto c = static_cast<uint8_t>(name[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    beyondAscii = true;
    size_t length;
    uint32_t lowest;
    if ((c & 0xE0) == 0xC0) {
      length = 2, lowest = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, lowest = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, lowest = 0x10000;
    } else {
      return false;
    }
    if (i + length > name.size()) return false;
    // The mask keeps the lead byte's payload bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 =
    // 0xE9.
    uint32_t code = c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<uint8_t>(name[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Refuses overlong forms (C0 80 would give 0, under 0x80), surrogates and values past the
    // Unicode range.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return beyondAscii;
}

std::string_view LastNamePart(std::string_view name) {
  size_t slash = name.find_last_of('/');
  // A name that ends in "/" gives an empty view.
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}
