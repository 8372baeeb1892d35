/*
 * Converts between calendar parts and OLE dates by way of whole day numbers, and formats stamps as
 * text. FromParts checks the parts and joins day and time into one double; ToParts splits it
 * again, rounds to the second and turns the day number back into a date. Both go through the Unix
 * day count, shifted by kOleEpochFromUnix.
 */
#include "store/date_time_stamp.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a civil date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years start in March here, so that the leap day comes last: January and February count to the
  // year before, and 1 March is day 0 of its year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// This is -25569, the Unix day number of the OLE epoch.
const int64_t kOleEpochFromUnix = DaysFromCivil(1899, 12, 30);

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

int64_t DaysFromOleEpoch(int year, int month, int day) {
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kOleEpochFromUnix;
}

DateTimeStamp DateTimeStamp::FromParts(const LocalDateTime& p) {
  if (p.year < 100 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.day > DaysInMonth(p.year, p.month) || p.hour < 0 || p.hour > 23 || p.minute < 0 ||
      p.minute > 59 || p.second < 0 || p.second > 59) {
    return NoDate();
  }
  const double days = static_cast<double>(DaysFromOleEpoch(p.year, p.month, p.day));
  const double fraction = (p.hour * 3600 + p.minute * 60 + p.second) / static_cast<double>(kSecondsPerDay);
  // Before the epoch the whole part counts back while the fraction still counts forward.
  return FromOleDate(days >= 0 ? days + fraction : days - fraction);
}

bool DateTimeStamp::ToParts(LocalDateTime& parts) const {
  // The limit keeps the cast to int64_t in range and lies above 31 December 9999, which is day
  // 2958465.
  if (!IsValid() || !std::isfinite(dtDate) || std::fabs(dtDate) > 3.0e6) return false;
  double whole = std::trunc(dtDate);
  // The time is the distance from the whole part, so 0.25 and -0.25 both give 06:00 on 30 December
  // 1899.
  double fraction = std::fabs(dtDate - whole);
  int64_t seconds = std::llround(fraction * kSecondsPerDay);
  int64_t days = static_cast<int64_t>(whole);
  // The fraction counts forward from its whole day, before the epoch too (-1.25 is 29 December
  // 1899, 06:00), so rounding up to midnight always carries into the following day.
  if (seconds >= kSecondsPerDay) {
    // A fraction of 0.999999 makes 86399.91 seconds, rounded to 86400: 00:00 on the following day.
    seconds -= kSecondsPerDay;
    days += 1;
  }
  // Worked out in a local, so that parts stays unchanged when the year is out of range.
  LocalDateTime civil;
  CivilFromDays(days + kOleEpochFromUnix, civil.year, civil.month, civil.day);
  if (civil.year < 100 || civil.year > 9999) return false;  // beyond the range of dates
  parts.year = civil.year;
  parts.month = civil.month;
  parts.day = civil.day;
  parts.hour = static_cast<int>(seconds / 3600);
  parts.minute = static_cast<int>(seconds / 60 % 60);
  parts.second = static_cast<int>(seconds % 60);
  // 30 December 1899 was a Saturday.
  parts.dayOfWeek = static_cast<int>(((days + 6) % 7 + 7) % 7);
  return true;
}

std::string FormatStamp(const DateTimeStamp& stamp) {
  LocalDateTime p;
  if (!stamp.ToParts(p)) return std::string();
  // Hours 0 and 12 both show as 12, and hour 13 shows as 1.
  int hour12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d %s", p.month, p.day, p.year, hour12, p.minute,
                p.hour < 12 ? "AM" : "PM");
  return text;
}
