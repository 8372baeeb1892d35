#include "schedule/next_run.h"

#include "platform/services/platform_services.h"

namespace {

// Times are handled as whole seconds since 30 December 1899 00:00 (the OLE epoch), so that the
// calendar work is exact and comparisons are made to the second.
constexpr int64_t kSecondsPerDay = 86400;

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t SecondOfDay(const LocalDateTime& t) { return t.hour * 3600 + t.minute * 60 + t.second; }

int64_t ToSeconds(const LocalDateTime& t) {
  return DaysFromOleEpoch(t.year, t.month, t.day) * kSecondsPerDay + SecondOfDay(t);
}

// Calendar parts of a whole day number; false outside the range of dates.
bool DayParts(int64_t day, LocalDateTime& parts) {
  return DateTimeStamp::FromOleDate(static_cast<double>(day)).ToParts(parts);
}

// The stamp of a second count; no date outside the range of dates.
DateTimeStamp StampFromSeconds(int64_t seconds) {
  const int64_t day = FloorDiv(seconds, kSecondsPerDay);
  const int64_t second = seconds - day * kSecondsPerDay;
  LocalDateTime parts;
  if (!DayParts(day, parts)) return DateTimeStamp::NoDate();
  parts.hour = static_cast<int>(second / 3600);
  parts.minute = static_cast<int>(second / 60 % 60);
  parts.second = static_cast<int>(second % 60);
  return DateTimeStamp::FromParts(parts);
}

bool HasBit(uint32_t mask, int bit) { return bit >= 0 && bit < 32 && (mask >> bit & 1u) != 0; }

// Every weekday (mask bit 1 = Sunday .. 7 = Saturday) and Every month (bit d = day d): walk the
// days from today at the start time, up to the limit, as the schedule has always done.
DateTimeStamp NextMaskedDay(bool byWeekday, uint32_t dwDayMask, int64_t today, int64_t startSecond,
                            int64_t now) {
  if (dwDayMask == 0) return DateTimeStamp::NoDate();
  LocalDateTime parts;
  if (!DayParts(today, parts)) return DateTimeStamp::NoDate();
  const int limit = byWeekday ? 14 : 62;
  int counter = byWeekday ? parts.dayOfWeek + 1 : parts.day;
  int64_t day = today;
  for (; counter < limit; ++counter, ++day) {
    if (day * kSecondsPerDay + startSecond <= now) continue;
    if (!DayParts(day, parts)) return DateTimeStamp::NoDate();
    if (HasBit(dwDayMask, byWeekday ? parts.dayOfWeek + 1 : parts.day)) break;
  }
  return StampFromSeconds(day * kSecondsPerDay + startSecond);
}

// Custom time: the first of today-at-start, today-at-start + interval, + 2 intervals, ... that is
// later than now, found by division rather than by stepping.
DateTimeStamp NextInterval(int64_t interval, int64_t todayAtStart, int64_t now) {
  if (interval <= 0) return DateTimeStamp::NoDate();
  if (todayAtStart > now) return StampFromSeconds(todayAtStart);
  const int64_t steps = (now - todayAtStart) / interval + 1;
  return StampFromSeconds(todayAtStart + steps * interval);
}

}  // namespace

DateTimeStamp ComputeNextRun(int32_t bUseSchedule, int32_t nScheduleKind, int32_t nIntervalDays,
                             int32_t nIntervalHours, int32_t nIntervalMinutes, uint32_t dwDayMask,
                             const DateTimeStamp& dtScheduleStart, const LocalDateTime& now) {
  if (bUseSchedule == 0) return DateTimeStamp::NoDate();
  if (nScheduleKind < SCHEDULE_ONCE || nScheduleKind > SCHEDULE_CUSTOM) return dtScheduleStart;

  LocalDateTime start;
  if (!dtScheduleStart.ToParts(start) || !DateTimeStamp::FromParts(now).IsValid()) {
    return DateTimeStamp::NoDate();
  }
  const int64_t nowSeconds = ToSeconds(now);
  const int64_t today = DaysFromOleEpoch(now.year, now.month, now.day);
  const int64_t startSecond = SecondOfDay(start);
  const int64_t todayAtStart = today * kSecondsPerDay + startSecond;

  switch (nScheduleKind) {
    case SCHEDULE_ONCE:
      return ToSeconds(start) < nowSeconds ? DateTimeStamp::NoDate() : dtScheduleStart;
    case SCHEDULE_EVERYDAY:
      // Today at the start time, or else tomorrow at the start time.
      return StampFromSeconds(todayAtStart >= nowSeconds ? todayAtStart : todayAtStart + kSecondsPerDay);
    case SCHEDULE_WEEKDAYS:
    case SCHEDULE_MONTHDAYS:
      return NextMaskedDay(nScheduleKind == SCHEDULE_WEEKDAYS, dwDayMask, today, startSecond, nowSeconds);
    default: {
      const int64_t interval = int64_t{nIntervalDays} * kSecondsPerDay + int64_t{nIntervalHours} * 3600 +
                               int64_t{nIntervalMinutes} * 60;
      return NextInterval(interval, todayAtStart, nowSeconds);
    }
  }
}

DateTimeStamp ComputeNextRun(int32_t bUseSchedule, int32_t nScheduleKind, int32_t nIntervalDays,
                             int32_t nIntervalHours, int32_t nIntervalMinutes, uint32_t dwDayMask,
                             const DateTimeStamp& dtScheduleStart) {
  return ComputeNextRun(bUseSchedule, nScheduleKind, nIntervalDays, nIntervalHours, nIntervalMinutes, dwDayMask,
                        dtScheduleStart, DefaultServices().Now());
}

DateTimeStamp ComputeNextRun(const JobSettingsRecord& s, const LocalDateTime& now) {
  return ComputeNextRun(s.bUseSchedule, s.nScheduleKind, s.nIntervalDays, s.nIntervalHours, s.nIntervalMinutes,
                        s.dwDayMask, s.dtScheduleStart, now);
}

DateTimeStamp ComputeNextRun(const JobSettingsRecord& s) { return ComputeNextRun(s, DefaultServices().Now()); }
