/*
 * Builds small folder trees in temporary directories, hands lists of include and exclude items to
 * SelectSourceFiles and compares the files, attributes, log lines, statuses and outcome that come
 * back. RecordingHost plays the run: it collects what is reported and can ask for a stop. Select
 * wraps the call with a new layout, and tests that look at the layout or at stopping call
 * SelectSourceFiles themselves. Forwarding file systems sit between the selection and the disk to
 * fail, count or hold listings. Folders may be listed from several threads at once, so these
 * classes either only read their data or lock it.
 */
#include "engine/selection/source_selection.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "engine/run/job_notice.h"
#include "platform/fs/file_system.h"
#include "support/long_path.h"
#include "support/test_tree.h"

namespace {

using testsupport::TempDir;
using testsupport::Tree;

// Records what the selection tells its run.
class RecordingHost : public RunReporter {
 public:
  // Log and detail text share one string, which keeps their order but not which call they came by;
  // what is shown to the user is kept apart.
  void AppendLog(std::string_view text) override { log += text; }
  void AppendDetail(std::string_view text) override { log += text; }
  void ShowLogText(const std::string& text) override { shown += text; }
  void PostStatus(intptr_t value) override { statuses.push_back(value); }
  // The first `stopAfter` looks answer no and each later one yes: with 0 the very first look
  // stops, with 2 the third does. The counter is mutable because the check is const.
  bool IsStopRequested() const override { return ++stopChecks > stopAfter; }
  RunOutcome& Outcome() override { return result; }

