/*
 * Checks the text format of the backup index in both directions, and the writer that puts an index
 * on disk. Header and file lines are formatted and parsed separately, and percent-encoding keeps
 * separators and line breaks inside a path from being taken for the format's own. One shared list
 * of awkward paths goes through the line functions, through a written file and through Python's
 * decoder. The writer is used in the order Begin, AppendLine, Commit: lines gather in a second
 * file beside the index, which replaces the old one at Commit. Parsers report failure with a
 * message, the writer with an errno value.
 */
#include "engine/backupset/backup_index.h"
#include "engine/backupset/backup_index_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "store/job_records.h"
#include "support/faulty_file_system.h"
#include "support/test_tree.h"

using testsupport::ReadFile;
using testsupport::ReadTree;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Paths a Linux file system allows that the "|"-separated, line-based index must survive.
const std::vector<std::string>& HostilePaths() {
  // The list is built once, on first use, and lives until the program ends, so the returned
  // reference stays valid. It mixes the four encoded bytes at the start, middle and end of a path
  // with text that already looks encoded and with bytes that are not valid UTF-8.
  static const std::vector<std::string> paths = {
      "/home/ann/a|b.txt",
      "|leading bar",
      "/trailing bar|",
      "/two||bars",
      "/line\nfeed",
      "/carriage\rreturn",
      "/crlf\r\n",
      "/100%.txt",
      "/already %7C encoded",
      "/lower %7c and %0a",
      "/%25%25",
      "/ends with %",
      "/ends with %4",
      "/%zz not hex",
      "/back\\slash and \"quotes\" and 'single'",
      "/ünïcödé/日本語.txt",
      "/bytes \x01\x7f\xff\xfe",
      "%",
      "|",
      "\r",
  };
  return paths;
}

}  // namespace

TEST(BackupIndex, OrdinaryLinesAreWrittenExactly) {
  const DateTimeStamp at = DateTimeStamp::FromParts({2004, 5, 17, 14, 5, 0});
  // The options are written as one decimal number, here the two flags combined into 130, and 14:05
  // appears on the 12-hour clock.
  EXPECT_EQ(FormatIndexHeader(7, 1, at, JOBOPT_PASSWORD | JOBOPT_KEEP_ARCHIVE_BIT), "1|7|1|05/17/2004 02:05 PM|130");
  // The largest 32-bit id must be printed as unsigned, or it would read -1. Half past midnight is
  // 12:30 AM, not 00:30.
  EXPECT_EQ(FormatIndexHeader(4294967295u, 2, DateTimeStamp::FromParts({2026, 1, 2, 0, 30, 0}), 0),
            "1|4294967295|2|01/02/2026 12:30 AM|0");
  // A missing date leaves its field empty but keeps both bars, so the header still has five fields
  // and the options stay in the fifth.
  EXPECT_EQ(FormatIndexHeader(3, 1, DateTimeStamp::NoDate(), 8), "1|3|1||8");

  struct Case { const char* path; const char* location; const char* line; };
  const Case cases[] = {
      {"/home/ann/Docs/Letters/a.txt", "Docs/Letters/a.txt", "/home/ann/Docs/Letters/a.txt|Docs/Letters/a.txt"},
      {"/home/ann/Docs/Letters/a.txt", "Docs/Letters/a_txt.zip",
       "/home/ann/Docs/Letters/a.txt|Docs/Letters/a_txt.zip"},
      {"/srv/my files/#1 (copy) [x].txt", "files/#1 (copy) [x].txt",
       "/srv/my files/#1 (copy) [x].txt|files/#1 (copy) [x].txt"},
      {"/home/ann/Ünïcode/日本.txt", "Ünïcode/日本.txt", "/home/ann/Ünïcode/日本.txt|Ünïcode/日本.txt"},
      {"/a\\b\tc", "a\\b\tc", "/a\\b\tc|a\\b\tc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Spaces, tabs, backslashes, brackets and UTF-8 bytes pass through unchanged.
    EXPECT_EQ(FormatIndexLine(c.path, c.location), c.line);
  }
}

TEST(BackupIndex, TheFourSpecialBytesAreEncoded) {
  EXPECT_EQ(FormatIndexLine("/a|b\r\n%", "x|y"), "/a%7Cb%0D%0A%25|x%7Cy");
  // The percent sign has to be encoded too. If "%7C" in a file name were written as it stands,
  // decoding would turn it into a bar and name another file.
  EXPECT_EQ(EncodeIndexPath("%7C"), "%257C");
  // Codes are written in upper case but read in either case.
  EXPECT_EQ(DecodeIndexPath("%7c%0d%0a%25"), "|\r\n%");
  // A "%" that begins none of the four codes reads as it stands (an index written without them).
  const char* literal[] = {"100%.txt", "%41", "%2", "%", "%g0", "%00", "%2F"};
  // A general percent-decoder would turn "%41" into "A" and "%2F" into a slash; here both stay as
  // they are. "%" and "%2" also check that decoding does not read past the end of the text.
  for (const char* text : literal) {
    SCOPED_TRACE(text);
    EXPECT_EQ(DecodeIndexPath(text), text);
  }
}

TEST(BackupIndex, HostilePathsRoundTrip) {
  for (const std::string& path : HostilePaths()) {
    SCOPED_TRACE(testing::PrintToString(path));
    // The suffix makes the location differ from the path while keeping its special bytes, so
    // swapped fields or an unencoded location would show.
    const std::string location = path + "_zip";
    const std::string line = FormatIndexLine(path, location);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    // The separator must be the one raw bar left. The path "|" gives "%7C|%7C_zip", which can be
    // split in one place.
    EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 1);
    IndexLine parsed;
    std::string error;
    ASSERT_TRUE(ParseIndexLine(line, parsed, error)) << error;
    EXPECT_EQ(parsed.path, path);
    EXPECT_EQ(parsed.location, location);
  }
}

