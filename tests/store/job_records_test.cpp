#include "store/job_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

// An OLE date's whole part names the day, counting back before 30 December 1899; its fraction is
// the time of that day and always counts forward from it. Rounding to the second may carry into
// the next day. Outside the years 100 to 9999 a stamp is no date.
TEST(DateTimeStamp, PartsOfOleDates) {
  struct Case { double ole; const char* parts; };
  const Case cases[] = {
      {0.0, "1899-12-30 00:00:00 Sat"},
      {0.5, "1899-12-30 12:00:00 Sat"},
      {-0.5, "1899-12-30 12:00:00 Sat"},
      {-1.0, "1899-12-29 00:00:00 Fri"},
      {-1.25, "1899-12-29 06:00:00 Fri"},
      {-1.75, "1899-12-29 18:00:00 Fri"},
      {-1.9999999, "1899-12-30 00:00:00 Sat"},  // 29 Dec 23:59:59.99, rounded
      {-2.0000001, "1899-12-28 00:00:00 Thu"},
      {-0.9999999, "1899-12-31 00:00:00 Sun"},
      {1.9999999, "1900-01-01 00:00:00 Mon"},
      {-36522.5, "1800-01-01 12:00:00 Wed"},
      {-657434.0, "0100-01-01 00:00:00 Fri"},  // the first day of the range
      {-657434.9999, "0100-01-01 23:59:51 Fri"},
      {2958465.9999, "9999-12-31 23:59:51 Fri"},  // the last day of the range
      {-657435.0, "none"},
      {2958466.0, "none"},
      {2958465.999999999, "none"},  // rounds into the year 10000
      {2958466.0 + 365.0, "none"},
      {3.0e6 - 1.0, "none"},         // the year 10113
      {-1.0e7, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ole);
    LocalDateTime p;
    std::string text = "none";
    if (DateTimeStamp::FromOleDate(c.ole).ToParts(p)) {
      static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
      char buffer[48];
      std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d %s", p.year, p.month, p.day, p.hour,
                    p.minute, p.second, kDays[p.dayOfWeek]);
      text = buffer;
    }
    EXPECT_EQ(text, c.parts);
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
