/*
 * Checks the date and time that ComputeNextRun gives for a schedule, a start stamp and a current
 * time. Table rows go from RunCases through Next, which turns the start into a stamp, and come
 * back as text from Describe, so a result that is no date compares as "none". Other tests call
 * ComputeNextRun directly where the raw stamp matters, the schedule is off or the range of dates
 * ends. One test works out custom intervals a second time by plain stepping. The last one replaces
 * the clock of the default services, which the forms without a current time read.
 */
#include "schedule/next_run.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "platform/services/platform_services.h"

namespace {

// Readable form of a result: "YYYY-MM-DD HH:MM:SS", or "none" for a stamp that is no date.
std::string Describe(const DateTimeStamp& stamp) {
  LocalDateTime p;
  // A stamp marked as no date and one outside the range of dates both fail here, so the tables
  // need a single word for either.
  if (!stamp.ToParts(p)) return "none";
  // With a four-digit year the text takes 19 characters and the closing zero, so 40 bytes leave
  // room.
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                p.second);
  return text;
}

DateTimeStamp Stamp(const LocalDateTime& parts) { return DateTimeStamp::FromParts(parts); }

// The order of the fields matters: the lambdas in the tests fill them by position, the mask before
// the interval. The kind has no default and must be given; whatever a row leaves out stays 0,
// which means an empty mask and no interval.
struct Schedule {
  int32_t kind;
  uint32_t mask = 0;
  int32_t days = 0, hours = 0, minutes = 0;
};

// The 1 in front turns the schedule on. The mask goes after the interval parts here, unlike in
// Schedule, and the start becomes a stamp while the current time is passed as parts.
std::string Next(const Schedule& s, const LocalDateTime& start, const LocalDateTime& now) {
  return Describe(ComputeNextRun(1, s.kind, s.days, s.hours, s.minutes, s.mask, Stamp(start), now));
}

// The unsigned 1 keeps day 31 a positive value: 1u << 31 is 0x80000000. A shift by 32 or more is
// undefined, so n must stay within 0 to 31.
uint32_t Bit(int n) { return 1u << n; }

// Weekday bits: 1 = Sunday .. 7 = Saturday. 18 December 2026 is a Friday.
const uint32_t kSunday = Bit(1), kFriday = Bit(6), kSaturday = Bit(7);

// One table row. Since `expected` is compared with a std::string, the characters count and not the
// pointers.
struct Case {
  const char* name;
  Schedule schedule;
  LocalDateTime start;
  LocalDateTime now;
  const char* expected;
};

// Runs the rows from `begin` up to but not including `end`. A failed row does not stop the ones
// after it, and the trace puts the row's name into the failure message.
void RunCases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(Next(c->schedule, c->start, c->now), c->expected);
  }
}

}  // namespace