  std::string log, shown;
  RunOutcome result;
  std::vector<intptr_t> statuses;
  mutable int stopChecks = 0;
  // Far more looks than a test makes, so by default no stop is requested.
  int stopAfter = 1 << 30;
};

// An item without ITEM_INCLUDE is an exclusion, so each EX_ constant is its IN_ counterpart with
// that bit left out.
constexpr uint32_t IN_FOLDER = ITEM_INCLUDE | ITEM_FOLDER;
constexpr uint32_t IN_TREE = ITEM_INCLUDE | ITEM_FOLDER | ITEM_SUBFOLDERS;
constexpr uint32_t IN_FILE = ITEM_INCLUDE | ITEM_FILE;
constexpr uint32_t IN_FILES_BELOW = ITEM_INCLUDE | ITEM_FILE | ITEM_SUBFOLDERS;
constexpr uint32_t EX_FOLDER = ITEM_FOLDER;
constexpr uint32_t EX_TREE = ITEM_FOLDER | ITEM_SUBFOLDERS;
constexpr uint32_t EX_FILE = ITEM_FILE;
constexpr uint32_t EX_FILES_BELOW = ITEM_FILE | ITEM_SUBFOLDERS;

struct Item {
  uint32_t flags;
  const char* path;  // relative to the test tree; "" is the tree's own folder
};

FileItemList ItemsUnder(const std::string& root, std::initializer_list<Item> items) {
  FileItemList list;
  for (const Item& item : items) {
    auto entry = std::make_unique<FileItem>();
    entry->dwFlags = item.flags;
    entry->strPath = root + "/" + item.path;
    // Folder items end in a slash, which is why messages about them read "/Gone/". An empty path
    // already ends in one after the join and must not get a second.
    if ((item.flags & ITEM_FOLDER) && entry->strPath.back() != '/') entry->strPath += '/';
    list.push_back(std::move(entry));
  }
  return list;
}

// The selected files relative to `root`, in the order selected, joined by blanks.
std::string Relative(const SourceSelection& selection, const std::string& root) {
  std::string text;
  for (const std::string& file : selection.files) {
    // Checks that each file lies under the root before the prefix is cut; the extra 1 is the
    // slash.
    EXPECT_EQ(file.compare(0, root.size() + 1, root + "/"), 0) << file;
    if (!text.empty()) text += ' ';
    text += file.substr(root.size() + 1);
  }
  return text;
}

SourceSelection Select(const FileItemList& items, SelectionSettings settings, RecordingHost& host,
                       FileSystem& fs = SystemFileSystem()) {
  CBackupLayout layout(fs);
  SourceSelection selection = SelectSourceFiles(items, settings, layout, host, fs);
  // The two lists run in parallel: attributes[i] belongs to files[i], so their lengths have to
  // agree.
  EXPECT_EQ(selection.files.size(), selection.attributes.size());
  return selection;
}

// Some names are traps: the folder "Old.doc" matches "*.doc", "LettersOld" begins with the name of
// another folder, and hidden files lie in both plain and hidden folders.
const Tree kDocs = {
    {"Docs/a.txt", "a"},
    {"Docs/b.doc", "bb"},
    {"Docs/Temp/t.txt", "t"},
    {"Docs/Temp/Old/o.txt", "o"},
    {"Docs/Temp/Old/deep/x.doc", "x"},
    {"Docs/Old.doc/inside.txt", "i"},
    {"Docs/Old.doc/inner.doc", "n"},
    {"Docs/Letters/l.doc", "l"},
    {"Docs/Letters/l.tmp", "l"},
    {"Docs/LettersOld/lo.txt", "lo"},
    {"Docs/.hidden.txt", "h"},
    {"Docs/.cache/c.txt", "c"},
    {"Docs/.cache/.c2", "c2"},
    {"Other/z.txt", "z"},
};

TEST(SourceSelection, ItemListsGiveTheirFiles) {
  TempDir dir;
  testsupport::MakeTree(dir.path(), kDocs);
  const std::string& root = dir.path();
  // `selected` lists the files in byte order, so "." comes before capitals and capitals before
  // small letters, whatever the order of the items. A file reached by several items appears once.
  struct Case {
    const char* label;
    FileItemList items;
    uint32_t options;
    const char* selected;
  };
  // JOBOPT_EXCLUDE_HIDDEN looks at a file's own name only: ".hidden.txt" and ".cache/.c2" go,
  // while ".cache/c.txt" stays although its folder is hidden.
  const Case cases[] = {
      {"folder alone", ItemsUnder(root, {{IN_FOLDER, "Docs"}}), 0, "Docs/.hidden.txt Docs/a.txt Docs/b.doc"},
      {"folder with sub-folders", ItemsUnder(root, {{IN_TREE, "Docs"}}), 0,
       "Docs/.cache/.c2 Docs/.cache/c.txt Docs/.hidden.txt Docs/Letters/l.doc Docs/Letters/l.tmp "
       "Docs/LettersOld/lo.txt Docs/Old.doc/inner.doc Docs/Old.doc/inside.txt Docs/Temp/Old/deep/x.doc "
       "Docs/Temp/Old/o.txt Docs/Temp/t.txt Docs/a.txt Docs/b.doc"},
      {"exclude a folder without its sub-folders", ItemsUnder(root, {{IN_TREE, "Docs"}, {EX_FOLDER, "Docs/Temp"}}),
       JOBOPT_EXCLUDE_HIDDEN,
       "Docs/.cache/c.txt Docs/Letters/l.doc Docs/Letters/l.tmp Docs/LettersOld/lo.txt Docs/Old.doc/inner.doc "
       "Docs/Old.doc/inside.txt Docs/Temp/Old/deep/x.doc Docs/Temp/Old/o.txt Docs/a.txt Docs/b.doc"},
      {"exclude a whole tree", ItemsUnder(root, {{IN_TREE, "Docs"}, {EX_TREE, "Docs/Temp"}}), JOBOPT_EXCLUDE_HIDDEN,
       "Docs/.cache/c.txt Docs/Letters/l.doc Docs/Letters/l.tmp Docs/LettersOld/lo.txt Docs/Old.doc/inner.doc "
       "Docs/Old.doc/inside.txt Docs/a.txt Docs/b.doc"},
      // Paths compare exactly on this platform: another spelling excludes nothing.
      {"exclude with other letter case", ItemsUnder(root, {{IN_FOLDER, "Docs"}, {EX_FOLDER, "docs"}}), 0,
       "Docs/.hidden.txt Docs/a.txt Docs/b.doc"},
      {"wildcard with sub-folders never takes a folder", ItemsUnder(root, {{IN_FILES_BELOW, "Docs/*.doc"}}), 0,
       "Docs/Letters/l.doc Docs/Old.doc/inner.doc Docs/Temp/Old/deep/x.doc Docs/b.doc"},
      {"wildcard alone", ItemsUnder(root, {{IN_FILE, "Docs/*.doc"}}), 0, "Docs/b.doc"},
      {"two wildcards in one folder", ItemsUnder(root, {{IN_FILE, "Docs/*.doc"}, {IN_FILE, "Docs/a.*"}}), 0,
       "Docs/a.txt Docs/b.doc"},
      {"one file", ItemsUnder(root, {{IN_FILE, "Docs/Letters/l.tmp"}}), 0, "Docs/Letters/l.tmp"},
      {"a file item naming a folder takes nothing", ItemsUnder(root, {{IN_FILE, "Docs/Temp"}}), 0, ""},
      {"two items reach one file", ItemsUnder(root, {{IN_FOLDER, "Docs"}, {IN_FILE, "Docs/a.txt"}, {IN_FOLDER, "Docs"}}),
       JOBOPT_EXCLUDE_HIDDEN, "Docs/a.txt Docs/b.doc"},
      {"nested include folders", ItemsUnder(root, {{IN_FOLDER, "Docs/Letters"}, {IN_TREE, "Docs"}, {IN_FILES_BELOW, "Docs/*.doc"}}),
       JOBOPT_EXCLUDE_HIDDEN,
       "Docs/.cache/c.txt Docs/Letters/l.doc Docs/Letters/l.tmp Docs/LettersOld/lo.txt Docs/Old.doc/inner.doc "
       "Docs/Old.doc/inside.txt Docs/Temp/Old/deep/x.doc Docs/Temp/Old/o.txt Docs/Temp/t.txt Docs/a.txt Docs/b.doc"},
      {"exclude a pattern below", ItemsUnder(root, {{IN_TREE, "Docs/Letters"}, {IN_FOLDER, "Docs/Temp"}, {EX_FILES_BELOW, "Docs/*.tmp"}}),
       0, "Docs/Letters/l.doc Docs/Temp/t.txt"},
      {"exclude one file", ItemsUnder(root, {{IN_FOLDER, "Docs"}, {EX_FILE, "Docs/b.doc"}}), 0, "Docs/.hidden.txt Docs/a.txt"},
      // A wildcard item inside an excluded tree finds files, and the exclusion still removes them.
      {"wildcard inside an excluded tree", ItemsUnder(root, {{IN_FILES_BELOW, "Docs/*.doc"}, {EX_TREE, "Docs/Temp"}}), 0,
       "Docs/Letters/l.doc Docs/Old.doc/inner.doc Docs/b.doc"},
      {"missing exclude removes nothing", ItemsUnder(root, {{IN_FOLDER, "Other"}, {EX_TREE, "Nowhere"}, {EX_FILE, "Other/q"}}),
       0, "Other/z.txt"},
      {"hidden file left out, files of a hidden folder taken", ItemsUnder(root, {{IN_TREE, "Docs/.cache"}, {IN_FOLDER, "Docs"}}),
       JOBOPT_EXCLUDE_HIDDEN, "Docs/.cache/c.txt Docs/a.txt Docs/b.doc"},
      {"no exclusion of hidden files", ItemsUnder(root, {{IN_TREE, "Docs/.cache"}}), 0, "Docs/.cache/.c2 Docs/.cache/c.txt"},
      {"include and exclude one folder", ItemsUnder(root, {{IN_FOLDER, "Other"}, {EX_FOLDER, "Other"}}), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingHost host;
    SourceSelection selection = Select(c.items, {BACKUP_FULL, c.options}, host);
    EXPECT_EQ(Relative(selection, root), c.selected);
    // Holds for every case in the table, including the missing exclusions and the file item that
    // names a folder: none of them is an error.
    EXPECT_EQ(host.result.ErrorCount(), 0);
    EXPECT_FALSE(selection.bStopped);
  }
}

TEST(SourceSelection, OneNameInEveryFolderBelow) {
  TempDir dir;
  testsupport::MakeTree(dir.path(), {{"D/n.txt", "1"}, {"D/x/n.txt", "2"}, {"D/x/y/n.txt", "3"}, {"D/x/m.txt", "4"},
                                     {"D/x/n.txt.bak", "5"}});
  RecordingHost host;
  // A name without wildcards has to match in full, so "n.txt.bak" is not taken, while "n.txt" is
  // found at all three levels.
  SourceSelection selection = Select(ItemsUnder(dir.path(), {{IN_FILES_BELOW, "D/n.txt"}}), {}, host);
  EXPECT_EQ(Relative(selection, dir.path()), "D/n.txt D/x/n.txt D/x/y/n.txt");
  EXPECT_EQ(host.result.ErrorCount(), 0);
}

TEST(SourceSelection, AttributesComeWithEachFile) {
  TempDir dir;
  testsupport::MakeTree(dir.path(), {{"Docs/a.txt", "abc"}, {"Docs/ro.txt", "12345"}});
  // Taking away every write permission is what makes the file count as read-only in the checks
  // below.
  ASSERT_EQ(chmod((dir / "Docs/ro.txt").c_str(), 0444), 0);
  struct stat st {};
  ASSERT_EQ(stat((dir / "Docs/ro.txt").c_str(), &st), 0);

  RecordingHost host;
  FileItemList items = ItemsUnder(dir.path(), {{IN_FOLDER, "Docs"}});
  SourceSelection all = Select(items, {BACKUP_FULL, 0}, host);
  ASSERT_EQ(Relative(all, dir.path()), "Docs/a.txt Docs/ro.txt");
  EXPECT_EQ(all.attributes[0].size, 3u);
  EXPECT_FALSE(all.attributes[0].readOnly);
  EXPECT_EQ(all.attributes[1].size, 5u);
  EXPECT_TRUE(all.attributes[1].readOnly);
  // The seconds are widened to 64 bits before they are multiplied, so the nanosecond value cannot
  // overflow a narrower type.
  EXPECT_EQ(all.attributes[1].mtimeNs, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
  // The mask keeps the permission bits and drops the bits that hold the file's type.
  EXPECT_EQ(all.attributes[1].mode & 07777, 0444u);

  SourceSelection writable = Select(items, {BACKUP_FULL, JOBOPT_EXCLUDE_READONLY}, host);
  EXPECT_EQ(Relative(writable, dir.path()), "Docs/a.txt");
}

TEST(SourceSelection, LinksAndSpecialFiles) {
  TempDir dir;
  testsupport::MakeTree(dir.path(), {{"Docs/a.txt", "a"}, {"Elsewhere/e.txt", "e"}, {"Elsewhere/sub/s.txt", "s"}});
  ASSERT_EQ(symlink((dir / "Elsewhere").c_str(), (dir / "Docs/folderlink").c_str()), 0);
  ASSERT_EQ(symlink((dir / "Elsewhere/e.txt").c_str(), (dir / "Docs/filelink.txt").c_str()), 0);
  ASSERT_EQ(symlink((dir / "missing").c_str(), (dir / "Docs/dangling").c_str()), 0);
  // A link that points to itself: following it ends in an error, so it has to be passed over like
  // the dangling one.
  ASSERT_EQ(symlink((dir / "Docs/loop").c_str(), (dir / "Docs/loop").c_str()), 0);
  // Opening a FIFO to read normally blocks until something writes to it, so a backup must not be
  // given one.
  ASSERT_EQ(mkfifo((dir / "Docs/fifo").c_str(), 0644), 0);

  struct Case {
    const char* label;
    FileItemList items;
    const char* selected;
  };
  const Case cases[] = {
      // A folder link is never entered, a link to a file is taken, links to nothing and FIFOs are not.
      {"walk", ItemsUnder(dir.path(), {{IN_TREE, "Docs"}}), "Docs/a.txt Docs/filelink.txt"},
      // A folder link named by an item of its own is listed like its folder.
      {"link named by an item", ItemsUnder(dir.path(), {{IN_TREE, "Docs"}, {IN_TREE, "Docs/folderlink"}}),
       "Docs/a.txt Docs/filelink.txt Docs/folderlink/e.txt Docs/folderlink/sub/s.txt"},
      {"pattern below a folder link", ItemsUnder(dir.path(), {{IN_TREE, "Docs"}, {IN_FILES_BELOW, "Docs/folderlink/*.txt"}}),
       "Docs/a.txt Docs/filelink.txt Docs/folderlink/e.txt Docs/folderlink/sub/s.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingHost host;
    SourceSelection selection = Select(c.items, {BACKUP_FULL, 0}, host);
    EXPECT_EQ(Relative(selection, dir.path()), c.selected);
  }
  RecordingHost host;
  SourceSelection selection = Select(ItemsUnder(dir.path(), {{IN_FILE, "Docs/filelink.txt"}}), {BACKUP_FULL, 0}, host);
  ASSERT_EQ(selection.attributes.size(), 1u);
  EXPECT_TRUE(selection.attributes[0].isLink);
  // The link's own size would be the length of its target's path; 1 is the size of "e.txt", so the
  // attributes are those of the file that would be read.
  EXPECT_EQ(selection.attributes[0].size, 1u);  // the target's
}

TEST(SourceSelection, MissingIncludeItemsAreReportedAndTheRestIsSelected) {
  TempDir dir;
  testsupport::MakeTree(dir.path(), {{"Docs/a.txt", "a"}});
  RecordingHost host;
  // Two include items find nothing, one works and one exclusion is missing. A wildcard without a
  // match counts as a missing file, while the missing exclusion goes unmentioned.
  FileItemList items = ItemsUnder(dir.path(), {{IN_FOLDER, "Gone"}, {IN_FOLDER, "Docs"}, {IN_FILE, "Docs/*.xls"},
                                               {EX_FOLDER, "AlsoGone"}});
  SourceSelection selection = Select(items, {BACKUP_FULL, 0}, host);
  std::string expected = "** Error: Cannot access folder : " + dir.path() + "/Gone/\n" +
                         "** Error: Cannot access file : " + dir.path() + "/Docs/*.xls\n";
  EXPECT_EQ(host.log, expected);
  EXPECT_EQ(host.shown, expected);
  EXPECT_EQ(host.result.ErrorCount(), 2);
  EXPECT_EQ(host.result.Value(), OUTCOME_ERRORS);
  // One failed status for each missing item, in step with the error count of 2; the selection of
  // the remaining item still goes ahead.
  EXPECT_EQ(host.statuses, (std::vector<intptr_t>{STATUS_FAILED, STATUS_FAILED}));
  EXPECT_EQ(Relative(selection, dir.path()), "Docs/a.txt");
}

TEST(SourceSelection, EmptySelection) {
  TempDir dir;
  testsupport::MakeTree(dir.path(), {{"Docs/a.txt", "a"}});
  {
    SCOPED_TRACE("nothing matched");
    RecordingHost host;
    // The folder item finds "a.txt" and the exclusion removes it again, so the list is empty
    // without any error.
    SourceSelection selection = Select(ItemsUnder(dir.path(), {{IN_FOLDER, "Docs"}, {EX_FILE, "Docs/*"}}), {}, host);
    EXPECT_TRUE(selection.files.empty());
    EXPECT_EQ(host.log, "No files matched the Folder/File list\n");
    // The line about no matching files goes to the log but is not shown, unlike the error lines.
    EXPECT_EQ(host.shown, "");
    EXPECT_EQ(host.result.Value(), OUTCOME_NOFILES);
    EXPECT_EQ(host.statuses, (std::vector<intptr_t>{STATUS_NOFILES}));
  }
  {
    SCOPED_TRACE("nothing matched after an error");
    RecordingHost host;
    SourceSelection selection = Select(ItemsUnder(dir.path(), {{IN_FOLDER, "Gone"}}), {}, host);
    EXPECT_TRUE(selection.files.empty());
    EXPECT_EQ(host.log, "** Error: Cannot access folder : " + dir.path() + "/Gone/\nNo files matched the Folder/File list\n");
    // An earlier error outranks the empty result: the outcome stays at errors and no
    // STATUS_NOFILES is posted.
    EXPECT_EQ(host.result.Value(), OUTCOME_ERRORS);
    EXPECT_EQ(host.statuses, (std::vector<intptr_t>{STATUS_FAILED}));
  }
  {
    SCOPED_TRACE("no items");
    RecordingHost host;
    FileItemList none;
    EXPECT_TRUE(Select(none, {}, host).files.empty());
    EXPECT_EQ(host.log, "No files matched the Folder/File list\n");
  }
}

TEST(SourceSelection, StopRequestedGivesAnEmptySelection) {
  TempDir dir;
  testsupport::MakeTree(dir.path(), {{"Docs/a.txt", "a"}, {"Docs/b/b.txt", "b"}, {"More/m.txt", "m"}});
  // Stop at the first look, then at later ones: in the source check, in the walk, in the filter.
  for (int stopAfter : {0, 1, 2, 3, 4, 5, 6}) {
    SCOPED_TRACE(stopAfter);
    RecordingHost host;
    host.stopAfter = stopAfter;
    CBackupLayout layout(SystemFileSystem());
    // Wherever the stop falls, files found so far must not come back, or a caller could take a
    // partial list for a complete one.
    SourceSelection selection =
        SelectSourceFiles(ItemsUnder(dir.path(), {{IN_TREE, "Docs"}, {IN_FOLDER, "More"}}), {}, layout, host,
                          SystemFileSystem());
    EXPECT_TRUE(selection.bStopped);
    EXPECT_TRUE(selection.files.empty());
    EXPECT_TRUE(selection.attributes.empty());
    EXPECT_EQ(host.log, "No files matched the Folder/File list\n");
  }
  // Stopped at the first look: the check leaves at once, after the first item's root.
  RecordingHost host;
  host.stopAfter = 0;
  CBackupLayout layout(SystemFileSystem());
  SelectSourceFiles(ItemsUnder(dir.path(), {{IN_TREE, "Docs"}, {IN_FOLDER, "More"}}), {}, layout, host,
                    SystemFileSystem());
  EXPECT_EQ(layout.Roots().size(), 1u);
}

TEST(SourceSelection, RecordsTheRootsOfTheIncludeItemsInOrder) {
  TempDir dir;
  testsupport::MakeTree(dir.path(), {{"a/Docs/x", "x"}, {"b/Docs/y", "y"}, {"c/z.txt", "z"}});
  RecordingHost host;
  CBackupLayout layout(SystemFileSystem());
  // Six items give four roots. The excluded "c" adds none, the file item adds the folder it
  // searches, the repeated "a/Docs" adds none, and the missing "gone" is still recorded.
  SelectSourceFiles(ItemsUnder(dir.path(), {{IN_TREE, "a/Docs"}, {EX_FOLDER, "c"}, {IN_FOLDER, "b/Docs"},
                                             {IN_FILE, "c/*.txt"}, {IN_FOLDER, "a/Docs"}, {IN_FOLDER, "gone"}}),
                    {}, layout, host, SystemFileSystem());
  std::vector<std::string> names;
  for (const SourceRoot& root : layout.Roots()) names.push_back(root.name);
  // The second folder called "Docs" gets a number to keep the names distinct.
  EXPECT_EQ(names, (std::vector<std::string>{"Docs", "Docs (1)", "c", "gone"}));
  // The stored folder has lost the trailing slash that the item's path had.
  EXPECT_EQ(layout.Roots()[1].folder, dir / "b/Docs");
}

// The top of the file system is a folder item like any other: "/" lists its own files as "/name".
TEST(SourceSelection, TopOfTheFileSystem) {
  auto item = std::make_unique<FileItem>();
  item->dwFlags = IN_FOLDER;
  item->strPath = "/";
  FileItemList items;
  items.push_back(std::move(item));
  std::vector<FolderEntry> entries;
  int err = 0;
  ASSERT_TRUE(ListFolderEntries("/", "", entries, err));
  std::vector<std::string> expected;
  for (const FolderEntry& entry : entries) {
    // Sub-folders and entries whose attributes could not be read are left out, as the folder item
    // is expected to do.
    if (entry.statError == 0 && entry.attributes.IsRegularFile()) expected.push_back("/" + entry.name);
  }
  // The listing promises no order, while the selection comes sorted by path.
  std::sort(expected.begin(), expected.end());

  RecordingHost host;
  CBackupLayout layout(SystemFileSystem());
  SourceSelection selection = SelectSourceFiles(items, {}, layout, host, SystemFileSystem());
  EXPECT_EQ(host.result.ErrorCount(), 0);
  EXPECT_EQ(selection.files, expected);
  ASSERT_EQ(layout.Roots().size(), 1u);
  // The top folder has no last path component to take a name from, so it gets this fixed one.
  EXPECT_EQ(layout.Roots()[0].name, ":");
}

// Folders whose listing fails with the errno given for them.
class UnreadableFolders : public ForwardingFileSystem {
 public:
  // Keys are full paths without a trailing slash, the form in which folders are passed to
  // ListFolder.
  explicit UnreadableFolders(std::map<std::string, int> failures) : m_failures(std::move(failures)) {}
  bool ListFolder(const std::string& folder, const std::string& pattern, const EntryVisitor& visit,
                  int& err) override {
    auto it = m_failures.find(folder);  // read only: walker threads list at once
    if (it != m_failures.end()) {
      // Fails before any entry is visited, so the folder contributes neither files nor
      // sub-folders.
      err = it->second;
      return false;
    }
    return ForwardingFileSystem::ListFolder(folder, pattern, visit, err);
  }

 private:
  std::map<std::string, int> m_failures;
};

// A folder that exists but cannot be listed is passed over (the rest is still selected) and
// reported like a missing one, counted, with STATUS_FAILED; the outcome is left for the backup to
// set once it saves what was found, unless nothing was found.
TEST(SourceSelection, FolderThatCannotBeReadIsPassedOverAndReported) {
  TempDir dir;
  const std::string& root = dir.path();
  testsupport::MakeTree(root, {{"Docs/a.txt", "a"}, {"Docs/Secret/s.txt", "s"}, {"Docs/Secret/deeper/d.txt", "d"},
                               {"Docs/Open/o.txt", "o"}, {"Docs/Open/x.doc", "x"}, {"Other/z.txt", "z"}});
  const std::string secret = root + "/Docs/Secret";
  const std::string folderError = "** Error: Cannot access folder : ";
  const std::string noFiles = "No files matched the Folder/File list\n";
  // `passedOver` counts folders the walk had to skip. A file item whose folder cannot be listed
  // leaves it at 0, because the item itself is reported and sets the outcome to errors at once.
  struct Case {
    const char* label;
    FileItemList items;
    std::map<std::string, int> failures;
    const char* selected;
    std::string log;
    int outcome;
    size_t passedOver;
  };
  // Failures inside an excluded tree or on the exclude side stay silent, since nothing that should
  // be saved is lost there. ENOENT is silent as well: the folder disappeared between being seen
  // and being listed.
  const Case cases[] = {
      {"a folder inside a tree", ItemsUnder(root, {{IN_TREE, "Docs"}}), {{secret, EACCES}},
       "Docs/Open/o.txt Docs/Open/x.doc Docs/a.txt", folderError + secret + "\n", OUTCOME_CLEAN, 1},
      {"the folder of a folder item", ItemsUnder(root, {{IN_FOLDER, "Docs/Secret"}, {IN_FOLDER, "Other"}}),
       {{secret, EACCES}}, "Other/z.txt", folderError + secret + "\n", OUTCOME_CLEAN, 1},
      {"several, in path order", ItemsUnder(root, {{IN_TREE, "Docs"}, {IN_FOLDER, "Other"}}),
       {{root + "/Other", EIO}, {secret, ENAMETOOLONG}, {root + "/Docs/Open", EACCES}}, "Docs/a.txt",
       folderError + root + "/Docs/Open\n" + folderError + secret + "\n" + folderError + root + "/Other\n",
       OUTCOME_CLEAN, 3},
      {"a search below", ItemsUnder(root, {{IN_FILES_BELOW, "Docs/*.txt"}}), {{secret, EACCES}},
       "Docs/Open/o.txt Docs/a.txt", folderError + secret + "\n", OUTCOME_CLEAN, 1},
      {"a vanished folder is no error", ItemsUnder(root, {{IN_TREE, "Docs"}}), {{secret, ENOENT}},
       "Docs/Open/o.txt Docs/Open/x.doc Docs/a.txt", "", OUTCOME_CLEAN, 0},
      {"inside an excluded tree", ItemsUnder(root, {{IN_TREE, "Docs"}, {EX_TREE, "Docs/Secret"}}),
       {{secret + "/deeper", EACCES}}, "Docs/Open/o.txt Docs/Open/x.doc Docs/a.txt", "", OUTCOME_CLEAN, 0},
      {"on the exclude side", ItemsUnder(root, {{IN_FOLDER, "Other"}, {EX_TREE, "Docs"}}), {{secret, EACCES}},
       "Other/z.txt", "", OUTCOME_CLEAN, 0},
      // The item itself is reported, once.
      {"the folder of a file item", ItemsUnder(root, {{IN_FILE, "Docs/Secret/*.txt"}, {IN_FOLDER, "Other"}}),
       {{secret, EACCES}}, "Other/z.txt", "** Error: Cannot access file : " + secret + "/*.txt\n", OUTCOME_ERRORS, 0},
      {"nothing else to select", ItemsUnder(root, {{IN_TREE, "Docs/Secret"}}), {{secret, EACCES}}, "",
       folderError + secret + "\n" + noFiles, OUTCOME_ERRORS, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    UnreadableFolders fs(c.failures);
    // The same expectations hold for one and for four threads, so the error lines must come in
    // path order and not in the order in which the threads met the failures.
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(threads);
      RecordingHost host;
      SourceSelection selection = Select(c.items, {BACKUP_FULL, 0, threads}, host, fs);
      EXPECT_EQ(Relative(selection, root), c.selected);
      EXPECT_EQ(host.log, c.log);
      // Each line of the log is an error except the one about no matching files. In the last case
      // there are two line breaks, less one, which gives 1 error.
      const int errorLines = static_cast<int>(std::count(c.log.begin(), c.log.end(), '\n')) -
                             (c.log.find(noFiles) != std::string::npos ? 1 : 0);
      // What is shown equals the log without the line about no matching files, which stands at its
      // end when it is there.
      EXPECT_EQ(host.shown, c.log.substr(0, c.log.size() - (c.log.find(noFiles) != std::string::npos ? noFiles.size() : 0)));
      EXPECT_EQ(host.result.ErrorCount(), errorLines);
      // The last case has an empty selection as well, yet STATUS_FAILED stays the only status
      // because an error came first.
      EXPECT_EQ(host.statuses, std::vector<intptr_t>(static_cast<size_t>(errorLines), STATUS_FAILED));
      EXPECT_EQ(host.result.Value(), c.outcome);
      EXPECT_EQ(selection.nFoldersPassedOver, c.passedOver);
    }
  }
}

// The same with real permissions (mode 000: nothing allowed; 0311: searchable, not listable),
// which deny nothing to root.
TEST(SourceSelection, FolderWithoutReadPermissionIsPassedOverAndReported) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions deny nothing to root; the seam test covers this";
  TempDir dir;
  testsupport::MakeTree(dir.path(), {{"Docs/a.txt", "a"}, {"Docs/none/n.txt", "n"}, {"Docs/search/s.txt", "s"}});
  ASSERT_EQ(chmod((dir / "Docs/none").c_str(), 0000), 0);
  // The owner may pass through this folder but not read its list of names, so listing fails
  // although "s.txt" could be opened by its path.
  ASSERT_EQ(chmod((dir / "Docs/search").c_str(), 0311), 0);
  RecordingHost host;
  SourceSelection selection = Select(ItemsUnder(dir.path(), {{IN_TREE, "Docs"}}), {}, host);
  EXPECT_EQ(Relative(selection, dir.path()), "Docs/a.txt");
  // The slash operator binds tighter than the plus, so the line break is joined on as part of the
  // path text.
  EXPECT_EQ(host.log, "** Error: Cannot access folder : " + dir / "Docs/none\n" +
                          "** Error: Cannot access folder : " + dir / "Docs/search\n");
  EXPECT_EQ(host.result.ErrorCount(), 2);
  EXPECT_EQ(selection.nFoldersPassedOver, 2u);
}

// A folder whose path is longer than the system takes cannot be listed: it is reported. A file
// whose own path is too long is still selected (its folder can be listed), so that the backup
// reports it when it cannot be read.
TEST(SourceSelection, PathsLongerThanTheSystemTakes) {
  TempDir dir;
  testsupport::MakeTree(dir.path(), {{"Deep/top.txt", "t"}});
  // Taking 4000 as the length of the chain's path, "short.txt" makes 4010 bytes, the long file
  // name 4155 and the long folder 4121. The last two exceed the 4096 bytes Linux accepts for a
  // path.
  testsupport::FolderChain chain(dir / "Deep", 4000);
  const std::string longName = std::string(150, 'f') + ".txt";
  const std::string longFolder = std::string(120, 'e');
  chain.Write("short.txt", "s");
  chain.Write(longName, "l");
  chain.Write(longFolder + "/inner.txt", "i");
  RecordingHost host;
  SourceSelection selection = Select(ItemsUnder(dir.path(), {{IN_TREE, "Deep"}}), {}, host);
  // The long file is present although its path cannot be opened, and "inner.txt" is missing
  // because its folder could not be listed. The chain sorts before "top.txt".
  EXPECT_EQ(selection.files, (std::vector<std::string>{chain.Path() + "/" + longName, chain.Path() + "/short.txt",
                                                       dir / "Deep/top.txt"}));
  EXPECT_EQ(host.log, "** Error: Cannot access folder : " + chain.Path() + "/" + longFolder + "\n");
  EXPECT_EQ(host.result.ErrorCount(), 1);
  EXPECT_EQ(selection.nFoldersPassedOver, 1u);
}

// Each file's attributes are read once, from its folder's listing: never looked up again.
// Folders are listed from several threads at once, so the counts are kept under a lock.
class CountingFileSystem : public ForwardingFileSystem {
 public:
  bool ReadAttributes(const std::string& path, FileAttributes& out, int& err) override {
    {
      // The lock covers only the bookkeeping and is released before the real call, so threads are
      // not forced to list one after another.
      std::lock_guard<std::mutex> lock(mutex);
      lookups.insert(path);
    }
    return ForwardingFileSystem::ReadAttributes(path, out, err);
  }
  bool ListFolder(const std::string& folder, const std::string& pattern, const EntryVisitor& visit,
                  int& err) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++listings[folder];
    }
    return ForwardingFileSystem::ListFolder(folder, pattern, visit, err);
  }
  // Guards both containers below while a selection runs; the test reads them only after Select has
  // returned.
  std::mutex mutex;
  std::set<std::string> lookups;
  std::map<std::string, int> listings;
};

TEST(SourceSelection, EachFolderIsListedOnceAndNoFileIsLookedUp) {
  TempDir dir;
  testsupport::MakeTree(dir.path(), {{"Docs/a.txt", "a"}, {"Docs/d.doc", "d"}, {"Docs/x/b.txt", "b"}, {"Docs/x/y/c.doc", "c"},
                                     {"Docs/Cache/junk/j", "j"}});
  CountingFileSystem fs;
  RecordingHost host;
  // The items overlap on purpose: "Docs/x" and "Docs/x/y" are inside "Docs", and the wildcard item
  // searches the same folders again. The walk has to merge them to list each folder once.
  SourceSelection selection = Select(ItemsUnder(dir.path(), {{IN_TREE, "Docs"}, {IN_TREE, "Docs/x"}, {IN_FOLDER, "Docs/x/y"},
                                                             {IN_FILES_BELOW, "Docs/*.doc"}, {EX_TREE, "Docs/Cache"}}),
                                     {}, host, fs);
  EXPECT_EQ(Relative(selection, dir.path()), "Docs/a.txt Docs/d.doc Docs/x/b.txt Docs/x/y/c.doc");
  // The source check looks at each include item; nothing else is looked up.
  EXPECT_EQ(fs.lookups, (std::set<std::string>{dir / "Docs/", dir / "Docs/x/", dir / "Docs/x/y/"}));
  // The wildcard item's check lists Docs once; the walk lists every folder once more; the excluded
  // tree is walked by the exclude side alone.
  EXPECT_EQ(fs.listings[dir / "Docs"], 2);
  EXPECT_EQ(fs.listings[dir / "Docs/x"], 1);
  EXPECT_EQ(fs.listings[dir / "Docs/x/y"], 1);
  EXPECT_EQ(fs.listings[dir / "Docs/Cache"], 1);
  EXPECT_EQ(fs.listings[dir / "Docs/Cache/junk"], 1);
}

// Tries the attribute out by clearing it and reading it back. A success leaves the file's
// attribute cleared, which callers have to allow for.
bool ArchiveAttributeWorksHere(const std::string& file) {
  int err = 0;
  FileAttributes attributes;
  return SystemFileSystem().ClearArchive(file, err) && SystemFileSystem().ReadAttributes(file, attributes, err) &&
         !attributes.archive;
}

// Plays the part of the backup, which clears the attribute of what it has saved. An ASSERT in here
// ends only this helper, not the calling test.
void ClearArchive(const SourceSelection& selection) {
  for (const std::string& file : selection.files) {
    int err = 0;
    ASSERT_TRUE(SystemFileSystem().ClearArchive(file, err)) << file << " " << err;
  }
}

void Change(const std::string& path, const std::string& content) {
  testsupport::WriteFile(path, content);
  // A new modification time even on a coarse clock.
  int err = 0;
  FileAttributes attributes;
  ASSERT_TRUE(SystemFileSystem().ReadAttributes(path, attributes, err));
  // Moves the time a full second on, so that a rewrite within one tick of the clock still counts
  // as a change.
  ASSERT_TRUE(SystemFileSystem().SetModificationTime(path, attributes.mtimeNs + 1000000000, err));
}

TEST(SourceSelection, DifferentialAndIncrementalTakeFilesWithTheArchiveAttribute) {
  TempDir dir;
  testsupport::MakeTree(dir.path(), {{"Docs/a.txt", "a"}, {"Docs/b.txt", "b"}, {"Docs/sub/c.txt", "c"}});
  if (!ArchiveAttributeWorksHere(dir / "Docs/a.txt")) GTEST_SKIP() << "no user extended attributes here";
  FileItemList items = ItemsUnder(dir.path(), {{IN_TREE, "Docs"}});
  RecordingHost host;

  // A full backup takes everything and clears the attribute behind it.
  SourceSelection full = Select(items, {BACKUP_FULL, 0}, host);
  EXPECT_EQ(Relative(full, dir.path()), "Docs/a.txt Docs/b.txt Docs/sub/c.txt");
  ClearArchive(full);
  EXPECT_EQ(Relative(Select(items, {BACKUP_FULL, 0}, host), dir.path()), "Docs/a.txt Docs/b.txt Docs/sub/c.txt");

  // Differential runs leave the attribute: each takes every file changed since the full backup.
  Change(dir / "Docs/b.txt", "b2");
  EXPECT_EQ(Relative(Select(items, {BACKUP_DIFFERENTIAL, 0}, host), dir.path()), "Docs/b.txt");
  // A new file counts as having the attribute from the start. "b.txt" is taken again beside it
  // because nothing cleared it after the first differential run.
  testsupport::WriteFile(dir / "Docs/sub/new.txt", "n");
  EXPECT_EQ(Relative(Select(items, {BACKUP_DIFFERENTIAL, 0}, host), dir.path()), "Docs/b.txt Docs/sub/new.txt");

  // Incremental runs clear it: the next one takes only what changed in between.
  SourceSelection incremental = Select(items, {BACKUP_INCREMENTAL, 0}, host);
  EXPECT_EQ(Relative(incremental, dir.path()), "Docs/b.txt Docs/sub/new.txt");
  EXPECT_TRUE(incremental.attributes[0].archive);
  ClearArchive(incremental);
  EXPECT_EQ(Relative(Select(items, {BACKUP_INCREMENTAL, 0}, host), dir.path()), "");
  Change(dir / "Docs/sub/c.txt", "c2");
  EXPECT_EQ(Relative(Select(items, {BACKUP_INCREMENTAL, 0}, host), dir.path()), "Docs/sub/c.txt");
}

}  // namespace

