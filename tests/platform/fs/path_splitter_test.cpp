/*
 * Checks how CPathSplitter cuts a path into folder, name and extension. One table runs paths
 * through the constructor and compares each part, and a second test splits again on the same
 * object.
 */
#include <gtest/gtest.h>

#include "platform/fs/path_splitter.h"

TEST(PathSplitter, SplitsFolderNameAndExtension) {
  struct Case { const char* path; const char* folder; const char* name; const char* ext; const char* whole; };
  // The folder keeps its closing slash, and the extension is what follows the last dot of the
  // name, without that dot. A leading dot counts too, so ".profile" has an empty name. A final dot
  // stays in the name, since an empty extension could not show that it was there.
  const Case cases[] = {
      {"/work/Docs/Letters/a.txt", "/work/Docs/Letters/", "a", "txt", "a.txt"},
      {"/work/archive.tar.gz", "/work/", "archive.tar", "gz", "archive.tar.gz"},
      {"/work/README", "/work/", "README", "", "README"},
      {"/work/Docs/", "/work/Docs/", "", "", ""},
      {"a.txt", "", "a", "txt", "a.txt"},
      {"/a.txt", "/", "a", "txt", "a.txt"},
      {"/home/u/.profile", "/home/u/", "", "profile", ".profile"},
      {"/home/u/name.", "/home/u/", "name.", "", "name."},  // "name." and "name" are two files
      {"/dir.d/file", "/dir.d/", "file", "", "file"},
      {"/odd\\dir/x.y", "/odd\\dir/", "x", "y", "x.y"},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CPathSplitter split(c.path);
    EXPECT_EQ(split.Drive(), "");
    EXPECT_EQ(split.Folder(), c.folder);
    EXPECT_EQ(split.DriveAndFolder(), c.folder);
    EXPECT_EQ(split.FileName(), c.name);
    EXPECT_EQ(split.Extension(), c.ext);
    EXPECT_EQ(split.FileNameWithExtension(), c.whole);
    // Nothing may be lost in the split: folder plus whole name must give back the path exactly,
    // for the empty path as well.
    EXPECT_EQ(split.DriveAndFolder() + split.FileNameWithExtension(), c.path);
  }
}

TEST(PathSplitter, SplitAgainReplacesEveryPart) {
  CPathSplitter split("/a/b.c");
  split.Split("plain");
  EXPECT_EQ(split.Folder(), "");
  EXPECT_EQ(split.FileName(), "plain");
  EXPECT_EQ(split.Extension(), "");
}
