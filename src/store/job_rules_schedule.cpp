/*
 * Keeps schedule values within their limits in two ways: IntervalInRange quietly clamps a value,
 * while CheckSchedule leaves the record alone and reports what is wrong. The two day mask
 * functions share one mapping, entry n to bit n + 1, and must change together.
 */
#include "store/job_rules_schedule.h"

int IntervalInRange(int32_t value) {
  if (value < kIntervalMin) return kIntervalMin;
  if (value > kIntervalMax) return kIntervalMax;
  return value;
}

bool DayMaskHasEntry(uint32_t mask, int entry) {
  if (entry < 0 || entry >= kMonthDayEntries) return false;
  // Entry 30 reads bit 31, the highest of the mask, so the range test above also keeps the shift
  // valid.
  return (mask >> (entry + 1)) & 1u;
}

uint32_t DayMaskWithEntry(uint32_t mask, int entry, bool ticked) {
  if (entry < 0 || entry >= kMonthDayEntries) return mask;
  const uint32_t bit = 1u << (entry + 1);
  return ticked ? mask | bit : mask & ~bit;
}

JobRuleProblem CheckRange(JobField field, int32_t value, int32_t low, int32_t high) {
  if (value >= low && value <= high) return {};
  return {field, "must be " + std::to_string(low) + " to " + std::to_string(high) + ", not " + std::to_string(value)};
}

bool CheckSchedule(const JobSettingsRecord& s, JobRuleProblems& problems) {
  // The list may already hold problems from other checks, so success means that it did not grow,
  // not that it is empty.
  const size_t before = problems.size();
  AddProblem(problems, CheckRange(JobField::UseSchedule, s.bUseSchedule, 0, 1));
  AddProblem(problems, CheckRange(JobField::ScheduleKind, s.nScheduleKind, SCHEDULE_ONCE, SCHEDULE_CUSTOM));
  AddProblem(problems, CheckRange(JobField::IntervalDays, s.nIntervalDays, kIntervalMin, kIntervalMax));
  AddProblem(problems, CheckRange(JobField::IntervalHours, s.nIntervalHours, kIntervalMin, kIntervalMax));
  AddProblem(problems, CheckRange(JobField::IntervalMinutes, s.nIntervalMinutes, kIntervalMin, kIntervalMax));
  if (s.dwDayMask & 1u) problems.push_back({JobField::DayMask, "bit 0 is never used"});
  if (!s.dtScheduleStart.IsValid()) problems.push_back({JobField::ScheduleStart, "is not a date and time"});
  return problems.size() == before;
}
