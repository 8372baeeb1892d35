/*
 * Converts bytes for mail bodies, headers and the DATA phase, keeping no state between calls. A
 * body goes through NormaliseLineEnds and then QuotedPrintableEncode, which hands each line to
 * QuotedPrintableLine. Header text is flattened, tested by NeedsHeaderEncoding and, where needed,
 * cut into Base64 words by EncodeHeaderWords. DotStuff must come last, on the finished message,
 * because it depends on where the final lines start.
 */
#include "platform/mail/mime_encoding.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789ABCDEF";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Covers "=" too, which Base64Decode must therefore handle before it asks for a value.
  return -1;
}

bool IsPrintableAscii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// Length of the UTF-8 sequence that starts with `lead` (1 for anything that is not a lead byte,
// so broken text still advances).
size_t Utf8SequenceLength(unsigned char lead) {
  // Tested from high to low: 0xF0 gives 4, 0xE2 gives 3, 0xC3 gives 2, while continuation bytes
  // and 0xF8 and above give 1.
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

bool IsUtf8(std::string_view charset) {
  if (charset.size() != 5 && charset.size() != 4) return false;
  std::string lower;
  for (char c : charset) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "utf-8" || lower == "utf8";
}

void AppendEscaped(std::string& out, unsigned char c) {
  out += '=';
  // Quoted-printable wants upper case digits: byte 0xE9 becomes "=E9".
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

// Encodes one line (without its line end) into `out`, with soft breaks so no line passes 76.
void QuotedPrintableLine(std::string_view line, std::string& out) {
  size_t column = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    bool last = i + 1 == line.size();
    bool literal = (IsPrintableAscii(c) && c != '=') && !((c == ' ' || c == '\t') && last);
    // IsPrintableAscii refuses a tab, so one inside the line is let through here; a tab at the
    // line's end stays escaped.
    if (c == '\t' && !last) literal = true;
    size_t width = literal ? 1 : 3;
    // Keep room for the "=" of a soft break unless this is the line's last character.
    size_t limit = last ? 76 : 75;
    // An escape moves to the next line whole. At column 73 it would end at 76, which fits only as
    // the line's last item; otherwise the break comes first.
    if (column + width > limit) {
      out += "=\r\n";
      column = 0;
    }
    if (literal) {
      out += static_cast<char>(c);
    } else {
      AppendEscaped(out, c);
    }
    column += width;
  }
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // The casts to uint8_t stop a negative char from spreading its sign bit over the other two
    // bytes.
    uint32_t v = (uint32_t(uint8_t(data[i])) << 16) | (uint32_t(uint8_t(data[i + 1])) << 8) | uint8_t(data[i + 2]);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  // One byte left gives two letters and "==", two give three letters and "=": "M" becomes "TQ==".
  size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t(uint8_t(data[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(data[i + 1])) << 8;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool Base64Decode(std::string_view text, std::string& out) {
  // Cleared first, so `text` must not view `out`. After a false return `out` may hold the bytes
  // decoded so far.
  out.clear();
  uint32_t bits = 0;
  int count = 0;
  int padding = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    int value = Base64Value(c);
    if (value < 0 || padding > 0) return false;  // a character after padding is not Base64
    bits = (bits << 6) | uint32_t(value);
    if (++count == 4) {
      out += char((bits >> 16) & 0xFF);
      out += char((bits >> 8) & 0xFF);
      out += char(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  // A single leftover character carries 6 bits, too few for a byte.
  if (count == 1 || padding > 2) return false;
  if (count == 2) {
    // Padding may be left out altogether, but if present it must be complete.
    if (padding != 0 && padding != 2) return false;
    // Two characters hold 12 bits; the shift drops the 4 filler bits. Three hold 18, of which the
    // lowest 2 are dropped below.
    out += char((bits >> 4) & 0xFF);
  } else if (count == 3) {
    if (padding != 0 && padding != 1) return false;
    out += char((bits >> 10) & 0xFF);
    out += char((bits >> 2) & 0xFF);
  } else if (padding != 0) {
    return false;
  }
  return true;
}

std::string NormaliseLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      // Skips the LF of a pair so it is not counted twice; "\r\r\n" still gives two line ends.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string QuotedPrintableEncode(std::string_view crlfText) {
  std::string out;
  out.reserve(crlfText.size() + crlfText.size() / 8);
  size_t start = 0;
  while (start < crlfText.size()) {
    // Only a full CR LF ends a line. A lone CR or LF would be escaped as "=0D" or "=0A", so
    // NormaliseLineEnds has to run first.
    size_t end = crlfText.find("\r\n", start);
    bool hasEnd = end != std::string_view::npos;
    if (!hasEnd) end = crlfText.size();
    QuotedPrintableLine(crlfText.substr(start, end - start), out);
    if (hasEnd) out += "\r\n";
    start = hasEnd ? end + 2 : end;
  }
  return out;
}

bool NeedsHeaderEncoding(std::string_view text) {
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!IsPrintableAscii(u) && u != '\t') return true;
  }
  return false;
}

std::string EncodeHeaderWords(std::string_view text, std::string_view charset, size_t firstColumn) {
  // "=?" charset "?B?" payload "?=" must stay within 75 characters; Base64 grows 3 bytes to 4.
  const size_t overhead = charset.size() + 7;
  auto payloadBytesFor = [overhead](size_t wordLength) -> size_t {
    // With "utf-8" the overhead is 12, so a 75 character word takes 63 / 4 * 3 = 45 bytes.
    return wordLength >= overhead + 4 ? (wordLength - overhead) / 4 * 3 : 3;
  };
  const bool utf8 = IsUtf8(charset);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t maxPayloadBytes =
        out.empty() ? payloadBytesFor(firstColumn < 76 ? std::min<size_t>(75, 76 - firstColumn) : 0) : payloadBytesFor(75);
    size_t end = i;
    while (end < text.size()) {
      size_t step = utf8 ? Utf8SequenceLength(static_cast<unsigned char>(text[end])) : 1;
      // A sequence cut off by the end of the text is taken as far as it goes.
      if (end + step > text.size()) step = text.size() - end;
      // The test on `end > i` puts at least one character in each word, even a 4 byte one where 3
      // are allowed; without it the outer loop could stand still.
      if (end + step - i > maxPayloadBytes && end > i) break;
      end += step;
    }
    // Readers drop the white space between neighbouring encoded words, so folding adds no blank to
    // the decoded text.
    if (!out.empty()) out += "\r\n ";
    out += "=?";
    out += charset;
    out += "?B?";
    out += Base64Encode(text.substr(i, end - i));
    out += "?=";
    i = end;
  }
  return out;
}

std::string FlattenHeaderText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

std::string DotStuff(std::string_view crlfText) {
  std::string out;
  out.reserve(crlfText.size() + 16);
  // The first byte of the text counts as a line start as well.
  bool lineStart = true;
  for (size_t i = 0; i < crlfText.size(); ++i) {
    char c = crlfText[i];
    if (lineStart && c == '.') out += '.';
    out += c;
    // A lone LF does not start a new line here, only the LF of a CR LF pair.
    lineStart = c == '\n' && i > 0 && crlfText[i - 1] == '\r';
  }
  return out;
}