namespace {

// Items that overlap over many folders, one of them longer than a batch of the listing, with
// names whose order interleaves files and sub-folders ("b-" < "b/..." < "b_"): every file
// comes once, in byte order, beside its own attributes, in a full and a differential backup.
TEST(SourceSelection, OverlappingItemsOverManyFoldersGiveEachFileOnceInOrder) {
  TempDir dir;
  const std::string root = dir / "D";
  std::map<std::string, std::string> files;  // relative path to content
  const char* folders[] = {"", "b", "b/c", "b.x", "b0", "big", "big/in", "B", ".h", "a b"};
  const char* names[] = {"b.txt", "b-", "b_", "a", "x.tmp", ".dot", "b.x.txt", "z"};
  for (const char* folder : folders) {
    for (const char* name : names) {
      std::string path = std::string(folder) + (*folder ? "/" : "") + name;
      // Sizes cycle from 0 to 6, so attributes placed beside the wrong file would usually show up
      // as a wrong size.
      files[path] = std::string(files.size() % 7, 'c');
    }
  }
  // Adds 1200 files to "big", even numbers as ".dat" and odd ones as ".txt", on top of the 8 it
  // already holds; "big/f7.txt", named by an item below, is one of them.
  for (int i = 0; i < 1200; ++i) files["big/f" + std::to_string(i) + (i % 2 ? ".txt" : ".dat")] = std::string(i % 5, 'n');
  for (const auto& [path, content] : files) testsupport::WriteFile(root + "/" + path, content);
  // Every third file in path order has its archive attribute cleared.
  bool clears = ArchiveAttributeWorksHere(root + "/a");
  std::set<std::string> cleared;
  int n = 0;
  for (const auto& [path, content] : files) {
    // The counter moves on for "a" too, but that file is passed over because the probe above has
    // already cleared it.
    if (clears && n++ % 3 == 0 && path != "a") {
      int err = 0;
      ASSERT_TRUE(SystemFileSystem().ClearArchive(root + "/" + path, err));
      cleared.insert(path);
    }
  }
  // Records what the probe did to "a"; without this line the differential run would be expected to
  // take it.
  if (clears) cleared.insert("a");

  // The name searches walk folders the folder items listed too, so many files are found twice.
  FileItemList items = ItemsUnder(root, {{IN_FILES_BELOW, "*.txt"}, {IN_FOLDER, ""}, {IN_FOLDER, "b"}, {IN_TREE, "big"},
                                         {IN_FILE, "big/f7.txt"}, {IN_FILE, "b0/z"}, {IN_FILES_BELOW, "b/*.x.txt"},
                                         {EX_FILES_BELOW, "*.tmp"}});
  auto endsWith = [](const std::string& text, std::string_view end) {
    // The length is compared first because the subtraction is unsigned: for "z" against ".txt" it
    // would wrap round to a huge position.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  // Restates the include items as one rule: files directly in the root or in "b", everything below
  // "big", the single file "b0/z", and any ".txt". The remaining items add nothing new, since they
  // name ".txt" files.
  auto reached = [&](const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
    return folder == "" || folder == "b" || path.compare(0, 4, "big/") == 0 || path == "b0/z" || endsWith(path, ".txt");
  };
  for (int32_t type : {BACKUP_FULL, BACKUP_DIFFERENTIAL}) {
    SCOPED_TRACE(type);
    std::vector<std::string> expected;  // std::map keeps byte order, the order of paths here
    for (const auto& [path, content] : files) {
      // The exclusion applies to every file reached, whichever item found it; only the
      // differential run also looks at the attribute.
      if (reached(path) && !endsWith(path, ".tmp") && (type == BACKUP_FULL || !cleared.count(path)))
        expected.push_back(root + "/" + path);
    }
    RecordingHost host;
    SourceSelection selection = Select(items, {type, 0}, host);
    EXPECT_EQ(host.result.ErrorCount(), 0);
    // The whole list has to match, in order and without repeats, before the loop below can rely on
    // the index.
    ASSERT_EQ(selection.files, expected);
    for (size_t i = 0; i < selection.files.size(); ++i) {
      const std::string relative = selection.files[i].substr(root.size() + 1);
      ASSERT_EQ(selection.attributes[i].size, files[relative].size()) << relative;
      ASSERT_EQ(selection.attributes[i].archive, !cleared.count(relative)) << relative;
    }
  }
}

}  // namespace

namespace {

// A tree of `fanout` folders in every folder, `depth` levels deep below the root, each folder
// holding "a.txt", "b.dat" and ".h"; every folder of the second level also holds "up", a link
// back to the root, and "f.lnk", a link to a file. Returns every folder, relative ("" the root).
std::vector<std::string> MakeNestedTree(const std::string& root, int fanout, int depth) {
  std::vector<std::string> folders{""};
  // Goes level by level: the vector grows while the index moves through it, so each folder added
  // below gets its turn later.
  for (size_t next = 0; next < folders.size(); ++next) {
    // A copy is needed, not a reference: the push_back below may move the vector's strings to new
    // storage.
    const std::string folder = folders[next];
    // The level is the number of slashes plus one: "d0" is 1, "d0/d1" is 2, and the root is 0.
    const int level = folder.empty() ? 0 : static_cast<int>(std::count(folder.begin(), folder.end(), '/')) + 1;
    const std::string prefix = folder.empty() ? root + "/" : root + "/" + folder + "/";
    testsupport::WriteFile(prefix + "a.txt", folder);
    testsupport::WriteFile(prefix + "b.dat", std::string(next % 9, 'b'));
    testsupport::WriteFile(prefix + ".h", "h");
    if (level == 2) {
      // The link leads back to the root, so a walk that followed it would go round in circles.
      // EXPECT is used because ASSERT cannot leave a function that returns a value.
      EXPECT_EQ(symlink(root.c_str(), (prefix + "up").c_str()), 0);
      EXPECT_EQ(symlink((root + "/a.txt").c_str(), (prefix + "f.lnk").c_str()), 0);
    }
    // Folders of the last level get their files but no sub-folders, which ends the growth.
    if (level == depth) continue;
    for (int i = 0; i < fanout; ++i) folders.push_back((folder.empty() ? "" : folder + "/") + "d" + std::to_string(i));
  }
  return folders;
}

bool IsAtOrBelow(const std::string& folder, const std::string& top) {
  // The slash is part of the comparison, so "d0/d10" would not count as lying below "d0/d1".
  return folder == top || folder.compare(0, top.size() + 1, top + "/") == 0;
}

// Compares the inode and device as well, so two files with equal size, time and mode are still
// told apart.
bool SameAttributes(const FileAttributes& a, const FileAttributes& b) {
  return a.isFolder == b.isFolder && a.isLink == b.isLink && a.isSpecial == b.isSpecial && a.readOnly == b.readOnly &&
         a.hidden == b.hidden && a.system == b.system && a.archive == b.archive && a.size == b.size &&
         a.mtimeNs == b.mtimeNs && a.mode == b.mode && a.inode == b.inode && a.dev == b.dev;
}

// Several walkers list the folders of a tree at once: the selection is the very one the walk on
// one thread gives, and the one the items describe, with folder links never entered, an excluded
// tree never entered, an excluded folder's sub-folders still walked and an unreadable folder's
// tree left out and reported once.
TEST(SourceSelection, ManyWalkersSelectWhatOneWalkerSelects) {
  TempDir dir;
  const std::string root = dir / "T";
  const std::vector<std::string> folders = MakeNestedTree(root, 3, 5);  // 364 folders
  ASSERT_EQ(chmod((root + "/d1/b.dat").c_str(), 0444), 0);
  UnreadableFolders fs({{root + "/d1/d2", EACCES}});
  // The wildcard item overlaps the tree item on purpose. The three exclusions cover a whole tree,
  // one folder without its sub-folders, and a pattern below a folder.
  FileItemList items = ItemsUnder(root, {{IN_TREE, ""}, {IN_FILES_BELOW, "d2/*.dat"}, {EX_TREE, "d0/d1"},
                                         {EX_FOLDER, "d2/d0"}, {EX_FILES_BELOW, "d0/d2/*.txt"}});

  std::vector<std::string> expected;
  for (const std::string& folder : folders) {
    // The three rules differ in reach: "d0/d1" and the unreadable "d1/d2" lose everything below
    // them, while "d2/d0" loses only its own files and its sub-folders stay.
    if (IsAtOrBelow(folder, "d0/d1") || folder == "d2/d0" || IsAtOrBelow(folder, "d1/d2")) continue;
    const std::string prefix = folder.empty() ? root + "/" : root + "/" + folder + "/";
    expected.push_back(prefix + ".h");
    if (!IsAtOrBelow(folder, "d0/d2")) expected.push_back(prefix + "a.txt");
    expected.push_back(prefix + "b.dat");
    // One slash means the second level, where the links are. "f.lnk" is expected even in "d0/d2",
    // since its name does not match "*.txt"; "up" is expected nowhere.
    if (std::count(folder.begin(), folder.end(), '/') == 1) expected.push_back(prefix + "f.lnk");
  }
  std::sort(expected.begin(), expected.end());

  RecordingHost host;
  SelectionSettings settings{BACKUP_FULL, 0, 1};
  SourceSelection one = Select(items, settings, host, fs);
  // The result of one walker is first checked against the list built from the rules, so the runs
  // with more walkers can then be compared with it.
  ASSERT_EQ(one.files, expected);
  for (unsigned walkers : {2u, 8u}) {
    SCOPED_TRACE(walkers);
    settings.nWalkThreads = walkers;
    SourceSelection many = Select(items, settings, host, fs);
    ASSERT_EQ(many.files, one.files);
    for (size_t i = 0; i < many.files.size(); ++i)
      ASSERT_TRUE(SameAttributes(many.attributes[i], one.attributes[i])) << many.files[i];
    EXPECT_FALSE(many.bStopped);
  }
  const std::string line = "** Error: Cannot access folder : " + root + "/d1/d2\n";
  // The host is shared by the three selections with 1, 2 and 8 walkers, and each reports the
  // unreadable folder once.
  EXPECT_EQ(host.result.ErrorCount(), 3);
  EXPECT_EQ(host.log, line + line + line);
}

// Requests a stop once the walk has listed `stopAt` folders and (with several walkers) holds that
// listing and every later one until the run's thread has seen the request, so that the stop falls
// in the middle of the walk whenever the run's thread looks.
class StopDuringWalk : public ForwardingFileSystem {
 public:
  // `holdUntilSeen` is meant for several walkers, where listings could otherwise all finish before
  // the run's thread looks for a stop.
  StopDuringWalk(int stopAt, bool holdUntilSeen) : m_stopAt(stopAt), m_hold(holdUntilSeen) {}

