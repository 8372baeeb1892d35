// Emptying the backup folder before a backup (JOBOPT_ERASE_DESTINATION) never touches a source:
// the backup folder and the sources are compared where their paths lead, not as they are spelled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/backup_test_fixture.h"

using namespace backuptest;
using testsupport::Exists;
using testsupport::ReadTree;

namespace {

// The folders matter as much as the files: "other" must exist for the spelling source/other/.. to
// lead back to the source, and "Backup" gives a destination that lies inside it.
const Tree kSource = {{"a.txt", "alpha\n"}, {"other/x.txt", "x-ray\n"}, {"Backup/old.txt", "kept in the source\n"}};

// The links are made once and dangle until MakeTrees builds the folders they point to. They live
// outside real, so they survive each rebuild and lead into the new tree.
struct BackupEraseTest : BackupFixture {
  const std::string real = work / "real";
  const std::string source = real + "/src";

  BackupEraseTest() {
    // work/src-link -> real/src, work/real-link -> real, work/items/notes.lnk -> real/keep/notes.txt
    std::filesystem::create_directories(work / "items");
    std::filesystem::create_directory_symlink(source, work / "src-link");
    std::filesystem::create_directory_symlink(real, work / "real-link");
    std::filesystem::create_symlink(real + "/keep/notes.txt", work / "items/notes.lnk");
  }

  // Puts back the state every case starts from, whatever the case before erased or wrote. The file
  // in src2 is the one that a permitted erase must remove.
  void MakeTrees() {
    std::filesystem::remove_all(real);
    testsupport::MakeTree(source, kSource);
    WriteFile(real + "/keep/notes.txt", "notes\n");
    WriteFile(real + "/src2/stale.txt", "from an earlier backup\n");
  }

  void IncludeFile(const std::string& path) {
    auto item = std::make_unique<FileItem>();
    item->dwFlags = ITEM_INCLUDE | ITEM_FILE;
    item->strPath = path;
    items.push_back(std::move(item));
  }

  // Every source file is still there as it was.
  void ExpectSourcesWhole() {
    // A failed ASSERT leaves only this helper, so the calling loop still goes on to its next case.
    for (const auto& [path, content] : kSource) {
      ASSERT_TRUE(Exists(source + "/" + path)) << path;
      EXPECT_EQ(ReadFile(source + "/" + path), content) << path;
    }
    ASSERT_TRUE(Exists(real + "/keep/notes.txt"));
    EXPECT_EQ(ReadFile(real + "/keep/notes.txt"), "notes\n");
  }
};

// The log line is this text followed by the backup folder and a line end, so a case passes only
// with the right one of the two reasons.
const std::string kHolds = "** Error : The backup folder holds files that are backed up, it was not erased : ";
const std::string kInside = "** Error : The backup folder lies inside a folder that is backed up, it was not erased : ";

}  // namespace

TEST_F(BackupEraseTest, ABackupFolderThatIsOrHoldsOrLiesInsideASourceIsNeverErasedHoweverItIsSpelled) {
  struct Case {
    const char* name;
    std::string include;   // the included folder
    std::string linkItem;  // a file item, "" for none
    std::string destination;
    const char* fileName;
    const std::string* refusal;  // nullptr: the backup folder is erased
  };
  // For example, work/real-link with the file name "src" leads to real/src, the source itself,
  // although the two paths share no text below work. The last case is the reverse: real/src is a
  // textual prefix of real/src2, yet they are separate folders, so a plain prefix comparison would
  // refuse it wrongly.
  const Case cases[] = {
      {"a sub-folder and back", source, "", source + "/other/..", "", &kHolds},
      {"the folder and a dot", source, "", source + "/.", "", &kHolds},
      {"a doubled slash", source, "", source + "//", "", &kHolds},
      {"a link to the source", source, "", work / "src-link", "", &kHolds},
      {"the source through a link to its parent", source, "", work / "real-link", "src", &kHolds},
      {"the source's parent through a link", source, "", work / "real-link", "", &kHolds},
      {"a source item named through a link", work / "real-link/src", "", real, "src", &kHolds},
      {"the target of an included link", source, work / "items/notes.lnk", real, "keep", &kHolds},
      {"a folder inside the source", source, "", source, "Backup", &kInside},
      {"a folder inside the source through a link", source, "", work / "src-link", "Backup", &kInside},
      {"a sibling whose name begins alike", source, "", real, "src2", nullptr},
  };
  for (int32_t mode : {BACKUP_MODE_COPY, BACKUP_MODE_ZIP_PER_FILE}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode == BACKUP_MODE_COPY ? ", copy" : ", zip per file"));
      MakeTrees();
      ClearLog();
      // Items add up in the list, so the previous case's folder and link have to go before this
      // case's are included.
      items.clear();
      IncludeTree(c.include);
      if (!c.linkItem.empty()) IncludeFile(c.linkItem);
      SetFieldText(settings->szFirstFolder, c.destination);
      SetFieldText(settings->szFileName, c.fileName);
      UseMode(mode, JOBOPT_ERASE_DESTINATION);
      // Built from the destination as the case spells it: the refusal names the folder in the
      // job's own spelling, even though the comparison follows links.
      const std::string base = BackupBaseName(c.destination, c.fileName, 0, LocalDateTime{});

      const RunEnd end = RunBackup();
      if (c.refusal) {
        EXPECT_EQ(end, RunEnd::Failed);
        EXPECT_NE(Log().find(*c.refusal + base + "\n"), std::string::npos) << Log();
        ExpectSourcesWhole();
      } else {
        EXPECT_EQ(end, RunEnd::Success) << Log();
        EXPECT_FALSE(Exists(real + "/src2/stale.txt")) << "the earlier backup was not erased";
        // An erase that is allowed must still leave the neighbouring source alone.
        ExpectSourcesWhole();
      }
    }
  }
}
