// Scheduling: turns a job's schedule fields into its next start time. It is pure calendar
// arithmetic on local times; it knows nothing of runs, the job list, its lock or windows. The
// caller stores the result in the job list entry's dtNextRun.
//
// About the due check (done by the dispatcher, not here): a job is due when its dtNextRun has
// status 0 and is not later than now. A stamp with a non-zero status ("no date", as returned here
// for a job without a further start) is never due.
#pragma once

#include <cstdint>

#include "platform/clock/clock.h"
#include "store/date_time_stamp.h"
#include "store/job_records.h"

// The next start time of a schedule, computed against `now` (local time, to the second).
// Returns a stamp that is no date when the job has no further start:
//  - bUseSchedule is 0;
//  - Just once whose start lies before now;
//  - Every weekday or Every month with an empty day mask;
//  - Custom time whose interval (days, hours and minutes added together) is not positive;
//  - a start stamp that is no date (no start time can be taken from it), for kinds 0 to 4;
//  - a result beyond the range of dates (year 9999).
// An unknown nScheduleKind returns dtScheduleStart unchanged.
// Every weekday and Every month search a limited number of days (14 minus today's weekday, 62
// minus today's day of the month); when no selected day is found within it, the result is the day
// after the last one examined, at the start time, which need not be a selected day.
DateTimeStamp ComputeNextRun(int32_t bUseSchedule, int32_t nScheduleKind, int32_t nIntervalDays,
                             int32_t nIntervalHours, int32_t nIntervalMinutes, uint32_t dwDayMask,
                             const DateTimeStamp& dtScheduleStart, const LocalDateTime& now);

// As above, with now read once from the clock of the default services (DefaultServices()), for
// callers that are handed no clock.
DateTimeStamp ComputeNextRun(int32_t bUseSchedule, int32_t nScheduleKind, int32_t nIntervalDays,
                             int32_t nIntervalHours, int32_t nIntervalMinutes, uint32_t dwDayMask,
                             const DateTimeStamp& dtScheduleStart);

// The same, taking the schedule fields of a job's settings.
DateTimeStamp ComputeNextRun(const JobSettingsRecord& settings, const LocalDateTime& now);
DateTimeStamp ComputeNextRun(const JobSettingsRecord& settings);
