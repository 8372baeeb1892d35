/*
 * Checks how text is appended to a log and how a log past its size limit is set aside under a name
 * that carries the date and time. The rotation tests fill a log in a temporary folder, call
 * RotateLogIfLarge, and then look at which names and how many bytes are left. Most of them pass a
 * clock that stands still, which makes the expected name a constant. The table tests make a new
 * folder for each case, so a file rotated in one case cannot be counted in the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "platform/clock/clock.h"
#include "platform/fs/file_system.h"
#include "platform/fs/file_utilities.h"
#include "support/test_tree.h"

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

LocalDateTime At(int hour, int minute) { return LocalDateTime{2004, 5, 17, hour, minute, 0, 1}; }

void MakeLogOfSize(const std::string& path, size_t bytes) {
  WriteFile(path, std::string(bytes, 'L'));
}

// Sorted, because the order in which a folder is listed is not fixed. Comparing the whole list
// also catches a file that should have gone or one that nobody expected.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<FolderEntry> entries;
  int err = 0;
  ListFolderEntries(folder, "", entries, err);
  std::vector<std::string> names;
  for (const FolderEntry& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Fails each move with EXDEV, the error of a rename across file systems, and leaves the other
// operations to the base class. The log can thus be opened and measured as usual, and only setting
// it aside goes wrong.
class FailingRenameFileSystem : public ForwardingFileSystem {
 public:
  bool Rename(const std::string&, const std::string&, int& err) override {
    err = EXDEV;
    return false;
  }
};

}  // namespace

TEST(LogFiles, AppendsOpenWriteAndClose) {
  TempDir dir;
  std::string log = dir / "00000001.log";
  AppendToLog(log, "never", false);
  EXPECT_FALSE(Exists(log)) << "a disabled append does not even create the file";
  AppendToLog(log, "first", true);
  // The line feed comes from AppendLineToLog; AppendToLog writes its text as given, which is why
  // "first" and " line" end up on one line.
  AppendLineToLog(log, " line");
  AppendToLog(log, "a\nb\n", true);
  EXPECT_EQ(ReadFile(log), "first line\na\nb\n") << "lines end with a line feed alone";
}

TEST(LogFiles, AppendThatCannotOpenDoesNothing) {
  TempDir dir;
  AppendLineToLog(dir / "missing-folder/00000001.log", "text");
  EXPECT_FALSE(Exists(dir / "missing-folder"));
}

TEST(RotateLogIfLarge, SetsAsideOnlyPastTheLimit) {
  struct Case { size_t bytes; bool rotated; };
  // The limit counts units of 1024 bytes and a started unit does not count: 2098175 / 1024 gives
  // 2048, which is not past 2048, while 2098176 / 1024 gives 2049, which is.
  const Case cases[] = {{0, false}, {2098175, false}, {2098176, true}, {3000000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TempDir dir;
    FixedClock clock(At(2, 30));
    std::string log = dir / "00000007.log";
    MakeLogOfSize(log, c.bytes);
    RotateLogIfLarge(log, 2048, SystemFileSystem(), clock);
    if (c.rotated) {
      EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"00000007_2004_05_17_0230.log"});
      EXPECT_EQ(ReadFile(dir / "00000007_2004_05_17_0230.log").size(), c.bytes);
    } else {
      EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"00000007.log"});
    }
  }
}

TEST(RotateLogIfLarge, NamesUseTheTwelveHourClock) {
  struct Case { int hour, minute; const char* name; };
  // Hours 0 and 12 are both written as 12, and 13 becomes 01. The name has no mark for morning or
  // afternoon, so 02:30 and 14:30 give the same one.
  const Case cases[] = {
      {2, 30, "00000007_2004_05_17_0230.log"}, {14, 30, "00000007_2004_05_17_0230.log"},
      {0, 5, "00000007_2004_05_17_1205.log"},  {12, 5, "00000007_2004_05_17_1205.log"},
      {13, 0, "00000007_2004_05_17_0100.log"}, {23, 59, "00000007_2004_05_17_1159.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FixedClock clock(At(c.hour, c.minute));
    MakeLogOfSize(dir / "00000007.log", 2098176);
    RotateLogIfLarge(dir / "00000007.log", 2048, SystemFileSystem(), clock);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{c.name});
  }
}

TEST(RotateLogIfLarge, LaterRotationInTheSameNamedMinuteReplacesTheEarlier) {
  TempDir dir;
  FixedClock clock(At(2, 30));
  std::string log = dir / "00000007.log";
  MakeLogOfSize(log, 2098176);
  RotateLogIfLarge(log, 2048, SystemFileSystem(), clock);
  // Twelve hours later the stamp is 0230 again. The second log differs from the first in letter
  // and size, so the content shows which of the two was kept.
  clock.Set(At(14, 30));
  WriteFile(log, std::string(2098177, 'M'));
  RotateLogIfLarge(log, 2048, SystemFileSystem(), clock);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"00000007_2004_05_17_0230.log"});
  EXPECT_EQ(ReadFile(dir / "00000007_2004_05_17_0230.log"), std::string(2098177, 'M'));
  AppendLineToLog(log, "fresh");
  EXPECT_EQ(ReadFile(log), "fresh\n") << "the next append starts a new log";
}

TEST(RotateLogIfLarge, StampGoesBeforeTheExtensionOfTheFileName) {
  struct Case { const char* log; const char* rotated; };
  // Only a dot in the last path component starts an extension: the one in "logs.d" is passed over,
  // and "a.b.log" is split at its last dot.
  const Case cases[] = {{"plain", "plain_2004_05_17_0230"}, {"logs.d/joblog", "logs.d/joblog_2004_05_17_0230"},
                        {"logs.d/a.b.log", "logs.d/a.b_2004_05_17_0230.log"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    TempDir dir;
    FixedClock clock(At(2, 30));
    MakeLogOfSize(dir / c.log, 2098176);
    RotateLogIfLarge(dir / c.log, 2048, SystemFileSystem(), clock);
    EXPECT_FALSE(Exists(dir / c.log));
    EXPECT_TRUE(Exists(dir / c.rotated));
  }
}

TEST(RotateLogIfLarge, MissingLogIsCreatedEmpty) {
  TempDir dir;
  RotateLogIfLarge(dir / "00000003.log", 2048);
  EXPECT_EQ(ReadFile(dir / "00000003.log"), "");
  RotateLogIfLarge(dir / "no-folder/00000003.log", 2048);  // cannot be opened: nothing happens
  EXPECT_FALSE(Exists(dir / "no-folder"));
}

TEST(RotateLogIfLarge, LogIsKeptWhenItCannotBeMoved) {
  TempDir dir;
  FixedClock clock(At(2, 30));
  FailingRenameFileSystem fs;
  std::string log = dir / "00000007.log";
  MakeLogOfSize(log, 2098176);
  RotateLogIfLarge(log, 2048, fs, clock);
  EXPECT_EQ(ReadFile(log).size(), 2098176u) << "never deleted without its copy";
}
