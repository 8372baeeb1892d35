/*
 * Runs CTipReader on small tip files in a temporary folder. A TipPlace carries the file position
 * and the file's time text from one opening to the next: Open checks it against the file, NextTip
 * moves on, and the caller stores Position() back in it. The tests follow that round trip, then
 * the results for a missing file, a file without tips and a position past the end, and how long
 * lines are divided.
 */
#include "prefs/tip_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <vector>

#include "support/test_tree.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The tips shown by `count` openings of a fresh reader each, as the dialog opens and closes.
std::vector<std::string> TipsOverOpenings(const std::string& path, TipPlace& place, int count) {
  std::vector<std::string> shown;
  for (int i = 0; i < count; ++i) {
    CTipReader reader;
    EXPECT_EQ(reader.Open(path, place), CTipReader::Opened::Ready);
    std::string tip;
    EXPECT_EQ(reader.NextTip(tip), CTipReader::Next::Tip);
    shown.push_back(tip);
    // Open fills in the time stamp, but the position is the caller's to store; without this line
    // each fresh reader would begin at the same tip again.
    place.nFilePos = reader.Position();
  }
  return shown;
}

void SetModified(const std::string& path, time_t when) {
  struct utimbuf times {when, when};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

}  // namespace

TEST(TipReader, SkipsCommentsBlanksAndEmptyLinesAndStartsAgainAtTheTop) {
  TempDir dir;
  const std::string path = dir / "tips.txt";
  WriteFile(path, "; a comment\n\nTip A\n indented, no tip\n\tnor this\nTip B\n");
  TipPlace place;
  CTipReader reader;
  ASSERT_EQ(reader.Open(path, place), CTipReader::Opened::Ready);
  std::vector<std::string> shown;
  // Three calls for two tips: the third meets the end of the file and wraps to Tip A within the
  // same reader.
  for (int i = 0; i < 3; ++i) {
    std::string tip;
    ASSERT_EQ(reader.NextTip(tip), CTipReader::Next::Tip);
    shown.push_back(tip);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"Tip A", "Tip B", "Tip A"}));
}

TEST(TipReader, EachOpeningShowsTheNextTipUntilTheFileChanges) {
  TempDir dir;
  const std::string path = dir / "tips.txt";
  WriteFile(path, "Tip A\nTip B\nTip C");  // the last line without its line end
  SetModified(path, 1000000);
  TipPlace place;
  EXPECT_EQ(TipsOverOpenings(path, place, 4), (std::vector<std::string>{"Tip A", "Tip B", "Tip C", "Tip A"}));
  EXPECT_EQ(place.timeStamp, TipTimeText(1000000));

  // Saved anew: the place is forgotten and the first tip comes next.
  SetModified(path, 2000000);
  EXPECT_EQ(TipsOverOpenings(path, place, 1), std::vector<std::string>{"Tip A"});
  EXPECT_EQ(place.timeStamp, TipTimeText(2000000));
}

TEST(TipReader, MissingFileNoTipAndUnreachablePlace) {
  TempDir dir;
  TipPlace place;
  CTipReader missing;
  EXPECT_EQ(missing.Open(dir / "none.txt", place), CTipReader::Opened::Missing);
  EXPECT_FALSE(missing.IsOpen());

  const std::string empty = dir / "empty.txt";
  for (const char* content : {"", "; only a comment\n\n  \n", "\n\n\n"}) {
    SCOPED_TRACE(content);
    WriteFile(empty, content);
    TipPlace at;
    CTipReader reader;
    ASSERT_EQ(reader.Open(empty, at), CTipReader::Opened::Ready);
    std::string tip = "unchanged";
    EXPECT_EQ(reader.NextTip(tip), CTipReader::Next::NoTip);
    EXPECT_EQ(tip, "unchanged");
  }

  const std::string path = dir / "tips.txt";
  WriteFile(path, "Tip A\n");
  TipPlace far;
  CTipReader reader;
  ASSERT_EQ(reader.Open(path, far), CTipReader::Opened::Ready);  // learns the stamp
  // The file has 6 bytes. The stamp has to match first, as a changed stamp would drop the position
  // and 4096 would not be tried.
  far.nFilePos = 4096;
  EXPECT_EQ(reader.Open(path, far), CTipReader::Opened::Unreachable);
}

TEST(TipReader, ALongLineComesInPiecesCutOnCharacterBoundaries) {
  TempDir dir;
  const std::string path = dir / "tips.txt";
  // 998 ASCII bytes and then two-byte characters: the first piece must not split one.
  const std::string line = std::string(998, 'a') + "\xC3\xA9\xC3\xA9" + "end";
  WriteFile(path, line + "\nShort\n");
  TipPlace place;
  CTipReader reader;
  ASSERT_EQ(reader.Open(path, place), CTipReader::Opened::Ready);
  std::string first, second, third;
  ASSERT_EQ(reader.NextTip(first), CTipReader::Next::Tip);
  ASSERT_EQ(reader.NextTip(second), CTipReader::Next::Tip);
  ASSERT_EQ(reader.NextTip(third), CTipReader::Next::Tip);
  EXPECT_EQ(first, std::string(998, 'a'));
  EXPECT_EQ(second, "\xC3\xA9\xC3\xA9" "end");
  EXPECT_EQ(third, "Short");

  // A line of exactly the limit is one tip.
  WriteFile(path, std::string(999, 'b') + "\nNext\n");
  TipPlace fresh;
  CTipReader exact;
  ASSERT_EQ(exact.Open(path, fresh), CTipReader::Opened::Ready);
  ASSERT_EQ(exact.NextTip(first), CTipReader::Next::Tip);
  // The 999 bytes fill a piece completely; the line end behind them must not come out as an empty
  // tip of its own.
  ASSERT_EQ(exact.NextTip(second), CTipReader::Next::Tip);
  EXPECT_EQ(first, std::string(999, 'b'));
  EXPECT_EQ(second, "Next");
}

TEST(TipReader, TimeTextHasTheProfileForm) {
  const std::string text = TipTimeText(0);
  // Positions are checked and not the day or hour, so the outcome does not hang on the time zone.
  ASSERT_EQ(text.size(), 24u) << text;
  EXPECT_EQ(text[3], ' ');
  EXPECT_EQ(text[10], ' ');
  EXPECT_EQ(text.substr(13, 1), ":");
}
