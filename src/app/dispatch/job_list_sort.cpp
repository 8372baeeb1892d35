/*
 * Orders two cells of the job list by the text they show. JobListColumnKind turns a column number
 * into a kind, and CompareJobListCells picks its comparison from that kind. Dates go through
 * ReadCellDate, which walks the cell with small readers sharing one position. Nothing is kept
 * between calls.
 */
#include "app/dispatch/job_list_sort.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "store/date_time_stamp.h"

namespace {

// Reads exactly `digits` decimal digits at `at`.
bool ReadNumber(std::string_view text, size_t& at, size_t digits, int& value) {
  // A failure leaves `at` unmoved, though `value` may already hold part of the number.
  if (at + digits > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  at += digits;
  return true;
}

bool Expect(std::string_view text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

long long ReadInteger(std::string_view text) {
  // strtoll needs a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  return std::strtoll(copy.c_str(), nullptr, 10);
}

}  // namespace

SortKind JobListColumnKind(int column) {
  switch (column) {
    case 2:
    case 3: return SortKind::Date;
    case 4: return SortKind::Integer;
    default: return SortKind::Text;
  }
}

bool ReadCellDate(std::string_view text, long long& minutes) {
  size_t at = 0;
  int month = 0, day = 0, year = 0, hour = 0, minute = 0;
  if (!ReadNumber(text, at, 2, month) || !Expect(text, at, '/') || !ReadNumber(text, at, 2, day) ||
      !Expect(text, at, '/') || !ReadNumber(text, at, 4, year) || !Expect(text, at, ' ') ||
      !ReadNumber(text, at, 2, hour) || !Expect(text, at, ':') || !ReadNumber(text, at, 2, minute) ||
      !Expect(text, at, ' '))
    return false;
  // The rest must be exactly the two capitals, so trailing text fails too.
  const std::string_view half = text.substr(at);
  if (half != "AM" && half != "PM") return false;
  // The month is tested first, so DaysInMonth is only asked about months 1 to 12.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 1 || hour > 12 || minute > 59)
    return false;
  // 12 % 12 is 0: "12:30 AM" gives hour 0, "12:30 PM" hour 12 and "01:30 PM" hour 13.
  const int hour24 = hour % 12 + (half == "PM" ? 12 : 0);
  minutes = (DaysFromOleEpoch(year, month, day) * 24 + hour24) * 60 + minute;
  return true;
}

int CompareJobListCells(SortKind kind, std::string_view a, std::string_view b) {
  switch (kind) {
    case SortKind::Text: {
      const size_t n = std::min(a.size(), b.size());
      for (size_t i = 0; i < n; ++i) {
        // Without the cast, a byte above 127 could reach tolower as a negative int, which is
        // undefined.
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
      }
      return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    case SortKind::Date: {
      long long da = 0, db = 0;
      if (!ReadCellDate(a, da) || !ReadCellDate(b, db)) return 0;
      return da < db ? -1 : 1;
    }
    case SortKind::Integer: {
      const long long ia = ReadInteger(a), ib = ReadInteger(b);
      return ia == ib ? 0 : (ia < ib ? -1 : 1);
    }
  }
  return 0;
}
