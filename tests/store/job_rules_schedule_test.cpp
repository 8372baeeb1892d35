/*
 * Checks the day mask, in which list entry n is stored as bit n + 1, and the clamping of schedule
 * intervals to 0 to 999.
 */
#include "store/job_rules_schedule.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

uint32_t MaskOf(std::initializer_list<int> entries) {
  uint32_t mask = 0;
  for (int entry : entries) mask = DayMaskWithEntry(mask, entry, true);
  return mask;
}

}  // namespace

TEST(DayMask, EntryNIsBitNPlusOne) {
  // Entries 0 and 6 set bits 1 and 7: 0x02 + 0x80 = 0x82.
  EXPECT_EQ(MaskOf({0, 6}), 0x82u);                   // Sunday and Saturday
  EXPECT_EQ(MaskOf({0, 30}), (1u << 1) | (1u << 31));  // days 1 and 31 of the month
  EXPECT_EQ(MaskOf({1}), 0x04u);                      // Monday
  EXPECT_EQ(MaskOf({}), 0u);
  uint32_t all = 0;
  for (int entry = 0; entry < kMonthDayEntries; ++entry) all = DayMaskWithEntry(all, entry, true);
  EXPECT_EQ(all, 0xFFFFFFFEu);  // bit 0 is never set
}

TEST(DayMask, ReadsBackAndClears) {
  const uint32_t mask = MaskOf({0, 30});
  EXPECT_TRUE(DayMaskHasEntry(mask, 0));
  EXPECT_TRUE(DayMaskHasEntry(mask, 30));
  EXPECT_FALSE(DayMaskHasEntry(mask, 1));
  // Clearing entry 30 removes bit 31 only, so 0x80000002 becomes 0x2.
  EXPECT_EQ(DayMaskWithEntry(mask, 30, false), 0x2u);
  // Bit 0 and entries beyond the month's 31 days are never read or written.
  EXPECT_FALSE(DayMaskHasEntry(0xFFFFFFFFu, -1));
  // Entry 31 would need bit 32, which a 32-bit mask does not have.
  EXPECT_FALSE(DayMaskHasEntry(0xFFFFFFFFu, 31));
  EXPECT_EQ(DayMaskWithEntry(0, 31, true), 0u);
  EXPECT_EQ(DayMaskWithEntry(0, -1, true), 0u);
}

TEST(Interval, KeptWithinThreeDigits) {
  struct Case { int32_t stored; int shown; };
  // Values outside the range move to the nearer end, also at the limits of int32_t.
  const Case cases[] = {{0, 0}, {250, 250}, {999, 999}, {1000, 999}, {-1, 0}, {INT32_MIN, 0}, {INT32_MAX, 999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(IntervalInRange(c.stored), c.shown);
  }
}
