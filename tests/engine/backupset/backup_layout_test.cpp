/*
 * Checks how a backup layout turns source paths into names in the destination: the time-stamped
 * base name, the index beside it, the per-file archive names, and the mapping of a file through
 * its recorded root. The helpers below record a list of items in order and flatten the resulting
 * roots to text, so that most tests are tables of input and expected string. The order of
 * recording is part of the input, since duplicate names are numbered by it and the search for a
 * file's root starts from the last one. Naming tests use made-up paths, while the tests that need
 * real folders work inside a temporary one.
 */
#include "engine/backupset/backup_layout.h"

#include <cerrno>
#include <gtest/gtest.h>

#include "platform/fs/file_utilities.h"
#include "support/test_tree.h"

namespace {

// Assigns by field name, so the expected stamps do not depend on the order in which LocalDateTime
// declares its members.
LocalDateTime At(int year, int month, int day, int hour, int minute, int second) {
  LocalDateTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return t;
}

struct ItemSpec {
  const char* path;
  bool folder;
};

// Records in list order, and that order must be kept: the first of two equal names stays plain,
// the later one gets a number, and lookups prefer the root recorded last.
CBackupLayout LayoutOf(std::initializer_list<ItemSpec> items) {
  CBackupLayout layout(SystemFileSystem());
  for (const ItemSpec& item : items) layout.RecordRoot(item.path, item.folder);
  return layout;
}

// Writes each root as [folder|parent|name], so one string comparison covers the number of roots,
// their order and the three fields. Empty fields stay visible: the top of the file system reads
// "[||:]".
std::string RootsText(const CBackupLayout& layout) {
  std::string text;
  for (const SourceRoot& root : layout.Roots()) {
    text += "[" + root.folder + "|" + root.parent + "|" + root.name + "]";
  }
  return text;
}

TEST(BackupLayout, BaseNameForEachTimeStampPosition) {
  struct Case {
    int position;
    LocalDateTime time;
    const char* base;
  };
  // Position 1 uses the 12-hour clock, so hour 14 gives "02 ... PM", hour 0 gives "12 ... AM" and
  // hour 12 gives "12 ... PM". Positions 2 to 5 use the 24-hour clock and get coarser, from
  // "_1405" down to year and month.
  const Case cases[] = {
      {0, At(2004, 5, 17, 14, 5, 0), "/backups/Docs"},
      {1, At(2004, 5, 17, 14, 5, 0), "/backups/Docs_2004_05_17_02_05_00 PM"},
      {1, At(2004, 5, 17, 0, 5, 9), "/backups/Docs_2004_05_17_12_05_09 AM"},
      {1, At(2004, 5, 17, 12, 0, 0), "/backups/Docs_2004_05_17_12_00_00 PM"},
      {1, At(2004, 5, 17, 23, 59, 59), "/backups/Docs_2004_05_17_11_59_59 PM"},
      {2, At(2004, 5, 17, 14, 5, 0), "/backups/Docs_2004_05_17_1405"},
      {3, At(2004, 5, 17, 14, 5, 0), "/backups/Docs_2004_05_17_14"},
      {4, At(2004, 5, 17, 14, 5, 0), "/backups/Docs_2004_05_17"},
      {5, At(2004, 5, 17, 14, 5, 0), "/backups/Docs_2004_05"},
      {6, At(2004, 5, 17, 14, 5, 0), "/backups/Docs"},   // out of range: no stamp
      {-1, At(2004, 5, 17, 14, 5, 0), "/backups/Docs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(BackupBaseName("/backups", "Docs", c.position, c.time), c.base);
  }
  // A destination that already ends with "/" gets no second one; the same name every run with
  // no time stamp (so erasing the destination empties the previous backup).
  EXPECT_EQ(BackupBaseName("/backups/", "Daily", 0, At(2004, 5, 17, 14, 5, 0)), "/backups/Daily");
  EXPECT_EQ(BackupBaseName("/backups/", "Daily", 0, At(2010, 1, 1, 1, 1, 1)), "/backups/Daily");
  // The archive is the base name with ".zip" added. Nothing in the stamp is taken for an extension
  // and replaced.
  EXPECT_EQ(SingleArchivePath("/backups/Docs_2004_05_17_1405"), "/backups/Docs_2004_05_17_1405.zip");
}

TEST(BackupLayout, TimePatternsHaveNoLeadingBlanks) {
  for (int position = 0; position <= 5; ++position) {
    std::string_view pattern = TimeStampPattern(position);
    // Position 0 is the one position in this range without a stamp. The comparison fails both when
    // it gains a pattern and when another position loses its own.
    EXPECT_EQ(pattern.empty(), position == 0) << position;
    // front() on an empty view is undefined, so position 0 must not reach the next check.
    if (!pattern.empty()) {
      EXPECT_NE(pattern.front(), ' ') << position;
    }
  }
  // "%%" gives a single percent sign, and the unknown "%q" is passed through unchanged instead of
  // being dropped.
  EXPECT_EQ(FormatTimeStamp("%Y-%% %q", At(2004, 5, 17, 0, 0, 0)), "2004-% %q");
}

TEST(BackupLayout, IndexPath) {
  struct Case {
    const char* base;
    int mode;
    const char* jobName;
    const char* index;
  };
  // A base that ends with "/" has an empty file name, and there the job name can step in. It is
  // cleaned before it is cut: without the colon, quotes, slash and star the long name is "My
  // Weekly backupofeverything", and its first 20 characters are "My Weekly backupofev". Cutting
  // first would leave just "My Weekly backup".
  const Case cases[] = {
      {"/backups/Docs_2004_05_17_1405", BACKUP_MODE_SINGLE_ZIP, "Job", "/backups/Docs_2004_05_17_1405.oix"},
      {"/backups/Docs_2004_05_17_1405", BACKUP_MODE_ZIP_PER_FILE, "Job", "/backups/Docs_2004_05_17_1405.oix"},
      // Empty file name, no time stamp: the job's name, cleaned and cut to 20, names the index...
      {"/backups/", BACKUP_MODE_ZIP_PER_FILE, "My: \"Weekly\" backup/of*everything", "/backups/My Weekly backupofev.oix"},
      {"/backups/", BACKUP_MODE_COPY, "Daily", "/backups/Daily.oix"},
      // ...except in Single File Compress, where the archive must stay the index with "zip".
      {"/backups/", BACKUP_MODE_SINGLE_ZIP, "Daily", "/backups/.oix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(BackupIndexPath(c.base, c.mode, c.jobName), c.index);
  }
}

TEST(BackupLayout, ArchiveNameForEachFile) {
  struct Case {
    const char* file;
    const char* archive;
  };
  // The last dot becomes "_" and ".zip" follows, so the extension stays readable and a.txt and
  // a.doc get different archives. A name with no dot, or with nothing after its last dot, has no
  // extension to join and gets a "_" at its end: "README" gives "README_.zip", "a." gives
  // "a._.zip".
  const Case cases[] = {
      {"a.txt", "a_txt.zip"},   {"archive.tar.gz", "archive.tar_gz.zip"}, {"README", "README_.zip"},
      {".profile", "_profile.zip"}, {"a.", "a._.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(PerFileArchiveName(c.file), c.archive);
  }
}

TEST(BackupLayout, RecordedRoots) {
  struct Case {
    const char* label;
    CBackupLayout layout;
    const char* roots;
  };
  // A new root whose name is already in use gets " (n)", where n comes from one counter for the
  // whole layout. Three folders called Docs become "Docs", "Docs (1)" and "Docs (2)"; after "Mail
  // (1)" the next clash on Docs gives "Docs (2)". A numbered name is itself checked for clashes,
  // which is why a real "Docs (1)" pushes the counter on. A folder that is already recorded adds
  // nothing.
  const Case cases[] = {
      {"folder item", LayoutOf({{"/work/Docs/", true}}), "[/work/Docs|/work|Docs]"},
      {"folder item without final slash", LayoutOf({{"/work/Docs", true}}), "[/work/Docs|/work|Docs]"},
      {"file item: its folder", LayoutOf({{"/work/Docs/a.txt", false}}), "[/work/Docs|/work|Docs]"},
      {"wildcard item: its folder", LayoutOf({{"/work/Docs/*.doc", false}}), "[/work/Docs|/work|Docs]"},
      {"top of the file system", LayoutOf({{"/", true}}), "[||:]"},
      {"file at the top", LayoutOf({{"/vmlinuz", false}}), "[||:]"},
      {"folder at the top", LayoutOf({{"/etc/", true}}), "[/etc||etc]"},
      {"nested folders give two roots",
       LayoutOf({{"/work/Docs/", true}, {"/work/Docs/Letters/", true}}),
       "[/work/Docs|/work|Docs][/work/Docs/Letters|/work/Docs|Letters]"},
      {"one folder twice gives one root",
       LayoutOf({{"/work/Docs/", true}, {"/work/Docs/*.txt", false}, {"/work/Docs", true}}),
       "[/work/Docs|/work|Docs]"},
      {"names compare exactly here", LayoutOf({{"/work/Docs/", true}, {"/work/docs/", true}}),
       "[/work/Docs|/work|Docs][/work/docs|/work|docs]"},
      {"same name, other parents",
       LayoutOf({{"/a/Docs/", true}, {"/b/Docs/", true}, {"/c/Docs/", true}}),
       "[/a/Docs|/a|Docs][/b/Docs|/b|Docs (1)][/c/Docs|/c|Docs (2)]"},
      {"the counter runs across names",
       LayoutOf({{"/a/Docs/", true}, {"/a/Mail/", true}, {"/b/Mail/", true}, {"/b/Docs/", true}}),
       "[/a/Docs|/a|Docs][/a/Mail|/a|Mail][/b/Mail|/b|Mail (1)][/b/Docs|/b|Docs (2)]"},
      // A folder really called "Docs (1)" must not share its place with a renamed "Docs".
      {"numbered name already taken",
       LayoutOf({{"/x/Docs (1)/", true}, {"/a/Docs/", true}, {"/b/Docs/", true}}),
       "[/x/Docs (1)|/x|Docs (1)][/a/Docs|/a|Docs][/b/Docs|/b|Docs (2)]"},
      {"renamed folder and a folder of that name",
       LayoutOf({{"/a/Docs/", true}, {"/b/Docs/", true}, {"/b/Docs (1)/", true}}),
       "[/a/Docs|/a|Docs][/b/Docs|/b|Docs (1)][/b/Docs (1)|/b|Docs (1) (2)]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(RootsText(c.layout), c.roots);
  }
}

TEST(BackupLayout, FindRootTakesTheLastRecordedThatHoldsTheFolder) {
  CBackupLayout layout = LayoutOf({{"/work/Docs/", true}, {"/work/Docs/Letters/", true}});
  struct Case {
    const char* folder;
    const char* root;  // nullptr: none
  };
  // A match must end at a folder boundary. "/work/Docs/LettersOld/" starts with the text
  // "/work/Docs/Letters" but belongs to Docs, and "/work/DocsOld/" belongs to no root. A parent
  // such as "/work/" is not held by the roots below it.
  const Case cases[] = {
      {"/work/Docs/Letters/", "Letters"},      {"/work/Docs/Letters/2004/", "Letters"},
      {"/work/Docs/LettersOld/", "Docs"},      {"/work/Docs/", "Docs"},
      {"/work/DocsOld/", nullptr},             {"/work/", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const SourceRoot* root = layout.FindRoot(c.folder);
    if (!c.root) {
      EXPECT_EQ(root, nullptr);
    } else {
      // Must be an ASSERT, because the next line dereferences the pointer.
      ASSERT_NE(root, nullptr);
      EXPECT_EQ(root->name, c.root);
    }
  }
}

TEST(BackupLayout, NamesPerModeWithoutCreatingFolders) {
  // Relative names only: nothing is created.
  CBackupLayout layout = LayoutOf({{"/", true}, {"/work/Docs/", true}, {"/work/Docs/Letters/", true},
                                   {"/old/Docs/", true}});
  struct Case {
    const char* file;
    const char* entry;     // Single ZIP entry name
    const char* location;  // ZIP per file: archive relative to the backup folder
  };
  // A file under a named root starts with that root's name, so a file in Letters goes to
  // "Letters/...", not "Docs/Letters/...". Files that just "/" holds keep their path without the
  // leading slash and without a root name. The second Docs keeps its number in every name made
  // from it.
  const Case cases[] = {
      {"/work/Docs/a.txt", "Docs/a.txt", "Docs/a_txt.zip"},
      {"/work/Docs/Letters/2004/a.txt", "Letters/2004/a.txt", "Letters/2004/a_txt.zip"},
      {"/work/Docs/LettersOld/a.txt", "Docs/LettersOld/a.txt", "Docs/LettersOld/a_txt.zip"},
      {"/old/Docs/README", "Docs (1)/README", "Docs (1)/README_.zip"},
      {"/etc/hosts", "etc/hosts", "etc/hosts_.zip"},
      {"/vmlinuz", "vmlinuz", "vmlinuz_.zip"},
      {"/srv/x/archive.tar.gz", "srv/x/archive.tar.gz", "srv/x/archive.tar_gz.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    FileDestination single;
    int err = 0;
    // The base "/nowhere" does not show up in any result: in this mode a file's target is its
    // entry inside the archive, so the four fields carry the same relative name.
    ASSERT_TRUE(layout.DestinationFor(BACKUP_MODE_SINGLE_ZIP, "/nowhere", c.file, single, err));
    EXPECT_EQ(single.strTarget, c.entry);
    EXPECT_EQ(single.strEntryName, c.entry);
    EXPECT_EQ(single.strLocation, c.entry);
    EXPECT_EQ(single.strRelative, c.entry);
    // MapFile takes the final name separately from the source path, so the archive name can
    // replace the file's own while the folders still come from the source.
    std::string name = std::string(c.file).substr(std::string(c.file).rfind('/') + 1);
    std::string location;
    // With an empty base the result is a relative path with no leading slash, such as
    // "etc/hosts_.zip".
    ASSERT_TRUE(layout.MapFile(c.file, "", PerFileArchiveName(name), false, location, err));
    EXPECT_EQ(location, c.location);
  }
}

TEST(BackupLayout, CopyAndZipPerFileCreateTheirFolders) {
  testsupport::TempDir dir;
  std::string base = dir / "Docs_2004_05_17_1405";
  CBackupLayout layout = LayoutOf({{"/", true}, {"/work/Docs/", true}, {"/work/Docs/Letters/", true}});
  struct Case {
    const char* file;
    const char* copy;     // relative to base
    const char* archive;  // relative to base
    const char* entry;
  };
  // In ZIP per file mode the entry is the bare file name, since the folders are already expressed
  // by where the archive lies. The "x/y" row needs several missing folders at once.
  const Case cases[] = {
      {"/work/Docs/a.txt", "Docs/a.txt", "Docs/a_txt.zip", "a.txt"},
      {"/work/Docs/x/y/a.txt", "Docs/x/y/a.txt", "Docs/x/y/a_txt.zip", "a.txt"},
      {"/work/Docs/Letters/b.doc", "Letters/b.doc", "Letters/b_doc.zip", "b.doc"},
      {"/etc/ssh/sshd_config", "etc/ssh/sshd_config", "etc/ssh/sshd_config_.zip", "sshd_config"},
      {"/vmlinuz", "vmlinuz", "vmlinuz_.zip", "vmlinuz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    FileDestination copy, perFile;
    int err = 0;
    ASSERT_TRUE(layout.DestinationFor(BACKUP_MODE_COPY, base, c.file, copy, err)) << err;
    EXPECT_EQ(copy.strTarget, base + "/" + c.copy);
    EXPECT_EQ(copy.strRelative, c.copy);
    // Maps into the same folder as the copy above, so this call also covers a folder that already
    // exists.
    ASSERT_TRUE(layout.DestinationFor(BACKUP_MODE_ZIP_PER_FILE, base, c.file, perFile, err)) << err;
    EXPECT_EQ(perFile.strTarget, base + "/" + c.archive);
    EXPECT_EQ(perFile.strLocation, c.archive);
    EXPECT_EQ(perFile.strEntryName, c.entry);
    std::string folder = copy.strTarget.substr(0, copy.strTarget.rfind('/'));
    EXPECT_TRUE(IsFolder(folder)) << folder;
  }
  // A base that ends with "/" (empty file name, no time stamp) gives no doubled "/".
  std::string out;
  int err = 0;
  ASSERT_TRUE(layout.MapFile("/work/Docs/a.txt", dir.path() + "/", "a.txt", false, out, err));
  EXPECT_EQ(out, dir.path() + "/Docs/a.txt");
  ASSERT_TRUE(layout.MapFile("/etc/hosts", dir.path() + "/", "hosts", false, out, err));
  EXPECT_EQ(out, dir.path() + "/etc/hosts");

  // The root recorded last is searched first: "/" recorded after a folder takes its files too.
  CBackupLayout topLast = LayoutOf({{"/work/Docs/", true}, {"/", true}});
  ASSERT_TRUE(topLast.MapFile("/work/Docs/a.txt", "", "a.txt", false, out, err));
  // Had the Docs root won, the result would be "Docs/a.txt". The "work/" in front shows that "/"
  // took the file.
  EXPECT_EQ(out, "work/Docs/a.txt");
}

TEST(BackupLayout, FileOutsideEveryRootHasNoDestination) {
  testsupport::TempDir dir;
  CBackupLayout layout = LayoutOf({{"/work/Docs/", true}});
  FileDestination out;
  int err = 0;
  // DocsOld shares its leading text with the root Docs but lies outside it.
  EXPECT_FALSE(layout.DestinationFor(BACKUP_MODE_COPY, dir / "b", "/work/DocsOld/a.txt", out, err));
  EXPECT_EQ(err, ENOENT);
  // The root has to be found before any folder is made; otherwise a file without a destination
  // would leave an empty backup folder behind.
  EXPECT_FALSE(testsupport::Exists(dir / "b"));
}

TEST(BackupLayout, FolderThatCannotBeCreatedIsAnError) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "file", "x");  // a file where the backup folder should be
  CBackupLayout layout = LayoutOf({{"/work/Docs/", true}});
  FileDestination out;
  int err = 0;
  EXPECT_FALSE(layout.DestinationFor(BACKUP_MODE_COPY, dir / "file", "/work/Docs/a.txt", out, err));
  // err starts at 0, so a non-zero value must come from the failed call. The exact code is left
  // open.
  EXPECT_NE(err, 0);
}

}  // namespace