  bool ListFolder(const std::string& folder, const std::string& pattern, const EntryVisitor& visit,
                  int& err) override {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (++listings == m_stopAt) m_requested = true;
      // Waiting gives up the lock, so Requested and other listings can go on. The limit of 20
      // seconds keeps a run that never looks from hanging the test for good.
      if (m_requested && m_hold) m_seenChanged.wait_for(lock, std::chrono::seconds(20), [this] { return m_seen; });
    }
    return ForwardingFileSystem::ListFolder(folder, pattern, visit, err);
  }
  // The run's stop check.
  bool Requested() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the first look that finds the request wakes the held listings; later looks simply keep
    // answering yes.
    if (m_requested && !m_seen) {
      m_seen = true;
      m_seenChanged.notify_all();
    }
    return m_requested;
  }
  int Listings() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return listings;
  }

 private:
  const int m_stopAt;
  const bool m_hold;
  std::mutex m_mutex;
  std::condition_variable m_seenChanged;
  // Written by the walkers under the lock, so it is read through Listings, which takes the same
  // lock.
  int listings = 0;
  bool m_requested = false;
  bool m_seen = false;
};

class StopHost : public RecordingHost {
 public:
  explicit StopHost(StopDuringWalk& fs) : m_fs(fs) {}
  // Replaces the counted looks of RecordingHost, so the stop depends on how far the walk has come
  // and not on how often the run asks.
  bool IsStopRequested() const override { return m_fs.Requested(); }

