// The rules of the Schedule page: the limits of the custom interval and the day mask that the
// weekday list and the month-day list share (entry n of either list is bit n+1; bit 0 is never
// set). The page's controls cannot leave these limits; a record from elsewhere can.
#pragma once

#include <cstdint>

#include "store/job_records.h"
#include "store/job_rules_common.h"

// Each of the custom interval's days, hours and minutes runs from 0 to 999 (three digits).
constexpr int kIntervalMin = 0;
constexpr int kIntervalMax = 999;
// A stored interval value brought into the range the page can show.
int IntervalInRange(int32_t value);

// The day lists: "Sun" to "Sat", and "1" to "31".
constexpr int kWeekdayEntries = 7;
constexpr int kMonthDayEntries = 31;

// Whether entry `entry` (0 to 30) of a day list is ticked in `mask`; false for other entries.
bool DayMaskHasEntry(uint32_t mask, int entry);
// `mask` with the bit of entry `entry` set or cleared; entries outside 0 to 30 change nothing.
uint32_t DayMaskWithEntry(uint32_t mask, int entry, bool ticked);

// Every schedule value of `settings` within its limits: the flag 0 or 1, a known kind, each
// interval part kIntervalMin to kIntervalMax, no bit 0 in the day mask, a valid start. Adds one
// problem per value that is not.
bool CheckSchedule(const JobSettingsRecord& settings, JobRuleProblems& problems);
// "must be LOW to HIGH, not VALUE" for a number outside its range.
JobRuleProblem CheckRange(JobField field, int32_t value, int32_t low, int32_t high);
