// How job list rows compare for each column kind.
#include "app/dispatch/job_list_sort.h"

#include <gtest/gtest.h>

namespace {
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
}  // namespace

TEST(JobListSort, CellsCompareByTheirColumnsKind) {
  struct Case {
    SortKind kind;
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {SortKind::Text, "daily docs", "Daily Docs", 0},
      {SortKind::Text, "Archive", "backup", -1},
      {SortKind::Text, "Photos", "photo", 1},
      {SortKind::Text, "", "A", -1},
      // The time of day counts, 12 AM before 1 AM, 12 PM after 11 AM; then days, months, years.
      {SortKind::Date, "03/07/2026 12:05 AM", "03/07/2026 01:00 AM", -1},
      {SortKind::Date, "03/07/2026 11:59 AM", "03/07/2026 12:00 PM", -1},
      {SortKind::Date, "03/07/2026 02:05 PM", "03/07/2026 02:04 PM", 1},
      {SortKind::Date, "12/31/2025 11:59 PM", "01/01/2026 12:00 AM", -1},
      {SortKind::Date, "03/08/2026 01:00 AM", "03/07/2026 11:00 PM", 1},
      // Equal dates compare as greater; a cell that is no date makes the rows equal.
      {SortKind::Date, "03/07/2026 02:05 PM", "03/07/2026 02:05 PM", 1},
      {SortKind::Date, "", "03/07/2026 02:05 PM", 0},
      {SortKind::Date, "03/07/2026 02:05 PM", "", 0},
      {SortKind::Date, "13/07/2026 02:05 PM", "03/07/2026 02:05 PM", 0},
      {SortKind::Date, "02/30/2026 02:05 PM", "03/07/2026 02:05 PM", 0},
      {SortKind::Integer, "9 % ", "45 % ", -1},
      {SortKind::Integer, "100 % ", "45 % ", 1},
      {SortKind::Integer, "Pending", "", 0},
      {SortKind::Integer, "Success", "1 % ", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(Sign(CompareJobListCells(c.kind, c.a, c.b)), c.expected);
  }
}
