// DateTimeStamp: the 12-byte date of the records, an OLE Automation date (days since
// 30 December 1899, fraction = time of day) with a status. Only status 0 is a date.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock/clock.h"


#pragma pack(push, 4)
struct DateTimeStamp {
  enum Status : int32_t { STATUS_VALID = 0, STATUS_INVALID = 1, STATUS_NULL = 2 };

  double dtDate;
  int32_t nStatus;

  bool IsValid() const { return nStatus == STATUS_VALID; }

  // The "no date" stamp: the program makes it from year 0, month 0, day 0, which yields status 1.
  static DateTimeStamp NoDate() { return DateTimeStamp{0.0, STATUS_INVALID}; }
  // A stamp from calendar parts; years 100..9999 with a real day and time, else status 1.
  static DateTimeStamp FromParts(const LocalDateTime& parts);
  static DateTimeStamp FromOleDate(double oleDate) { return DateTimeStamp{oleDate, STATUS_VALID}; }

  // Calendar parts of a valid stamp, rounded to the second. False for a stamp that is no date,
  // and for one outside the years 100 to 9999.
  bool ToParts(LocalDateTime& parts) const;
};
#pragma pack(pop)
static_assert(sizeof(DateTimeStamp) == 12);

// Whole days from 30 December 1899 to the given date (proleptic Gregorian), negative before it.
int64_t DaysFromOleEpoch(int year, int month, int day);
// Days in a month of a year (1..12).
int DaysInMonth(int year, int month);

// "%m/%d/%Y %I:%M %p", e.g. "03/07/2026 02:05 PM"; empty text for a stamp that is no date.
std::string FormatStamp(const DateTimeStamp& stamp);
