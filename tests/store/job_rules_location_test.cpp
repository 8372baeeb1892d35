/*
 * Checks the rules for a job's locations: the backup destination, the index file and the two
 * folders of a synchronize job. Each check returns a problem whose rule text is empty when the
 * value passes, and otherwise names the field at fault. Paths are compared after trimming blanks
 * and one trailing "/", while length is counted on the text as typed. Most checks work on text
 * alone; only the folder check looks at the disk, which is why it has a temporary tree.
 */
#include "store/job_rules_location.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_tree.h"

namespace {

// Items are built directly from flags and path, without the clean-up that typed text gets, so each
// path must be written in its stored form, folders with a final "/".
FileItemList Items(std::initializer_list<std::pair<uint32_t, const char*>> items) {
  FileItemList list;
  for (const auto& [flags, path] : items) {
    auto item = std::make_unique<FileItem>();
    item->dwFlags = flags;
    item->strPath = path;
    list.push_back(std::move(item));
  }
  return list;
}

constexpr uint32_t kIncludedFolder = ITEM_INCLUDE | ITEM_FOLDER | ITEM_SUBFOLDERS;
constexpr uint32_t kExcludedFolder = ITEM_FOLDER;

}  // namespace

TEST(BackupDestination, RefusedOnlyWhenItIsAnIncludedItem) {
  const FileItemList items = Items({{kIncludedFolder, "/home/anna/Documents/"},
                                    {kExcludedFolder, "/home/anna/Backup/"},
                                    {ITEM_INCLUDE | ITEM_FILE, "/home/anna/notes.txt"}});
  const char* kInList = "The destination folder cannot be included in the folder list.";
  struct Case { const char* destination; const char* message; };
  // One "/" is taken off before comparing, so "Documents" matches the item "Documents/", but
  // "Documents//" keeps one slash too many and passes. The match is on whole paths, not prefixes,
  // which is why a sub-folder is accepted.
  const Case cases[] = {
      {"/home/anna/Documents", kInList},
      {"/home/anna/Documents/", kInList},
      {"  /home/anna/Documents/  ", kInList},       // compared trimmed
      {"/home/anna/notes.txt", kInList},            // any include item, a file too
      {"/home/anna/Documents//", ""},               // only one trailing "/" goes
      {"/home/anna/documents", ""},                 // as the file system compares: exact
      {"/home/anna/Documents/Sub", ""},             // inside an included folder is accepted
      {"/home/anna/Backup/", ""},                   // an exclude item does not count
      {"", "Please enter the Folder Location"},
      {" \t ", "Please enter the Folder Location"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    const JobRuleProblem problem = CheckBackupDestination(c.destination, items);
    EXPECT_EQ(problem.rule, c.message);
    // An empty message stands for an accepted destination, and then no field may be named.
    EXPECT_EQ(problem.field, *c.message ? JobField::Destination : JobField::None);
  }
}

// Taking the trailing "/" off the root leaves no text at all, so this edge case needs its own
// test: the root must still be refused when it is an included item.
TEST(BackupDestination, TheRootIsTheSameAsARootItem) {
  EXPECT_TRUE(CheckBackupDestination("/", Items({{kIncludedFolder, "/"}})).Refused());
}

TEST(LocationLimits, TheFieldKeeps259BytesOfUtf8) {
  // 259 bytes is the longest text that passes, and one more is refused with both numbers in the
  // message.
  const std::string fits(259, 'a');
  const std::string tooLong(260, 'a');
  std::string wide;  // 130 two-byte characters: 260 bytes, although only 130 characters
  for (int i = 0; i < 130; ++i) wide += "\xC3\xA9";
  const FileItemList none;
  EXPECT_FALSE(CheckBackupDestination(fits, none).Refused());
  EXPECT_EQ(CheckBackupDestination(tooLong, none).rule,
            "The Folder Location is too long: at most 259 bytes (UTF-8), not 260");
  EXPECT_EQ(CheckBackupDestination(wide, none).rule, "The Folder Location is too long: at most 259 bytes (UTF-8), not 260");
  EXPECT_EQ(CheckIndexFileLocation(wide).rule, "The Index File Location is too long: at most 259 bytes (UTF-8), not 260");
  EXPECT_EQ(CheckSyncFolders(wide, "/b").rule, "The First Folder Location is too long: at most 259 bytes (UTF-8), not 260");
  // The first folder is fine here, so the problem has to name the second one.
  const JobRuleProblem second = CheckSyncFolders("/a", wide);
  EXPECT_EQ(second.rule, "The Second Folder Location is too long: at most 259 bytes (UTF-8), not 260");
  EXPECT_EQ(second.field, JobField::SecondFolder);
  // Blanks are stored as typed, so they count.
  EXPECT_TRUE(CheckIndexFileLocation(fits + " ").Refused());
}

TEST(IndexFileLocation, MustBeGiven) {
  EXPECT_EQ(CheckIndexFileLocation("   ").rule, "Please enter the Index File Location");
  EXPECT_FALSE(CheckIndexFileLocation("/backups/Docs.oix").Refused());
}

TEST(SyncFolders, CheckedInOrder) {
  struct Case { const char* first; const char* second; const char* message; JobField field; };
  // A blank first folder is reported before a blank second one, and equality is looked at only
  // when both are filled in. Equal folders are reported at the first field. " /data/ " and "/data"
  // are equal once blanks and the final "/" are gone, while a folder inside the other is accepted.
  const Case cases[] = {
      {"", "", "Please enter the First Folder Location", JobField::FirstFolder},
      {"  ", "/b", "Please enter the First Folder Location", JobField::FirstFolder},
      {"/a", " ", "Please enter the Second Folder Location", JobField::SecondFolder},
      {"/data", "/data/", "The First and Second Folder Location cannot be the same.", JobField::FirstFolder},
      {" /data/ ", "/data", "The First and Second Folder Location cannot be the same.", JobField::FirstFolder},
      {"/data", "/Data", "", JobField::None},
      {"/data\\", "/data", "", JobField::None},  // a "\" is part of a name, not a separator
      {"/data", "/data/sub", "", JobField::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " | " + c.second);
    const JobRuleProblem problem = CheckSyncFolders(c.first, c.second);
    EXPECT_EQ(problem.rule, c.message);
    EXPECT_EQ(problem.field, c.field);
  }
}

TEST(LocationIsFolder, AFileIsRefusedAMissingFolderIsNot) {
  testsupport::TempDir dir;
  // The tree holds one plain file and one folder; "not-yet" is left out on purpose.
  testsupport::MakeTree(dir.path(), {{"afile", "x"}, {"folder/.keep", ""}});
  struct Case { std::string path; JobField field; std::string message; };
  // The field passed in selects the caption in the message. The blanks around the second path must
  // be trimmed before the disk is asked, or the file would not be found. A missing or empty
  // location passes, since only an existing file is refused here.
  const Case cases[] = {
      {dir / "afile", JobField::Destination, "The Folder Location names a file, not a folder."},
      {" " + dir / "afile" + " ", JobField::SecondFolder, "The Second Folder Location names a file, not a folder."},
      {dir / "folder", JobField::FirstFolder, ""},
      {dir / "folder/", JobField::Destination, ""},
      {dir / "not-yet", JobField::Destination, ""},
      {"", JobField::Destination, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const JobRuleProblem problem = CheckLocationIsFolder(c.field, c.path);
    EXPECT_EQ(problem.rule, c.message);
    // The field is compared only for a refusal.
    if (problem.Refused()) EXPECT_EQ(problem.field, c.field);
  }
}
