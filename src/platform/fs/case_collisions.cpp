/*
 * Turns each path into a lower-case key and keeps the first spelling under that key, so a look-up
 * finds an earlier path that differs only in case. An equal key only makes a candidate, which the
 * disk then confirms or rejects. Recording and look-up both depend on one cached answer about the
 * root's file system.
 */
#include "platform/fs/case_collisions.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

#include "platform/text/utf8.h"

namespace {

// The UTF-8 locale whose case mapping folds the letters beyond ASCII; null when there is none
// (only ASCII letters are folded then).
locale_t Utf8Locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// Decodes one UTF-8 sequence at `i` (advancing it); false when it is not valid.
bool DecodeUtf8(const std::string& text, size_t& i, char32_t& out) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead >= 0xF8 || i + length > text.size()) return false;
  // Keeps the payload bits of the lead byte: for C3 89 the length is 2, the mask 0x1F leaves 3,
  // and the loop makes (3 << 6) | 9 = 0xC9.
  char32_t code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return false;
    code = (code << 6) | (next & 0x3F);
  }
  i += length;
  out = code;
  return true;
}

}  // namespace

std::string FoldCase(const std::string& text) {
  std::string folded;
  folded.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      ++i;
      continue;
    }
    char32_t code = 0;
    const size_t start = i;
    if (!DecodeUtf8(text, i, code)) {
      // Only the one bad byte is copied, so decoding resumes at the next byte and a valid sequence
      // there is still folded.
      folded += text[start];
      i = start + 1;
      continue;
    }
    const locale_t locale = Utf8Locale();
    if (locale != static_cast<locale_t>(nullptr)) code = static_cast<char32_t>(towlower_l(static_cast<wint_t>(code), locale));
    AppendUtf8(code, folded);
  }
  return folded;
}

bool CCaseCollisions::Active() {
  if (!m_active) m_active = FileSystemMayIgnoreCase(m_root);
  return *m_active;
}

bool CCaseCollisions::SameFileAsEarlier(const std::string& path, std::string& earlier) {
  if (!Active()) return false;
  const auto found = m_recorded.find(FoldCase(path));
  // The same spelling again is a rewrite of one path, not a collision, and needs no disk look-up.
  if (found == m_recorded.end() || found->second == path) return false;
  if (!NameTheSameEntry(found->second, path)) return false;
  earlier = found->second;
  return true;
}

void CCaseCollisions::Record(const std::string& path) {
  if (!Active()) return;
  m_recorded.try_emplace(FoldCase(path), path);
}
