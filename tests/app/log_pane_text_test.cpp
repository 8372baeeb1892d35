// The log pane's text from real log files: where it starts, the partial-log line of long logs,
// and the name a saved copy of a log gets.
#include "app/dispatch/log_pane_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/test_tree.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// A run's separator as the log holds it: an empty line, then 101 "=" ending in "|".
const std::string kSeparator = "\n" + std::string(101, '=') + "|\n";

// `count` lines of 1024 bytes each (1023 letters and a line feed), each line its own letter.
std::string Lines(int count, char first = 'a') {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::string(1023, static_cast<char>(first + i % 26)) + "\n";
  return text;
}

TEST(LogPaneText, TailOfRealFiles) {
  const std::string run = "Job Name : Docs\nBackup Job Start :19/12/2026 01:00:00\n   Backup /home/u/a.txt\n";
  const std::string filler = std::string(30720 - kSeparator.size() - 1, 'x') + "\n";  // with kSeparator: 30720
  struct Case {
    const char* name;
    std::string content;
    std::string shown;
  };
  const Case cases[] = {
      {"one run", kSeparator + run, "\n" + run},
      {"two runs from the first separator", kSeparator + run + kSeparator + run, "\n" + run + kSeparator + run},
      {"exactly the limit", kSeparator + filler, "\n" + filler},
      // One byte over: the first byte falls out of the tail, the "|" is still in it.
      {"one byte over, bar kept", kSeparator + filler + "y", "\n" + filler + "y"},
      // The tail begins right at the "|".
      {"tail begins at the bar", kSeparator.substr(0, kSeparator.size() - 2) + "|" + std::string(30719, 'z'),
       std::string(30719, 'z')},
      // The tail begins just behind the "|", at the separator's line feed: no bar, the first whole
      // line is the next one.
      {"tail begins behind the bar", kSeparator + std::string(30718, 'w') + "\n",
       PARTIAL_LOG_TEXT + std::string(30718, 'w') + "\n"},
      // A long log whose tail holds no separator starts at its first whole line, after the notice.
      {"long, no bar in the tail", kSeparator + Lines(30) + "last line\n",
       PARTIAL_LOG_TEXT + Lines(30).substr(1024) + "last line\n"},
      // A long log whose tail holds a later run starts after that run's separator.
      {"long, later run in the tail", kSeparator + Lines(40) + kSeparator + run, "\n" + run},
      {"long, no line feed in the tail", kSeparator + std::string(40000, 'q'), PARTIAL_LOG_TEXT},
      {"bar as the last byte", kSeparator.substr(0, kSeparator.size() - 1), ""},
      {"empty file", "", ""},
      {"short file without a bar is shown whole", "first\nsecond\n", "first\nsecond\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "00000007.log";
    WriteFile(path, c.content);
    std::string tail;
    bool longer = false;
    int err = 0;
    ASSERT_TRUE(ReadLogTail(path, tail, longer, err));
    EXPECT_EQ(longer, c.content.size() > LOG_PANE_TAIL_BYTES);
    EXPECT_EQ(tail, c.content.substr(c.content.size() - tail.size()));
    EXPECT_EQ(LogPaneTextOfFile(path), c.shown);
  }
}

TEST(LogPaneText, KeepsLineEndsAndBytesAsTheyAre) {
  // No line end conversion, and a UTF-8 name stays whole.
  const std::string run = "Job Name : Fotky \xC4\x8D\r\nline\n";
  EXPECT_EQ(LogPaneText(kSeparator + run, false), "\n" + run);
}

TEST(LogPaneText, MissingOrUnreadableLogShowsNothing) {
  TempDir dir;
  std::string tail = "old";
  bool longer = true;
  int err = 0;
  EXPECT_FALSE(ReadLogTail(dir / "00000009.log", tail, longer, err));
  EXPECT_EQ(err, ENOENT);
  EXPECT_TRUE(tail.empty());
  EXPECT_FALSE(longer);
  EXPECT_EQ(LogPaneTextOfFile(dir / "00000009.log"), "");
  EXPECT_EQ(LogPaneTextOfFile(dir.path()), "");  // a folder where the log should be
}

TEST(LogPaneText, SavedCopyGetsLogExtensionOnlyWithoutADotInItsName) {
  struct Case {
    const char* chosen;
    const char* saved;
  };
  const Case cases[] = {
      {"/home/u/Logs/docs", "/home/u/Logs/docs.log"},
      {"/home/u/Logs/docs.txt", "/home/u/Logs/docs.txt"},
      {"/home/u/Logs/docs.log", "/home/u/Logs/docs.log"},
      {"/home/u/a.", "/home/u/a."},                    // a dot at the second character
      {"/home/u/.docs", "/home/u/.docs.log"},          // a dot only at the first
      {"/home/first.last/docs", "/home/first.last/docs.log"},  // dots in folders do not count
      {"/home/u/x", "/home/u/x.log"},
      {"docs", "docs.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    EXPECT_EQ(SavedLogPath(c.chosen), c.saved);
  }
}

}  // namespace
