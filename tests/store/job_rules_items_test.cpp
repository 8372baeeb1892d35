/*
 * Checks how typed, picked and dropped paths become items of a job's list, and how those items are
 * shown and found again. Typed text is trimmed and may need a look at the disk to tell a folder
 * from a file, a picked path arrives with its choices made, and a dropped path must exist. The
 * fixture builds a small tree with a folder, a file and two links for these cases. Folder items
 * end in "/", which the later path comparisons rely on.
 */
#include "store/job_rules_items.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/test_tree.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::string Repeat(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Each test gets its own fixture object and so a fresh tree. One link leads to a real folder, the
// other to a name that is never created.
class ItemRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir / "Docs/letter.doc", "x");
    WriteFile(dir / "a.txt", "x");
    // A failed symlink ends the set-up as a fatal failure, so the test body does not run against
    // an incomplete tree.
    ASSERT_EQ(symlink((dir / "Docs").c_str(), (dir / "DocsLink").c_str()), 0);
    ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / "Dangling").c_str()), 0);
  }
  TempDir dir;
};

TEST_F(ItemRulesTest, TemplateTextBecomesAFolderOrAFileItem) {
  struct Case { std::string text; bool include; ItemVerdict verdict; std::string path; uint32_t flags; };
  const std::string root = dir.path();
  // A trailing "/" makes a folder item even if nothing exists there. Without it the disk decides:
  // "/Docs" and the link to it gain a "/", while "/Missing" and the pattern "*.doc" stay files.
  // "~" is not expanded, so "~/Docs" counts as not absolute.
  const Case cases[] = {
      {root + "/Docs/", true, ItemVerdict::kItem, root + "/Docs/", ITEM_INCLUDE | ITEM_FOLDER},
      {root + "/Docs", true, ItemVerdict::kItem, root + "/Docs/", ITEM_INCLUDE | ITEM_FOLDER},  // it exists
      {root + "/DocsLink", false, ItemVerdict::kItem, root + "/DocsLink/", ITEM_FOLDER},
      {root + "/Missing", true, ItemVerdict::kItem, root + "/Missing", ITEM_INCLUDE | ITEM_FILE},
      {root + "/Missing/", true, ItemVerdict::kItem, root + "/Missing/", ITEM_INCLUDE | ITEM_FOLDER},
      {root + "/Docs/*.doc", true, ItemVerdict::kItem, root + "/Docs/*.doc", ITEM_INCLUDE | ITEM_FILE},
      {root + "/a.txt", false, ItemVerdict::kItem, root + "/a.txt", ITEM_FILE},
      {" \t" + root + "/a.txt  ", true, ItemVerdict::kItem, root + "/a.txt", ITEM_INCLUDE | ITEM_FILE},
      {"/", true, ItemVerdict::kItem, "/", ITEM_INCLUDE | ITEM_FOLDER},
      {"", true, ItemVerdict::kEmpty, "", 0},
      {"   ", true, ItemVerdict::kEmpty, "", 0},
      {"Docs/", true, ItemVerdict::kNotAbsolute, "Docs/", ITEM_INCLUDE | ITEM_FOLDER},
      {"~/Docs", true, ItemVerdict::kNotAbsolute, "~/Docs", ITEM_INCLUDE | ITEM_FILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ItemChoice choice = ItemFromTemplate(c.text, c.include);
    EXPECT_EQ(choice.verdict, c.verdict);
    // A refused relative path still carries its item, so its path and flags are compared too; only
    // empty text has none to compare.
    if (c.verdict == ItemVerdict::kEmpty) continue;
    EXPECT_EQ(choice.item.strPath, c.path);
    EXPECT_EQ(choice.item.dwFlags, c.flags);  // never with sub-folders
  }
}

// An item's path has no length limit of its own (the store chains a long path over several
// records): a long typed, picked or existing path becomes an item whole.
TEST_F(ItemRulesTest, LongPathsAreTakenWhole) {
  const std::string e = "\xc3\xa9";  // two bytes
  // The name is sized so that folder, "/" and name make 263 bytes: with a 20-byte temporary path
  // it has 242 letters, and 20 + 1 + 242 = 263. The added "/" then makes 264.
  std::string folderName(263 - dir.path().size() - 1, 'f');
  ASSERT_EQ(mkdir((dir / folderName).c_str(), 0700), 0);
  // The typed texts have 264, 264 and 402 bytes; the second holds 131 two-byte characters between
  // two slashes.
  const std::string texts[] = {
      "/" + std::string(263, 'a'), "/" + Repeat(e, 131) + "/", "/" + std::string(200, 'a') + "/" + std::string(200, 'b'),
      dir / folderName,  // an existing folder gets its "/" beyond the old field
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    const ItemChoice typed = ItemFromTemplate(text, true);
    ASSERT_EQ(typed.verdict, ItemVerdict::kItem);
    // The result may be longer than the text, because the existing folder gains its "/", but it
    // must begin with the whole text.
    EXPECT_GE(typed.item.strPath.size(), text.size());
    EXPECT_EQ(typed.item.strPath.compare(0, text.size(), text), 0);
    // Picking the finished path again must not cut or change it.
    EXPECT_EQ(ItemFromPickedPath(typed.item.strPath, true, false).item.strPath, typed.item.strPath);
  }
  EXPECT_EQ(ItemRefusalMessage(ItemVerdict::kNotAbsolute, "x"), "x is not a full path: a path begins with \"/\"");
  EXPECT_EQ(DuplicateItemMessage("/home/a/"), "/home/a/ is already in the list");
  EXPECT_EQ(CheckItemList({}).rule, "Please select your Files or Folders");
  EXPECT_EQ(CheckItemList({}).field, JobField::Items);
}

TEST_F(ItemRulesTest, PickedAndDroppedPaths) {
  const std::string root = dir.path();
  struct Picked { std::string path; bool include; bool subfolders; uint32_t flags; int picture; };
  // The flags follow the two choices and the path's ending: a final "/" gives ITEM_FOLDER,
  // anything else ITEM_FILE. The sub-folders choice is kept even for a file, as in the third case.
  const Picked picked[] = {
      {root + "/Docs/", true, false, ITEM_INCLUDE | ITEM_FOLDER, 1},
      {root + "/Docs/", false, true, ITEM_SUBFOLDERS | ITEM_FOLDER, 4},
      {root + "/a.txt", true, true, ITEM_INCLUDE | ITEM_SUBFOLDERS | ITEM_FILE, 7},
      {root + "/a.txt", false, false, ITEM_FILE, 2},
  };
  for (const Picked& c : picked) {
    SCOPED_TRACE(c.path);
    const ItemChoice choice = ItemFromPickedPath(c.path, c.include, c.subfolders);
    ASSERT_EQ(choice.verdict, ItemVerdict::kItem);
    EXPECT_EQ(choice.item.strPath, c.path);
    EXPECT_EQ(choice.item.dwFlags, c.flags);
    EXPECT_EQ(ItemPicture(choice.item.dwFlags), c.picture);
  }
  EXPECT_EQ(ItemFromPickedPath("", true, false).verdict, ItemVerdict::kEmpty);

  struct Dropped { std::string path; ItemVerdict verdict; std::string itemPath; uint32_t flags; };
  // A dropped path is included without sub-folders, and its kind comes from the disk. A path that
  // cannot be examined gives kEmpty, the same verdict as no text at all.
  const Dropped dropped[] = {
      {root + "/Docs", ItemVerdict::kItem, root + "/Docs/", ITEM_INCLUDE | ITEM_FOLDER},
      {root + "/Docs/", ItemVerdict::kItem, root + "/Docs/", ITEM_INCLUDE | ITEM_FOLDER},
      {root + "/a.txt", ItemVerdict::kItem, root + "/a.txt", ITEM_INCLUDE | ITEM_FILE},
      {root + "/missing", ItemVerdict::kEmpty, "", 0},
      {root + "/Dangling", ItemVerdict::kEmpty, "", 0},  // its status cannot be read
  };
  for (const Dropped& c : dropped) {
    SCOPED_TRACE(c.path);
    const ItemChoice choice = ItemFromDroppedPath(c.path);
    EXPECT_EQ(choice.verdict, c.verdict);
    if (c.verdict != ItemVerdict::kItem) continue;
    EXPECT_EQ(choice.item.strPath, c.itemPath);
    EXPECT_EQ(choice.item.dwFlags, c.flags);
  }
}

TEST(ItemRules, PicturesOfEveryFlagCombination) {
  struct Case { uint32_t flags; int picture; const char* name; };
  // The picture number is a sum: 1 for included, 2 for a file, 4 for sub-folders. An included file
  // with sub-folders is 1 + 2 + 4 = 7. Numbers 6 and 7 share the names of 2 and 3, because
  // sub-folders do not change how a file looks.
  const Case cases[] = {
      {ITEM_FOLDER, 0, "folder_excluded"},
      {ITEM_FOLDER | ITEM_INCLUDE, 1, "folder_included"},
      {ITEM_FILE, 2, "file_excluded"},
      {ITEM_FILE | ITEM_INCLUDE, 3, "file_included"},
      {ITEM_FOLDER | ITEM_SUBFOLDERS, 4, "folder_excluded_subfolders"},
      {ITEM_FOLDER | ITEM_SUBFOLDERS | ITEM_INCLUDE, 5, "folder_included_subfolders"},
      {ITEM_FILE | ITEM_SUBFOLDERS, 6, "file_excluded"},
      {ITEM_FILE | ITEM_SUBFOLDERS | ITEM_INCLUDE, 7, "file_included"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(ItemPicture(c.flags), c.picture);
    EXPECT_STREQ(ItemPictureName(c.picture), c.name);
  }
}

TEST(ItemRules, RememberedFolderAndRowLookup) {
  struct Case { const char* text; const char* folder; };
  // The text is cut at its last "/", so a folder item gives the folder itself and a file or
  // pattern gives its parent. "/etc" keeps "/" instead of becoming empty, and text without a "/"
  // gives nothing.
  const Case cases[] = {
      {"/home/anna/Docs/", "/home/anna/Docs"}, {"/home/anna/Docs", "/home/anna"},
      {"/home/anna/*.doc", "/home/anna"},      {"/etc", "/"},
      {"/", "/"},                              {"*.doc", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RememberedFolderOf(c.text), c.folder);
  }

  // Rows 0 and 2 hold the same path, so the lookup has to stop at the first match.
  FileItemList items;
  for (const char* path : {"/home/anna/Docs/", "/home/anna/docs/", "/home/anna/Docs/"})
    items.push_back(std::make_unique<FileItem>(FileItem{ITEM_FOLDER, path}));
  EXPECT_EQ(FindItemByPath(items, "/home/anna/Docs/"), 0);  // the first of two
  EXPECT_EQ(FindItemByPath(items, "/home/anna/docs/"), 1);  // paths compare as the file system does
  EXPECT_EQ(FindItemByPath(items, "/home/anna/DOCS/"), -1);
}

}  // namespace