TEST(BackupIndex, FileLinesSplitAtTheFirstBarFromTheSecondCharacter) {
  struct Case { const char* line; const char* path; const char* location; };
  // Splitting comes before decoding: "/a%7Cb|c%0A" is cut at its raw bar, and then the halves
  // become "/a|b" and "c" with a line feed. Decoded first, it would be cut after "/a". A raw CR at
  // the end belongs to the line ending and is dropped, while an encoded line break belongs to the
  // name.
  const Case cases[] = {
      {"/a/b.txt|a/b.txt", "/a/b.txt", "a/b.txt"},
      {"|x|y", "|x", "y"},            // a bar as the first character belongs to the path
      {"/a|b|c", "/a", "b|c"},        // the location keeps later bars
      {"/a|b\r", "/a", "b"},          // a line written with CR LF
      {"/a%7Cb|c%0A", "/a|b", "c\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    IndexLine parsed;
    std::string error;
    ASSERT_TRUE(ParseIndexLine(c.line, parsed, error)) << error;
    EXPECT_EQ(parsed.path, c.path);
    EXPECT_EQ(parsed.location, c.location);
  }
}

TEST(BackupIndex, MalformedFileLinesFailClearly) {
  struct Case { const char* line; const char* error; };
  // A lone CR counts as empty because the line ending is removed first. In "||" the first bar is
  // the path and the second the separator, so what is missing is the location, not the separator.
  const Case cases[] = {
      {"", "The index line is empty"},
      {"\r", "The index line is empty"},
      {"/no/separator.txt", "The index line has no \"|\" between path and location"},
      {"|only-a-leading-bar", "The index line has no \"|\" between path and location"},
      {"/a|", "The index line has no location after its \"|\""},
      {"||", "The index line has no location after its \"|\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Filled in beforehand to show that a failed parse leaves the caller's path as it was.
    IndexLine parsed{"untouched", "untouched"};
    std::string error;
    EXPECT_FALSE(ParseIndexLine(c.line, parsed, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(parsed.path, "untouched");
  }
}

TEST(BackupIndex, HeaderFieldsAreReadByPosition) {
  struct Case { const char* line; uint32_t jobId, mode, options; const char* time; };
  // Numbers are read from their leading digits, so "2abc" gives 2 and "128 trailing" gives 128.
  // The time is kept as text and not checked, which is why "t" or nothing will do, and fields
  // after the fifth are ignored.
  const Case cases[] = {
      {"1|7|1|05/17/2004 02:05 PM|130", 7, 1, 130, "05/17/2004 02:05 PM"},
      {"1|7|2|05/17/2004 02:05 PM|128\r", 7, 2, 128, "05/17/2004 02:05 PM"},
      {"x|12|2abc|t|128 trailing", 12, 2, 128, "t"},  // field 1 unread; leading digits count
      {"1|1|1||0|extra|fields", 1, 1, 0, ""},
      {"1|4294967295|1|t|4294967295", 4294967295u, 1, 4294967295u, "t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    IndexHeader header;
    std::string error;
    ASSERT_TRUE(ParseIndexHeader(c.line, header, error)) << error;
    EXPECT_EQ(header.nJobId, c.jobId);
    EXPECT_EQ(header.nMode, c.mode);
    EXPECT_EQ(header.dwOptions, c.options);
    EXPECT_EQ(header.backupTime, c.time);
  }
}

TEST(BackupIndex, MalformedHeadersFailClearly) {
  struct Case { const char* line; const char* error; };
  // An empty line still counts as one empty field. A number must begin with a digit, so a leading
  // space or minus sign is refused, and 4294967296 is one more than 32 bits hold; it must fail
  // rather than wrap round to 0.
  const Case cases[] = {
      {"", "The index header has 1 fields instead of five"},
      {"1|7|1|05/17/2004 02:05 PM", "The index header has 4 fields instead of five"},
      {"/home/ann/a.txt|Docs/a.txt", "The index header has 2 fields instead of five"},
      {"1|seven|1|t|0", "The index header's job id field is not a number"},
      {"1|7||t|0", "The index header's mode field is not a number"},
      {"1|7| 1|t|0", "The index header's mode field is not a number"},
      {"1|7|-1|t|0", "The index header's mode field is not a number"},
      {"1|7|1|t|", "The index header's options field is not a number"},
      {"1|7|1|t|4294967296", "The index header's options field is not a number"},
      {"1|99999999999999999999999|1|t|0", "The index header's job id field is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    IndexHeader header;
    // A value no case contains. In "1|7|1|t|" the mode itself is readable and the options fail
    // after it, yet nMode must still be 42: a header that fails later must not be partly filled
    // in.
    header.nMode = 42;
    std::string error;
    EXPECT_FALSE(ParseIndexHeader(c.line, header, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(header.nMode, 42u);
  }
}

TEST(BackupIndex, RandomLinesNeverCrashAndReencodeToThemselves) {
  // The fixed seed gives the same lines on each run, so a failure can be repeated.
  std::mt19937 random(20261218);
  // Few characters, chosen so that bars and whole codes such as "%7C" or "%0a" come up often by
  // chance, along with broken codes, NUL and a byte above ASCII.
  const char alphabet[] = {'|', '%', '\r', '\n', '0', '7', 'C', 'c', 'a', '/', '\0', '\xff', 'D', 'A', '2', '5'};
  for (int round = 0; round < 5000; ++round) {
    std::string line(random() % 24, ' ');
    for (char& c : line) c = alphabet[random() % sizeof alphabet];
    IndexLine parsed;
    IndexHeader header;
    std::string error;
    // The result does not matter here; the call just has to survive the input.
    ParseIndexHeader(line, header, error);
    if (ParseIndexLine(line, parsed, error)) {
      IndexLine again;
      // The fields are compared, not the lines, because a line may change when written again:
      // "a%7c|b" comes back as "a%7C|b" and a literal "%41" as "%2541", with the same path and
      // location.
      ASSERT_TRUE(ParseIndexLine(FormatIndexLine(parsed.path, parsed.location), again, error));
      EXPECT_EQ(again.path, parsed.path);
      EXPECT_EQ(again.location, parsed.location);
    }
  }
}

TEST(BackupIndex, SplitIndexLines) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(SplitIndexLines(""), Lines{});
  // The final line feed ends the last line and does not start an empty one.
  EXPECT_EQ(SplitIndexLines("h\n"), Lines{"h"});
  EXPECT_EQ(SplitIndexLines("h\na|b\n"), (Lines{"h", "a|b"}));
  // CR LF endings are accepted, and a last line without a line ending still counts.
  EXPECT_EQ(SplitIndexLines("h\r\na|b\r\nc|d"), (Lines{"h", "a|b", "c|d"}));
  // An empty line in the middle is kept, so the caller sees it and ParseIndexLine can refuse it.
  EXPECT_EQ(SplitIndexLines("h\n\nc|d\n"), (Lines{"h", "", "c|d"}));
}

// The index as the backup writes it: every line reaches the file, encoded, and the file takes the
// old index's place only at Commit.
TEST(BackupIndexWriter, WrittenIndexReadsBackLineByLine) {
  TempDir dir;
  const std::string index = dir / "Docs_2004_05_17_1405.oix";
  const std::string old = "an older index that is longer than the new one\nwith lines\nand more lines\n";
  WriteFile(index, old);

  const std::string header = FormatIndexHeader(7, 1, DateTimeStamp::FromParts({2004, 5, 17, 14, 5, 0}), 128);
  int err = 0;
  CBackupIndexWriter writer(SystemFileSystem());
  ASSERT_TRUE(writer.Begin(index, header, err)) << err;
  // AppendLine is called without looking for an error; a failed write is reported by Commit.
  for (const std::string& path : HostilePaths()) writer.AppendLine(FormatIndexLine(path, path));
  EXPECT_EQ(ReadFile(index), old) << "replaced before the commit";
  EXPECT_EQ(ReadTree(dir.path()).size(), 2u);  // the old index and the new one beside it
  ASSERT_TRUE(writer.Commit(err)) << err;
  EXPECT_EQ(ReadTree(dir.path()).size(), 1u);  // no temporary file left beside it

  const std::vector<std::string> lines = SplitIndexLines(ReadFile(index));
  // One line more than there are paths, for the header. A raw line break left in any path would
  // raise the count.
  ASSERT_EQ(lines.size(), HostilePaths().size() + 1);
  EXPECT_EQ(lines[0], header);
  IndexHeader readHeader;
  std::string error;
  ASSERT_TRUE(ParseIndexHeader(lines[0], readHeader, error)) << error;
  EXPECT_EQ(readHeader.dwOptions, 128u);
  for (size_t i = 0; i < HostilePaths().size(); ++i) {
    IndexLine parsed;
    ASSERT_TRUE(ParseIndexLine(lines[i + 1], parsed, error)) << error;
    EXPECT_EQ(parsed.path, HostilePaths()[i]);
    EXPECT_EQ(parsed.location, HostilePaths()[i]);
  }
}

// The encoding is ordinary percent-encoding of four bytes, so a reader that knows nothing of this
// program (Python's urllib) decodes the lines to the same paths.
TEST(BackupIndexFile, PythonDecodesTheSamePaths) {
  if (!testsupport::HaveProgram("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  TempDir dir;
  const std::string index = dir / "backup.oix";
  int err = 0;
  CBackupIndexWriter writer(SystemFileSystem());
  ASSERT_TRUE(writer.Begin(index, FormatIndexHeader(1, 2, DateTimeStamp::NoDate(), 0), err));
  std::string expected;
  for (const std::string& path : HostilePaths()) {
    writer.AppendLine(FormatIndexLine(path, "archive.zip"));
    // The byte must be unsigned: with a signed char, 0xff shifted right would give a negative
    // index into the digits. Hex also keeps line breaks inside a path from splitting the expected
    // output.
    for (unsigned char c : path) {
      expected += "0123456789abcdef"[c >> 4];
      expected += "0123456789abcdef"[c & 15];
    }
    expected += "\n";
  }
  ASSERT_TRUE(writer.Commit(err)) << err;
  // The script works on bytes, since some paths are not valid text. It skips the header and the
  // empty piece after the last line feed, and looks for the bar from the second byte on, as
  // ParseIndexLine does.
  const std::string script =
      "import sys, urllib.parse\n"
      "lines = open(sys.argv[1], 'rb').read().split(b'\\n')\n"
      "assert lines[-1] == b''\n"
      "for line in lines[1:-1]:\n"
      "    cut = line.index(b'|', 1)\n"
      "    print(urllib.parse.unquote_to_bytes(line[:cut]).hex())\n";
  WriteFile(dir / "read.py", script);
  std::string output;
  ASSERT_EQ(testsupport::RunCommand("/usr/bin/python3 " + testsupport::ShellQuote(dir / "read.py") + " " +
                                        testsupport::ShellQuote(index),
                                    &output),
            0)
      << output;
  EXPECT_EQ(output, expected);
}

TEST(BackupIndexWriter, FailuresAreReportedWithErrnoAndLeaveTheOldIndex) {
  TempDir dir;
  int err = 0;
  {
    CBackupIndexWriter writer(SystemFileSystem());
    // Begin does not create missing folders. It leaves nothing open, so the Commit that follows
    // has no file to finish and gives EBADF.
    EXPECT_FALSE(writer.Begin(dir / "missing/folder/x.oix", "1|1|1|t|0", err));
    EXPECT_EQ(err, ENOENT);
    err = 0;
    EXPECT_FALSE(writer.Commit(err)) << "nothing was begun";
    EXPECT_EQ(err, EBADF);
  }

  // A folder in the index's place: the index cannot replace it, and no temporary file remains.
  WriteFile(dir / "taken.oix/inside", "x");
  {
    CBackupIndexWriter writer(SystemFileSystem());
    // Begin succeeds because the new file is made beside the target. The folder gets in the way
    // only when Commit renames the file over it, which the system refuses with EISDIR.
    ASSERT_TRUE(writer.Begin(dir / "taken.oix", "1|1|1|t|0", err)) << err;
    writer.AppendLine("a|b");
    err = 0;
    EXPECT_FALSE(writer.Commit(err));
    EXPECT_EQ(err, EISDIR);
    EXPECT_EQ(ReadTree(dir.path()), (testsupport::Tree{{"taken.oix/inside", "x"}}));
  }

  // A write or the rename that fails: the old index stays as it was, and nothing is left beside it.
  const std::string index = dir / "Docs.oix";
  WriteFile(index, "the previous backup's index\n");
  struct Case {
    const char* name;
    int writeError;
    int renameError;
  };
  // Zero leaves that step working, so each case breaks one step: the write or the final rename.
  for (const Case& c : {Case{"disk full", ENOSPC, 0}, Case{"rename refused", 0, EIO}}) {
    SCOPED_TRACE(c.name);
    testsupport::FaultyFileSystem failing;
    failing.writeError = c.writeError;
    failing.renameError = c.renameError;
    CBackupIndexWriter writer(failing);
    // Begin succeeds in both cases, even with the disk full; the caller learns of either failure
    // from Commit, so its result must be checked.
    ASSERT_TRUE(writer.Begin(index, "1|1|1|t|0", err)) << err;
    writer.AppendLine("a|b");
    err = 0;
    EXPECT_FALSE(writer.Commit(err));
    EXPECT_EQ(err, c.writeError ? c.writeError : c.renameError);
    EXPECT_EQ(ReadFile(index), "the previous backup's index\n");
    EXPECT_EQ(ReadTree(dir.path()).size(), 2u);  // the old index and taken.oix/inside
  }
}
