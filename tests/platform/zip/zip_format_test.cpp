// Entry-name rules and DOS times: the small pieces whose faults would write files outside a
// destination, mislabel names, or shift times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/zip/internal/zip_entry_name.h"
#include "platform/zip/internal/zip_format.h"

namespace {

// Runs tables of cases through the entry-name rules and the DOS time conversion and compares each
// result with the value in its row. The name tables pair a name with the expected yes or no, so
// another rule needs only another row. The time table goes both ways: a Unix time is packed into a
// DOS date and time, and that pair is converted back. DOS times are local times, so the fixture
// sets the zone to UTC around that test.
TEST(ZipEntryName, SafeNamesStayInsideTheDestination) {
  struct Case {
    const char* name;
    bool safe;
  };
  const Case cases[] = {
      {"a.txt", true},          {"Docs/Letters/a.txt", true}, {"./a.txt", true},     {"a..b/c..", true},
      {"folder/", true},        {"...", true},                {"", false},           {"/etc/passwd", false},
      {"../a.txt", false},      {"a/../../b", false},         {"a/..", false},       {"a/b/../../../c", false},
      // Ordinary characters of a POSIX name, which cannot lead out of a folder.
      {"C:x.txt", true},        {"..\\a.txt", true},          {"\\server\\x", true},
      {".", false},             {"./", false},                {"//", false},         {"..", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSafeEntryName(c.name), c.safe);
  }
  // The explicit length of 10 keeps the NUL inside the string. Built from the pointer alone, it
  // would end after "a", a harmless name.
  EXPECT_FALSE(IsSafeEntryName(std::string("a\0/../../b", 10)));
}

TEST(ZipEntryName, Utf8FlagOnlyForValidNonAsciiNames) {
  struct Case {
    const char* name;
    bool flag;
  };
  const Case cases[] = {
      {"plain/ascii name.txt", false},
      {"\xC3\x9C" "bersicht.txt", true},                 // two-byte sequence
      {"\xE6\x97\xA5\xE6\x9C\xAC", true},                // three-byte sequences
      {"\xF0\x9F\x98\x80.png", true},                    // four-byte sequence
      {"latin1 \xFC.txt", false},                        // not UTF-8
      {"cut \xC3", false},                               // sequence cut short
      {"\xC0\x80", false},                               // overlong
      {"\xED\xA0\x80", false},                           // surrogate
      {"\xF4\x90\x80\x80", false},                       // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NeedsUtf8Flag(c.name), c.flag);
  }
}

class ZipDosTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    // The text is copied because a later setenv may overwrite what getenv points to. m_hadTz tells
    // an unset TZ from an empty one, which are restored differently.
    m_savedTz = tz ? tz : "";
    m_hadTz = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (m_hadTz) {
      setenv("TZ", m_savedTz.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string m_savedTz;
  bool m_hadTz = false;
};

TEST_F(ZipDosTime, ConvertsClampsAndHalvesSeconds) {
  struct Case {
    time_t t;
    uint16_t time, date;
    time_t back;
  };
  // Seconds are halved to fit five bits: 14:05:07 stores 7 / 2 = 3 and comes back as 14:05:06. The
  // year is a seven-bit offset from 1980, so 2004 is 24 and the last year is 1980 + 127 = 2107.
  // The final row lies 400 days past that and is held at the last moment.
  const Case cases[] = {
      {315532800, 0x0000, 0x0021, 315532800},                   // 1980-01-01 00:00:00
      {0, 0x0000, 0x0021, 315532800},                           // before 1980: the first moment of 1980
      {1084802707, (14 << 11) | (5 << 5) | 3, (24 << 9) | (5 << 5) | 17, 1084802706},  // 2004-05-17 14:05:07
      {4354819199, (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31, 4354819198},  // 2107-12-31 23:59:59
      {4354819200 + 86400 * 400, (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31, 4354819198},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    zipformat::DosDateTime dos = zipformat::ToDosDateTime(c.t);
    EXPECT_EQ(dos.time, c.time);
    EXPECT_EQ(dos.date, c.date);
    EXPECT_EQ(zipformat::FromDosDateTime(dos), c.back);
  }
}

}  // namespace
