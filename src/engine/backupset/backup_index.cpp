/*
 * Turns index headers and file lines into text and back, without touching any file. Writing
 * encodes both paths before joining them with the separator; reading splits first and decodes each
 * part afterwards, so a "|" inside an encoded path is never taken for the separator. The parsers
 * return false with a reason in `error` and leave `out` as it was.
 */
#include "engine/backupset/backup_index.h"

#include <cstdio>

namespace {

constexpr char kSeparator = '|';

std::string_view WithoutTrailingCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  // Text after the last separator counts as a field even when empty, so "a||" gives three fields
  // and an empty line gives one.
  for (size_t begin = 0;;) {
    size_t end = line.find(kSeparator, begin);
    fields.push_back(line.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
    if (end == std::string_view::npos) return fields;
    begin = end + 1;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number made by the leading decimal digits of `field`; false when there is none or it
// exceeds 32 bits.
bool LeadingNumber(std::string_view field, uint32_t& value) {
  if (field.empty() || !IsDigit(field.front())) return false;
  uint64_t number = 0;
  for (size_t i = 0; i < field.size() && IsDigit(field[i]); ++i) {
    number = number * 10 + static_cast<uint64_t>(field[i] - '0');
    // Checking after each digit keeps the 64-bit sum from overflowing, however long the run of
    // digits is.
    if (number > UINT32_MAX) return false;
  }
  value = static_cast<uint32_t>(number);
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsEncodedByte(char c) { return c == '%' || c == kSeparator || c == '\r' || c == '\n'; }

}  // namespace

std::string FormatIndexHeader(uint32_t nJobId, int32_t nMode, const DateTimeStamp& backupTime,
                              uint32_t dwOptions) {
  // The cast writes a negative mode as a large unsigned number, which the parser's digit check
  // accepts; -1 becomes 4294967295.
  return "1|" + std::to_string(nJobId) + "|" + std::to_string(static_cast<uint32_t>(nMode)) + "|" +
         FormatStamp(backupTime) + "|" + std::to_string(dwOptions);
}

bool ParseIndexHeader(std::string_view line, IndexHeader& out, std::string& error) {
  const std::vector<std::string_view> fields = SplitFields(WithoutTrailingCr(line));
  if (fields.size() < 5) {
    error = "The index header has " + std::to_string(fields.size()) + " fields instead of five";
    return false;
  }
  IndexHeader header;
  // Positions count from one, hence the subtraction at the lookup; the check for five fields above
  // keeps each lookup in range.
  const struct { int position; uint32_t* value; const char* name; } numbers[] = {
      {2, &header.nJobId, "job id"}, {3, &header.nMode, "mode"}, {5, &header.dwOptions, "options"}};
  for (const auto& number : numbers) {
    if (!LeadingNumber(fields[number.position - 1], *number.value)) {
      error = std::string("The index header's ") + number.name + " field is not a number";
      return false;
    }
  }
  header.backupTime = std::string(fields[3]);
  out = std::move(header);
  return true;
}

std::string EncodeIndexPath(std::string_view path) {
  std::string text;
  text.reserve(path.size());
  for (char c : path) {
    if (!IsEncodedByte(c)) {
      text += c;
      continue;
    }
    // Room for "%", two hex digits and the terminating zero.
    char code[4];
    std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(c));
    text += code;
  }
  return text;
}

std::string DecodeIndexPath(std::string_view text) {
  std::string path;
  path.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      const char c = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      // Only the four bytes the encoder escapes are decoded: "%41" stays "%41". Decoded output is
      // not scanned again, so "%257C" gives "%7C" and not "|".
      if (IsEncodedByte(c)) {
        path += c;
        i += 2;
        continue;
      }
    }
    path += text[i];
  }
  return path;
}

std::string FormatIndexLine(std::string_view sourcePath, std::string_view location) {
  return EncodeIndexPath(sourcePath) + kSeparator + EncodeIndexPath(location);
}

bool ParseIndexLine(std::string_view line, IndexLine& out, std::string& error) {
  line = WithoutTrailingCr(line);
  if (line.empty()) {
    error = "The index line is empty";
    return false;
  }
  // Starting at the second character lets a path begin with a raw "|": "|a|b" gives "|a" and "b".
  // Later separators stay in the location, so "a|b|c" gives "a" and "b|c".
  const size_t separator = line.find(kSeparator, 1);
  if (separator == std::string_view::npos) {
    error = "The index line has no \"|\" between path and location";
    return false;
  }
  if (separator + 1 == line.size()) {
    error = "The index line has no location after its \"|\"";
    return false;
  }
  out.path = DecodeIndexPath(line.substr(0, separator));
  out.location = DecodeIndexPath(line.substr(separator + 1));
  return true;
}

std::vector<std::string> SplitIndexLines(std::string_view content) {
  std::vector<std::string> lines;
  while (!content.empty()) {
    size_t end = content.find('\n');
    // Without a LF, `end` is npos and substr takes the whole rest as the last line. Blank lines in
    // between are kept as empty strings.
    lines.emplace_back(WithoutTrailingCr(content.substr(0, end)));
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return lines;
}
