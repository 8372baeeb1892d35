/*
 * Checks the helpers that work on path text: trailing slashes, folder and name, valid file names
 * and wildcards. These are table tests that pass literal strings and compare the result, so no
 * file has to exist. A last test checks the shell completion flags. In the tables only "/"
 * separates folders, and a backslash is an ordinary character except where MakeValidName removes
 * it.
 */
#include <gtest/gtest.h>

#include "platform/fs/file_system.h"
#include "platform/fs/file_utilities.h"
#include "platform/process/program_launcher.h"

TEST(PathText, RemoveTrailingSlashTakesOneCharacter) {
  struct Case { const char* path; const char* expected; };
  // The root "/" becomes the empty string, and "/a//" keeps one of its two slashes, so a caller
  // cannot rely on the result being free of a trailing slash.
  const Case cases[] = {
      {"", ""}, {"/", ""}, {"/a/", "/a"}, {"/a//", "/a/"}, {"/a", "/a"}, {"a\\", "a\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(RemoveTrailingSlash(c.path), c.expected);
  }
}

TEST(PathText, AddTrailingSlashAppendsSlashOnlyWhenMissing) {
  struct Case { const char* path; bool forward; const char* expected; };
  // An empty path stays empty: adding a slash would turn "no folder" into the root.
  const Case cases[] = {
      {"", true, ""},
      {"", false, ""},
      {"/Backup/", true, "/Backup/"},
      {"a/b", true, "a/b/"},
      {"a/b", false, "a/b/"},         // the separator is "/" whatever the flag says
      {"/odd\\", true, "/odd\\/"},   // a backslash is part of the name here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(AddTrailingSlash(c.path, c.forward), c.expected);
  }
}

TEST(PathText, FolderOfAndNameOfSplitAtTheLastSlash) {
  struct Case { const char* path; const char* folder; const char* name; };
  const Case cases[] = {
      {"/home/ann/a.txt", "/home/ann", "a.txt"},
      {"/a.txt", "/", "a.txt"},
      {"a.txt", ".", "a.txt"},          // a bare name lies in the current folder
      {"docs/a.txt", "docs", "a.txt"},
      {"/", "/", ""},
      {"", ".", ""},
      {"/home/ann/", "/home", "ann"},   // one trailing "/" is ignored
      {"/odd\\name", "/", "odd\\name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FolderOf(c.path), c.folder);
    EXPECT_EQ(NameOf(c.path), c.name);
  }
}

TEST(PathText, MakeValidNameRemovesTrimsAndCuts) {
  struct Case { const char* text; size_t max; const char* expected; };
  // The order is remove, trim the end, cut. "Weekly <>" first loses its brackets and then the
  // blank that this leaves at the end. Leading blanks stay. The maximum counts bytes, not
  // characters: the five bytes of "\xc3\xa9t\xc3\xa9" do not fit into 4, and as the last two
  // belong together, three are left.
  const Case cases[] = {
      {"My: \"Job\" <1>?", 60, "My Job 1"},
      {"  lead stays  ", 60, "  lead stays"},
      {"a\\b/c:d?e*f\"g<h>i|j", 60, "abcdefghij"},
      {"Weekly <>", 60, "Weekly"},
      {"abcdefghijklmnopqrstuvwxyz", 20, "abcdefghijklmnopqrst"},
      {"abc  def", 4, "abc "},           // cut after trimming, as the order of the rules says
      {"", 20, ""},
      {"\xc3\xa9t\xc3\xa9", 4, "\xc3\xa9t"},  // "été" is cut before the split "é", not inside it
      {"\xc3\xa9t\xc3\xa9", 5, "\xc3\xa9t\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MakeValidName(c.text, c.max), c.expected);
  }
}

TEST(PathText, WildcardsAreStarAndQuestionMarkOnly) {
  struct Case { const char* pattern; const char* name; bool matches; };
  // A "*.*" after other text needs no dot either, as "00000007_x" shows. The underscore before it
  // is compared literally, which is what keeps the current log "00000007.log" out of a search for
  // its rotated copies.
  const Case cases[] = {
      {"*", "anything", true},
      {"*", ".hidden", true},
      {"*.*", "README", true},         // "*.*" means every name
      {"*.*", "a.txt", true},
      {"*.txt", "a.txt", true},
      {"*.txt", "a.txt.bak", false},
      {"*.txt", "A.TXT", false},       // exact comparison
      {"00000007_*.*", "00000007_2004_05_17_0230.log", true},
      {"00000007_*.*", "00000007.log", false},
      {"00000007_*.*", "00000007_x", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"photo [1].jpg", "photo [1].jpg", true},   // brackets are plain characters
      {"photo [1].jpg", "photo 1.jpg", false},
      {"back\\slash", "back\\slash", true},
      {"name", "name", true},
      {"name", "name2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.matches);
  }
}

TEST(PathText, ShellCompletionIsAlwaysAvailable) {
  EXPECT_EQ(GetShellVersionFlags(), SHELL_COMPLETES_FILES | SHELL_COMPLETES_FOLDERS);
}
