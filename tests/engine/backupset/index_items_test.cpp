/*
 * Checks how an index file becomes a new restore job. ReadIndexItems parses a whole index into an
 * IndexItems value, and ApplyIndexItems moves that value into the job's settings and item list, so
 * it belongs after a successful read. A refused read must leave the caller's IndexItems as it was
 * and tell two causes apart: a system error number in err, or err 0 with a problem text about the
 * content.
 */
#include "engine/backupset/index_items.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "engine/backupset/backup_index.h"
#include "store/new_job.h"
#include "support/test_tree.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::unique_ptr<JobSettingsRecord> NewRestore() {
  return NewJobSettings("Back", JOB_RESTORE, DateTimeStamp::FromParts({2026, 12, 19, 9, 0, 0}));
}

}  // namespace

TEST(IndexItems, HeaderAndLinesBecomeTheNewJobsSettingsAndItems) {
  TempDir dir;
  // As the backup writes it: the header, then "source|location" lines, a path with "|" encoded.
  const std::string index = dir / "Docs.oix";
  WriteFile(index, FormatIndexHeader(7, 2, DateTimeStamp::FromParts({2026, 5, 17, 14, 5, 0}), 0x80 | 0x10) + "\n" +
                       FormatIndexLine("/home/anna/a.txt", "home/anna/a_txt.zip") + "\n" +
                       FormatIndexLine("/home/anna/x|y", "home/anna/x|y.zip") + "\r\n");
  IndexItems read;
  int err = -1;
  std::string problem;
  ASSERT_TRUE(ReadIndexItems(index, read, err, problem)) << problem;
  auto settings = NewRestore();
  FileItemList items;
  ApplyIndexItems(std::move(read), *settings, items);
  EXPECT_EQ(settings->nMode, 2);
  // The header carried 0x90 and the job gets 0x81: 0x80 is taken over, 0x10 is dropped, and
  // overwriting is switched on although the header did not ask for it.
  EXPECT_EQ(settings->dwOptions, JOBOPT_OVERWRITE | JOBOPT_PASSWORD);  // 0x81
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->dwFlags, ITEM_INCLUDE | ITEM_FILE);
  EXPECT_EQ(items[0]->strPath, "/home/anna/a.txt|home/anna/a_txt.zip");
  EXPECT_EQ(items[1]->strPath, "/home/anna/x%7Cy|home/anna/x%7Cy.zip");  // the line as it stands
  IndexLine line;
  std::string error;
  ASSERT_TRUE(ParseIndexLine(items[1]->strPath, line, error));
  EXPECT_EQ(line.path, "/home/anna/x|y");
}

TEST(IndexItems, UnprotectedBackupAndLongLines) {
  TempDir dir;
  // The path has 406 characters, and the item must hold it uncut.
  const std::string longPath = "/data/" + std::string(400, 'n');  // longer than a record's path field
  WriteFile(dir / "a.oix", "1|3|1|05/17/2004 02:05 PM|0\r\n" + longPath + "|" + longPath.substr(1) + "\r\n\r\n");
  IndexItems read;
  int err = 0;
  std::string problem;
  ASSERT_TRUE(ReadIndexItems(dir / "a.oix", read, err, problem)) << problem;
  auto settings = NewRestore();
  FileItemList items;
  ApplyIndexItems(std::move(read), *settings, items);
  EXPECT_EQ(settings->nMode, 1);
  EXPECT_EQ(settings->dwOptions, JOBOPT_OVERWRITE);
  ASSERT_EQ(items.size(), 1u);  // the empty line is no file
  EXPECT_EQ(items[0]->strPath, longPath + "|" + longPath.substr(1));
}

TEST(IndexItems, AFileThatIsNoIndexGivesNothing) {
  TempDir dir;
  struct Case { const char* name; const char* content; const char* problem; };
  const Case cases[] = {
      {"empty.oix", "", "the file is empty"},
      {"text.txt", "Dear Anna,\nthe backup is fine.\n", "line 1: "},
      {"short.oix", "1|3|1\n/a|a\n", "line 1: "},
      {"letters.oix", "1|x|y|when|z\n/a|a\n", "line 1: "},
      // A damaged file line: nothing of the file is taken, not even the lines before it.
      {"damaged.oix", "1|3|1|12/19/2026 09:30 AM|0\n/a|a\nno bar here\n/b|b\n", "line 3: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / c.name, c.content);
    IndexItems read;
    // The 9 and the -1 are markers: after a refused file the mode must still be 9, while err must
    // have become 0 to say that reading itself worked.
    read.nMode = 9;
    int err = -1;
    std::string problem;
    EXPECT_FALSE(ReadIndexItems(dir / c.name, read, err, problem));
    EXPECT_EQ(err, 0);
    // rfind from position 0 tests that the text starts with the expected words; after a line
    // number the rest of the message is left open.
    EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
    EXPECT_EQ(read.nMode, 9);
    EXPECT_TRUE(read.lines.empty());
  }
  IndexItems read;
  int err = 0;
  std::string problem;
  EXPECT_FALSE(ReadIndexItems(dir / "missing.oix", read, err, problem));
  EXPECT_EQ(err, ENOENT);
  EXPECT_FALSE(problem.empty());
}
