// Telling which paths of a run name one file on a destination that ignores case: the folding of
// names, the check on the disk, and that a file system which keeps case is left alone.
#include "platform/fs/case_collisions.h"

#include <gtest/gtest.h>

#include "support/exfat_mount.h"
#include "support/test_tree.h"

using testsupport::TempDir;
using testsupport::WriteFile;

TEST(CaseCollisions, FoldCase) {
  struct Case { const char* text; const char* folded; };
  const Case cases[] = {
      {"Readme.TXT", "readme.txt"},
      {"/Notes/A b_1", "/notes/a b_1"},
      {"ŽLUŤOUČKÝ Kůň", "žluťoučký kůň"},
      {"ΣΟΦΊΑ", "σοφία"},
      {"bad \xff\xfe bytes", "bad \xff\xfe bytes"},  // not UTF-8: kept as they are
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FoldCase(c.text), c.folded);
  }
}

// Where case is kept (the test folder's file system), both spellings are files of their own.
TEST(CaseCollisions, AFileSystemThatKeepsCaseHasNoCollisions) {
  TempDir dir;
  WriteFile(dir / "Notes/a.txt", "upper");
  WriteFile(dir / "notes/a.txt", "lower");
  ASSERT_FALSE(FileSystemMayIgnoreCase(dir.path())) << "the test folder is on a file system that keeps case";
  EXPECT_FALSE(NameTheSameEntry(dir / "Notes/a.txt", dir / "notes/a.txt"));
  EXPECT_FALSE(NameTheSameEntry(dir / "Notes/a.txt", dir / "NOTES/a.txt"));  // not there at all
  CCaseCollisions cases(dir.path());
  cases.Record(dir / "Notes/a.txt");
  std::string earlier;
  EXPECT_FALSE(cases.SameFileAsEarlier(dir / "notes/a.txt", earlier));
}

TEST(CaseCollisions, OnExfatTheSecondSpellingIsTheFirstFile) {
  testsupport::ExfatMount exfat;
  if (!exfat.Mounted()) GTEST_SKIP() << exfat.WhyNot();
  const std::string root = exfat.path();
  WriteFile(root + "/Notes/Readme.txt", "first");
  WriteFile(root + "/other.txt", "other");
  EXPECT_TRUE(FileSystemMayIgnoreCase(root));
  CCaseCollisions cases(root);
  cases.Record(root + "/Notes/Readme.txt");
  cases.Record(root + "/other.txt");
  struct Case { const char* path; bool same; };
  const Case rows[] = {
      {"/Notes/Readme.txt", false},  // the very path recorded
      {"/notes/Readme.txt", true},   // differs in a folder
      {"/Notes/README.TXT", true},   // differs in the name
      {"/NOTES/readme.txt", true},
      {"/Notes/Readme2.txt", false},  // folds to something else
      {"/OTHER.txt", true},
  };
  for (const Case& row : rows) {
    SCOPED_TRACE(row.path);
    std::string earlier;
    EXPECT_EQ(cases.SameFileAsEarlier(root + row.path, earlier), row.same);
    if (row.same) EXPECT_EQ(FoldCase(earlier), FoldCase(root + row.path));
  }
}
