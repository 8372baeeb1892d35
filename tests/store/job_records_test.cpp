#include "store/job_records.h"

#include <gtest/gtest.h>

TEST(DateTimeStamp, KnownOleDates) {
  struct Case { LocalDateTime parts; double ole; };
  const Case cases[] = {
      {{1899, 12, 30, 0, 0, 0}, 0.0},
      {{1900, 1, 1, 0, 0, 0}, 2.0},
      {{2000, 1, 1, 12, 0, 0}, 36526.5},
      {{1899, 12, 29, 6, 0, 0}, -1.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ole);
    DateTimeStamp stamp = DateTimeStamp::FromParts(c.parts);
    ASSERT_TRUE(stamp.IsValid());
    EXPECT_DOUBLE_EQ(stamp.dtDate, c.ole);
    LocalDateTime back;
    ASSERT_TRUE(stamp.ToParts(back));
    EXPECT_EQ(back.year, c.parts.year);
    EXPECT_EQ(back.month, c.parts.month);
    EXPECT_EQ(back.day, c.parts.day);
    EXPECT_EQ(back.hour, c.parts.hour);
  }
}

TEST(DateTimeStamp, FormatAndNoDate) {
  EXPECT_EQ(FormatStamp(DateTimeStamp::FromParts({2026, 3, 7, 14, 5, 59})), "03/07/2026 02:05 PM");
  EXPECT_EQ(FormatStamp(DateTimeStamp::FromParts({2026, 12, 18, 0, 30, 0})), "12/18/2026 12:30 AM");
  EXPECT_EQ(FormatStamp(DateTimeStamp::FromParts({2026, 12, 18, 12, 0, 0})), "12/18/2026 12:00 PM");
  DateTimeStamp none = DateTimeStamp::FromParts({0, 0, 0, 0, 0, 0});
  EXPECT_EQ(none.nStatus, DateTimeStamp::STATUS_INVALID);
  EXPECT_EQ(FormatStamp(none), "");
  EXPECT_EQ(FormatStamp(DateTimeStamp{45000.0, DateTimeStamp::STATUS_NULL}), "");
}

TEST(DateTimeStamp, DayOfWeek) {
  LocalDateTime parts;
  ASSERT_TRUE(DateTimeStamp::FromParts({2026, 12, 18, 10, 0, 0}).ToParts(parts));
  EXPECT_EQ(parts.dayOfWeek, 5);  // a Friday
}

TEST(FieldText, CutsOnCharacterBoundary) {
  char field[6];
  std::memset(field, 'x', sizeof field);
  EXPECT_FALSE(SetFieldText(field, "ab\xC3\xA9\xC3\xA9"));  // "abéé" is 6 bytes; 5 fit
  EXPECT_EQ(FieldText(field), "ab\xC3\xA9");
  EXPECT_TRUE(SetFieldText(field, "abc"));
  EXPECT_EQ(FieldText(field), "abc");
  EXPECT_EQ(field[5], 'x');  // bytes after the terminator stay as they were
}
