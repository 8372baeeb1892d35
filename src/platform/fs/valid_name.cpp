#include <string>
#include <string_view>

#include "platform/fs/file_utilities.h"

namespace {

bool IsTrailingSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The longest prefix of `text` of at most `maxBytes` bytes that does not split a UTF-8 character.
size_t CutOnCharacterBoundary(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text.size();
  size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

std::string MakeValidName(std::string_view text, size_t maxLength) {
  std::string name;
  name.reserve(text.size());
  for (char c : text) {
    if (std::string_view("\\/:?*\"<>|").find(c) == std::string_view::npos) name += c;
  }
  while (!name.empty() && IsTrailingSpace(name.back())) name.pop_back();
  name.resize(CutOnCharacterBoundary(name, maxLength));
  return name;
}