 private:
  StopDuringWalk& m_fs;
};

TEST(SourceSelection, StopInTheMiddleOfABigWalkEndsIt) {
  TempDir dir;
  const std::string root = dir / "T";
  const int folders = static_cast<int>(MakeNestedTree(root, 4, 4).size());  // 341 folders
  for (unsigned walkers : {1u, 8u}) {
    SCOPED_TRACE(walkers);
    // The 40th listing raises the request. One walker has to end with exactly 40; eight may still
    // finish what they had begun, which must stay below 341 / 2 = 170.
    StopDuringWalk fs(40, walkers > 1);
    StopHost host(fs);
    CBackupLayout layout(fs);
    SourceSelection selection =
        SelectSourceFiles(ItemsUnder(root, {{IN_TREE, ""}}), {BACKUP_FULL, 0, walkers}, layout, host, fs);
    EXPECT_TRUE(selection.bStopped);
    EXPECT_TRUE(selection.files.empty());
    EXPECT_EQ(host.log, "No files matched the Folder/File list\n");
    // A stop is not an error: the run ends like one that matched no files, and `bStopped` is what
    // tells the two apart.
    EXPECT_EQ(host.result.Value(), OUTCOME_NOFILES);
    // One walker looks before every folder; several end with the listings under way.
    if (walkers == 1)
      EXPECT_EQ(fs.Listings(), 40);
    else
      EXPECT_LT(fs.Listings(), folders / 2);
  }
}

}  // namespace