// A start equal to now still counts for both kinds: at 09:00:00 the result is today, and one
// second later it is "none" for just once and tomorrow for everyday. Everyday takes only the time
// of day from the start, so a start in 2030 still gives a run in 2026.
TEST(ComputeNextRun, JustOnceAndEveryday) {
  const Schedule once{SCHEDULE_ONCE}, everyday{SCHEDULE_EVERYDAY};
  const Case cases[] = {
      {"once in the past", once, {2026, 12, 18, 9, 0, 0}, {2026, 12, 18, 9, 0, 1}, "none"},
      {"once a year ago", once, {2025, 12, 18, 9, 0, 0}, {2026, 12, 18, 8, 0, 0}, "none"},
      {"once in the future", once, {2027, 3, 1, 7, 45, 10}, {2026, 12, 18, 9, 0, 0}, "2027-03-01 07:45:10"},
      {"once exactly now", once, {2026, 12, 18, 9, 0, 0}, {2026, 12, 18, 9, 0, 0}, "2026-12-18 09:00:00"},
      {"everyday before the start", everyday, {2020, 1, 1, 9, 0, 0}, {2026, 12, 18, 8, 59, 0},
       "2026-12-18 09:00:00"},
      {"everyday after the start", everyday, {2020, 1, 1, 9, 0, 0}, {2026, 12, 18, 9, 1, 0},
       "2026-12-19 09:00:00"},
      {"everyday at the start second", everyday, {2020, 1, 1, 9, 0, 0}, {2026, 12, 18, 9, 0, 0},
       "2026-12-18 09:00:00"},
      {"everyday a second late", everyday, {2020, 1, 1, 9, 0, 0}, {2026, 12, 18, 9, 0, 1}, "2026-12-19 09:00:00"},
      {"everyday at month end", everyday, {2030, 6, 1, 9, 0, 0}, {2026, 4, 30, 23, 59, 0}, "2026-05-01 09:00:00"},
      {"everyday at year end", everyday, {2030, 6, 1, 0, 0, 0}, {2026, 12, 31, 12, 0, 0}, "2027-01-01 00:00:00"},
      {"everyday into Feb 29", everyday, {2030, 6, 1, 18, 30, 0}, {2028, 2, 28, 19, 0, 0}, "2028-02-29 18:30:00"},
      // A start before 30 December 1899 is stored with a negative whole part; its time still counts.
      {"everyday, start before 1900", everyday, {1899, 12, 29, 6, 0, 0}, {2026, 12, 18, 5, 0, 0},
       "2026-12-18 06:00:00"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST(ComputeNextRun, JustOnceReturnsTheStartStampItself) {
  // The fraction is about 10666.67 seconds into the day. A result rebuilt from whole seconds would
  // differ from it, so the exact comparison below shows that the stamp was handed through
  // untouched.
  DateTimeStamp start = DateTimeStamp::FromOleDate(47000.123456789);  // not a whole second
  DateTimeStamp next = ComputeNextRun(1, SCHEDULE_ONCE, 0, 0, 0, 0, start, {2026, 12, 18, 9, 0, 0});
  EXPECT_EQ(next.nStatus, DateTimeStamp::STATUS_VALID);
  EXPECT_EQ(next.dtDate, start.dtDate);
}

// Today counts only while now is before the start time. At exactly 09:00:00 on a Saturday the run
// moves to the next Saturday, whereas everyday would still give today. In the masks, 0x7C is bits
// 2 to 6, Monday to Friday, and 0xFE is bits 1 to 7.
TEST(ComputeNextRun, EveryWeekday) {
  auto weekdays = [](uint32_t mask) { return Schedule{SCHEDULE_WEEKDAYS, mask}; };
  // The date in 2020 plays no part in the results; the rows use this start for its time, 09:00.
  const LocalDateTime at9{2020, 1, 1, 9, 0, 0};
  // An empty mask gives "none" at once, but a mask with just a useless bit goes through the
  // search. The limit lies 14 minus today's weekday number ahead: from Saturday (7) that is 7
  // days, 19 to 26 December, and from Sunday (1) it is 13 days, 20 December to 2 January.
  const Case cases[] = {
      {"Sunday only, on Saturday after the start", weekdays(kSunday), at9, {2026, 12, 19, 10, 0, 0},
       "2026-12-20 09:00:00"},
      {"Saturday only, on Saturday after the start", weekdays(kSaturday), at9, {2026, 12, 19, 10, 0, 0},
       "2026-12-26 09:00:00"},
      {"Saturday only, on Saturday before the start", weekdays(kSaturday), at9, {2026, 12, 19, 8, 0, 0},
       "2026-12-19 09:00:00"},
      {"Saturday only, on Saturday at the start second", weekdays(kSaturday), at9, {2026, 12, 19, 9, 0, 0},
       "2026-12-26 09:00:00"},
      {"Friday only, on Friday after the start", weekdays(kFriday), at9, {2026, 12, 18, 10, 0, 0},
       "2026-12-25 09:00:00"},
      {"Sunday only, on Sunday after the start", weekdays(kSunday), at9, {2026, 12, 20, 10, 0, 0},
       "2026-12-27 09:00:00"},
      {"Monday to Friday, on Friday evening", weekdays(0x7C), at9, {2026, 12, 18, 20, 0, 0},
       "2026-12-21 09:00:00"},
      {"every day of the week, across the year end", weekdays(0xFE), at9, {2026, 12, 31, 22, 0, 0},
       "2027-01-01 09:00:00"},
      {"empty mask", weekdays(0), at9, {2026, 12, 18, 8, 0, 0}, "none"},
      // A mask with no weekday bit never matches: the search stops at its limit (counter 14) and
      // gives the day after the last day examined.
      {"bit 0 only, on Saturday", weekdays(Bit(0)), at9, {2026, 12, 19, 8, 0, 0}, "2026-12-26 09:00:00"},
      {"bit 0 only, on Sunday", weekdays(Bit(0)), at9, {2026, 12, 20, 8, 0, 0}, "2027-01-02 09:00:00"},
      {"bit 8 only, on Friday", weekdays(Bit(8)), at9, {2026, 12, 18, 8, 0, 0}, "2026-12-26 09:00:00"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

// Bit n stands for day n of the month, and a month without that day is passed over: day 31 asked
// for on 1 February gives 31 March. As with weekdays, today counts only while now is before the
// start time.
TEST(ComputeNextRun, EveryMonth) {
  auto monthdays = [](uint32_t mask) { return Schedule{SCHEDULE_MONTHDAYS, mask}; };
  const LocalDateTime at9{2020, 1, 1, 9, 0, 0};
  // The counter starts at today's day of the month, so the limit lies 62 minus that day ahead.
  // From 31 January this is 31 days, from 15 January 47 days, and both end on 3 March in a common
  // year. In 2028, 29 February is reached at counter 60, just before the limit.
  const Case cases[] = {
      {"day 1, on 30 April after the start", monthdays(Bit(1)), at9, {2026, 4, 30, 10, 0, 0},
       "2026-05-01 09:00:00"},
      {"day 30, on 30 April before the start", monthdays(Bit(30)), at9, {2026, 4, 30, 8, 0, 0},
       "2026-04-30 09:00:00"},
      {"day 30, on 30 April after the start", monthdays(Bit(30)), at9, {2026, 4, 30, 10, 0, 0},
       "2026-05-30 09:00:00"},
      {"day 31, on 30 April", monthdays(Bit(31)), at9, {2026, 4, 30, 10, 0, 0}, "2026-05-31 09:00:00"},
      {"day 31, on 1 February", monthdays(Bit(31)), at9, {2026, 2, 1, 10, 0, 0}, "2026-03-31 09:00:00"},
      {"day 31, on 1 April", monthdays(Bit(31)), at9, {2026, 4, 1, 10, 0, 0}, "2026-05-31 09:00:00"},
      {"days 15 and 31, on 16 June", monthdays(Bit(15) | Bit(31)), at9, {2026, 6, 16, 10, 0, 0},
       "2026-07-15 09:00:00"},
      {"day 29, leap year", monthdays(Bit(29)), at9, {2028, 1, 31, 10, 0, 0}, "2028-02-29 09:00:00"},
      {"days 29 and 30, leap year", monthdays(Bit(29) | Bit(30)), at9, {2028, 2, 1, 10, 0, 0},
       "2028-02-29 09:00:00"},
      // From 31 January the search examines 31 days (counter 31 to 61), 31 January to 2 March, and
      // finds no day 29, 30 or 31 after the start time in a common year: the limit gives 3 March.
      {"day 31, on 31 January after the start", monthdays(Bit(31)), at9, {2026, 1, 31, 10, 0, 0},
       "2026-03-03 09:00:00"},
      {"day 30, on 31 January, common year", monthdays(Bit(30)), at9, {2026, 1, 31, 10, 0, 0},
       "2026-03-03 09:00:00"},
      {"day 29, on 31 January, common year", monthdays(Bit(29)), at9, {2026, 1, 31, 10, 0, 0},
       "2026-03-03 09:00:00"},
      {"day 31, on 31 January before the start", monthdays(Bit(31)), at9, {2026, 1, 31, 8, 0, 0},
       "2026-01-31 09:00:00"},
      {"bit 0 only, on 15 January", monthdays(Bit(0)), at9, {2026, 1, 15, 8, 0, 0}, "2026-03-03 09:00:00"},
      {"empty mask", monthdays(0), at9, {2026, 1, 15, 8, 0, 0}, "none"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

// The steps are counted from today at the start time, not from the start date, and the result must
// be later than now. From midnight, 2 h 30 gives 02:30, 05:00, 07:30 and 10:00: at 06:10 the next
// is 07:30, and at 07:30 it is 10:00.
TEST(ComputeNextRun, CustomTime) {
  auto every = [](int32_t d, int32_t h, int32_t m) { return Schedule{SCHEDULE_CUSTOM, 0, d, h, m}; };
  // The total of the three parts decides, not their signs: 1 day and -23 hours make one hour,
  // which is valid. A total of zero or less gives "none" even when the start time is still ahead
  // today. The INT32_MAX rows need 64-bit sums, as that many hours in seconds do not fit 32 bits.
  const Case cases[] = {
      {"2 h 30 from midnight at 06:10", every(0, 2, 30), {2026, 1, 1, 0, 0, 0}, {2026, 12, 18, 6, 10, 0},
       "2026-12-18 07:30:00"},
      {"2 h 30, now on a step", every(0, 2, 30), {2026, 1, 1, 0, 0, 0}, {2026, 12, 18, 7, 30, 0},
       "2026-12-18 10:00:00"},
      {"start time later today", every(1, 1, 1), {2026, 1, 1, 8, 0, 0}, {2026, 12, 18, 7, 0, 0},
       "2026-12-18 08:00:00"},
      {"1 d 1 h 1 min after today's start", every(1, 1, 1), {2026, 1, 1, 8, 0, 0}, {2026, 12, 18, 9, 0, 0},
       "2026-12-19 09:01:00"},
      {"one minute, start years ago", every(0, 0, 1), {1990, 5, 5, 0, 0, 0}, {2026, 12, 18, 10, 20, 30},
       "2026-12-18 10:21:00"},
      {"one minute, last minute of the year", every(0, 0, 1), {2001, 1, 1, 0, 0, 0}, {2026, 12, 31, 23, 59, 0},
       "2027-01-01 00:00:00"},
      {"seven minutes", every(0, 0, 7), {2001, 1, 1, 0, 0, 30}, {2026, 12, 18, 23, 55, 0},
       "2026-12-18 23:55:30"},
      {"three days", every(3, 0, 0), {2001, 1, 1, 12, 0, 0}, {2026, 2, 27, 13, 0, 0}, "2026-03-02 12:00:00"},
      {"hours over a day", every(0, 49, 0), {2001, 1, 1, 6, 0, 0}, {2026, 12, 18, 7, 0, 0},
       "2026-12-20 07:00:00"},
      {"zero interval", every(0, 0, 0), {2026, 1, 1, 0, 0, 0}, {2026, 12, 18, 6, 10, 0}, "none"},
      {"zero interval, start later today", every(0, 0, 0), {2026, 1, 1, 23, 0, 0}, {2026, 12, 18, 6, 0, 0},
       "none"},
      {"negative interval", every(0, -1, 0), {2026, 1, 1, 0, 0, 0}, {2026, 12, 18, 6, 10, 0}, "none"},
      {"negative parts, positive total", every(1, -23, 0), {2026, 1, 1, 0, 0, 0}, {2026, 12, 18, 6, 10, 0},
       "2026-12-18 07:00:00"},
      {"interval past the last date", every(INT32_MAX, 0, 0), {2026, 1, 1, 0, 0, 0}, {2026, 12, 18, 6, 0, 0},
       "none"},
      {"largest hours and minutes", every(0, INT32_MAX, INT32_MAX), {2026, 1, 1, 0, 0, 0},
       {2026, 12, 18, 6, 0, 0}, "none"},
  };
  RunCases(std::begin(cases), std::end(cases));
}

// The next start of a custom interval is found by division; it must be the one that adding the
// interval step by step from today at the start time would reach.
TEST(ComputeNextRun, CustomTimeMatchesSteppingTheInterval) {
  // Each row is days, hours and minutes.
  const int intervals[][3] = {{0, 0, 1}, {0, 0, 7}, {0, 0, 59}, {0, 2, 30}, {1, 0, 0}, {1, 1, 1}, {0, 23, 59}};
  const LocalDateTime starts[] = {{2000, 1, 1, 0, 0, 0}, {2000, 1, 1, 9, 30, 15}, {2000, 1, 1, 23, 59, 59}};
  // Seconds since midnight, chosen around the minute and hour edges. The values 0, 34215
  // (09:30:15) and 86399 fall exactly on the three start times, where a slip between "at" and
  // "after" would show.
  const int nowSeconds[] = {0, 1, 59, 60, 3599, 9 * 3600 + 30 * 60 + 15, 43210, 86399};
  for (const auto& iv : intervals) {
    // The first factor is widened to 64 bits so that the sum has the same type as `candidate`.
    const int64_t interval = int64_t{iv[0]} * 86400 + iv[1] * 3600 + iv[2] * 60;
    for (const LocalDateTime& start : starts) {
      for (int n : nowSeconds) {
        const LocalDateTime now{2026, 12, 31, n / 3600, n / 60 % 60, n % 60};
        // Stepping goes on while the candidate is at or before now, so a candidate equal to now is
        // passed over, as in the table above. Every interval here is positive, without which the
        // loop would not end.
        int64_t candidate = start.hour * 3600 + start.minute * 60 + start.second;  // seconds into 31 Dec
        while (candidate <= n) candidate += interval;
        // The day before was the last of the year, so a candidate n days on falls on n January
        // 2027. With start and now both 23:59:59 and a step of 1 d 1 h 1 min, 86399 + 90060 =
        // 176459 seconds, which is 2 January, 01:00:59.
        const int64_t day = candidate / 86400, second = candidate % 86400;  // days after 31 Dec
        LocalDateTime expected = day == 0 ? LocalDateTime{2026, 12, 31} : LocalDateTime{2027, 1, static_cast<int>(day)};
        expected.hour = static_cast<int>(second / 3600);
        expected.minute = static_cast<int>(second / 60 % 60);
        expected.second = static_cast<int>(second % 60);
        SCOPED_TRACE(testing::Message() << "interval " << interval << " s, start " << Describe(Stamp(start))
                                        << ", now " << n << " s");
        EXPECT_EQ(Next(Schedule{SCHEDULE_CUSTOM, 0, iv[0], iv[1], iv[2]}, start, now),
                  Describe(Stamp(expected)));
      }
    }
  }
}

// The switch is looked at before the kind: kinds 5 and -1 give "none" while the schedule is off,
// yet hand back the start once it is on. The valid future start, the one-hour interval and the
// full mask make sure that the switch alone causes the "none".
TEST(ComputeNextRun, ScheduleOffUnknownKindAndStartWithoutDate) {
  const LocalDateTime now{2026, 12, 18, 8, 0, 0};
  const DateTimeStamp start = Stamp({2027, 1, 1, 9, 0, 0});
  for (int32_t kind : {0, 1, 2, 3, 4, 5, -1}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(Describe(ComputeNextRun(0, kind, 0, 1, 0, 0xFE, start, now)), "none");
  }

  // An unknown kind hands back the start stamp as it is, whatever its status.
  const DateTimeStamp odd{47000.5, DateTimeStamp::STATUS_NULL};
  for (int32_t kind : {5, -1, 1000}) {
    SCOPED_TRACE(kind);
    // Number and status are compared one by one, since Describe would show "none" for `odd` even
    // if its fields had been changed.
    DateTimeStamp next = ComputeNextRun(1, kind, 0, 0, 0, 0, start, now);
    EXPECT_EQ(next.dtDate, start.dtDate);
    EXPECT_EQ(next.nStatus, start.nStatus);
    next = ComputeNextRun(1, kind, 0, 0, 0, 0, odd, now);
    EXPECT_EQ(next.dtDate, odd.dtDate);
    EXPECT_EQ(next.nStatus, odd.nStatus);
  }

  // A start that is no date has no start time: no kind can give a start from it.
  const DateTimeStamp noDates[] = {DateTimeStamp::NoDate(), odd, DateTimeStamp::FromOleDate(1e300)};
  // Three ways of being no date: no date at all, a usable number under a null status, and a number
  // far outside the range. The second shows that the status counts even when the number looks like
  // a date.
  for (const DateTimeStamp& none : noDates) {
    for (int32_t kind : {0, 1, 2, 3, 4}) {
      SCOPED_TRACE(kind);
      EXPECT_EQ(Describe(ComputeNextRun(1, kind, 0, 1, 0, 0xFE, none, now)), "none");
    }
  }
}

// At 10:00 on the last day the 09:00 start is over, so the next day would fall in the year 10000
// and the result is "none". The hourly interval still fits: 09:00 and 10:00 are not after now,
// 11:00 is.
TEST(ComputeNextRun, EndOfTheDateRange) {
  const LocalDateTime now{9999, 12, 31, 10, 0, 0};
  const DateTimeStamp start = Stamp({2000, 1, 1, 9, 0, 0});
  EXPECT_EQ(Describe(ComputeNextRun(1, SCHEDULE_EVERYDAY, 0, 0, 0, 0, start, now)), "none");
  EXPECT_EQ(Describe(ComputeNextRun(1, SCHEDULE_WEEKDAYS, 0, 0, 0, 0xFE, start, now)), "none");
  EXPECT_EQ(Describe(ComputeNextRun(1, SCHEDULE_MONTHDAYS, 0, 0, 0, Bit(1), start, now)), "none");
  EXPECT_EQ(Describe(ComputeNextRun(1, SCHEDULE_CUSTOM, 0, 1, 0, 0, start, now)), "9999-12-31 11:00:00");
}

// A start past the year 9999 is no date, whatever its kind; one inside the range still counts.
TEST(ComputeNextRun, StartBeyondTheRangeOfDates) {
  const LocalDateTime now{2026, 12, 18, 8, 0, 0};
  const double lastDay = static_cast<double>(DaysFromOleEpoch(9999, 12, 31));
  // Hides the Case of the namespace within this test. The fraction 0.375 in the rows is 9/24 of a
  // day, 09:00.
  struct Case { double ole; const char* once; const char* everyday; };
  const Case cases[] = {
      {lastDay + 0.375, "9999-12-31 09:00:00", "2026-12-18 09:00:00"},
      {lastDay + 1.375, "none", "none"},          // 1 January 10000
      {lastDay + 40000.375, "none", "none"},      // the year 10109
      {lastDay + 41000.375, "none", "none"},      // the year 10112
  };
  // Everyday needs just the time of day, yet a start one day past the range gives "none" as well:
  // the whole stamp must be a date before its time is used.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ole);
    const DateTimeStamp start = DateTimeStamp::FromOleDate(c.ole);
    EXPECT_EQ(Describe(ComputeNextRun(1, SCHEDULE_ONCE, 0, 0, 0, 0, start, now)), c.once);
    EXPECT_EQ(Describe(ComputeNextRun(1, SCHEDULE_EVERYDAY, 0, 0, 0, 0, start, now)), c.everyday);
  }
}

TEST(ComputeNextRun, FormsWithoutNowReadTheCurrentClock) {
  // Must be declared before the services that use it, so that it outlives them. They see later
  // changes of this clock, which the second half of the test needs.
  FixedClock clock({2026, 12, 18, 6, 10, 0});
  ScopedDefaultServices useClock(SystemServices().WithClock(clock));
  JobSettingsRecord settings{};
  settings.bUseSchedule = 1;
  settings.nScheduleKind = SCHEDULE_CUSTOM;
  settings.nIntervalHours = 2;
  settings.nIntervalMinutes = 30;
  settings.dtScheduleStart = Stamp({2026, 1, 1, 0, 0, 0});
  EXPECT_EQ(Describe(ComputeNextRun(settings)), "2026-12-18 07:30:00");
  // The form with separate values must agree with the one that takes the settings record.
  EXPECT_EQ(Describe(ComputeNextRun(1, SCHEDULE_CUSTOM, 0, 2, 30, 0, settings.dtScheduleStart)),
            "2026-12-18 07:30:00");
  // A time passed in takes the place of the clock, which still stands at 06:10: from 08:00 the
  // next step after 07:30 is 10:00.
  EXPECT_EQ(Describe(ComputeNextRun(settings, {2026, 12, 18, 8, 0, 0})), "2026-12-18 10:00:00");

  // A job saved with a start a few seconds ahead is due once the clock reaches that second.
  settings.nScheduleKind = SCHEDULE_ONCE;
  settings.dtScheduleStart = Stamp({2026, 12, 18, 6, 10, 5});
  DateTimeStamp next = ComputeNextRun(settings);
  EXPECT_EQ(Describe(next), "2026-12-18 06:10:05");
  clock.Set({2026, 12, 18, 6, 10, 15});
  // Due means that the stored stamp is not later than the clock's. An exact match cannot be relied
  // on, as here the clock goes from 06:10:00 to 06:10:15 without showing second 5.
  EXPECT_LE(next.dtDate, Stamp(DefaultServices().Now()).dtDate);
}
