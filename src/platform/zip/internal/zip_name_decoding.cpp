#include "platform/zip/internal/zip_name_decoding.h"

#include <cstdint>
#include <cstring>

namespace zipnames {

namespace {

// Code page 437 as Unicode: the control bytes and 0x7F as the graphic characters DOS shows for
// them, the upper half as its letters, box drawing and symbols.
constexpr uint16_t kCp437Low[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

uint16_t Cp437ToUnicode(uint8_t byte) {
  if (byte < 0x20) return kCp437Low[byte];
  if (byte == 0x7F) return 0x2302;
  if (byte < 0x80) return byte;
  return kCp437High[byte - 0x80];
}

void AppendUtf8(std::string& out, uint16_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The number of continuation bytes that the lead byte `b` announces; -1 when it is none.
int ContinuationBytes(uint8_t b) {
  if ((b & 0xE0) == 0xC0) return 1;
  if ((b & 0xF0) == 0xE0) return 2;
  if ((b & 0xF8) == 0xF0) return 3;
  return -1;
}

bool IsPlainText(uint8_t b) { return (b > 31 && b < 128) || b == '\r' || b == '\n' || b == '\t'; }

// True when the 8 bytes of `w` are all printable ASCII (0x20 to 0x7F).
bool AllPlainAscii(uint64_t w) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  // With the high bits clear, adding 0x60 to each byte sets its high bit exactly when it is 0x20
  // or more, and never carries into the next byte.
  return (w & kHigh) == 0 && ((w + 0x6060606060606060ull) & kHigh) == kHigh;
}

}  // namespace

bool IsUtf8Name(std::string_view bytes) {
  size_t i = 0;
  // Most names are ASCII: eight bytes at a time while they are.
  for (; bytes.size() - i >= 8; i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    if (!AllPlainAscii(w)) break;
  }
  for (; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (IsPlainText(b)) continue;
    const int n = ContinuationBytes(b);
    if (n < 0 || bytes.size() - i <= static_cast<size_t>(n)) return false;
    for (int k = 1; k <= n; ++k)
      if ((static_cast<uint8_t>(bytes[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) AppendUtf8(out, Cp437ToUnicode(static_cast<uint8_t>(c)));
  return out;
}

}  // namespace zipnames
