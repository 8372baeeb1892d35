/*
 * Clamps an interval to its limits, and reads or sets one entry's tick in a month-day bit mask.
 */
#include "store/editor_rules_schedule.h"

int IntervalInRange(int32_t value) {
  if (value < kIntervalMin) return kIntervalMin;
  if (value > kIntervalMax) return kIntervalMax;
  return value;
}

bool DayMaskHasEntry(uint32_t mask, int entry) {
  if (entry < 0 || entry >= kMonthDayEntries) return false;
  // Entry 0 lives in bit 1; bit 0 is not used here.
  return (mask >> (entry + 1)) & 1u;
}

uint32_t DayMaskWithEntry(uint32_t mask, int entry, bool ticked) {
  if (entry < 0 || entry >= kMonthDayEntries) return mask;
  const uint32_t bit = 1u << (entry + 1);
  return ticked ? mask | bit : mask & ~bit;
}
