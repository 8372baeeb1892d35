// Backups of trees with folders that cannot be read: each such folder is reported and counted and
// makes the run fail, while every file that could be found is still saved, in every mode.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "engine/backup_test_fixture.h"
#include "support/long_path.h"

using namespace backuptest;
using testsupport::Exists;
using testsupport::ReadTree;

namespace {

// Two files lie at different depths below Secret. Once Secret cannot be listed neither can be
// found, so they appear in no count and no log line, and the first test expects just the three
// other files.
const Tree kTree = {{"a.txt", "alpha\n"}, {"b.txt", "bravo\n"}, {"Secret/s.txt", "hidden away\n"},
                    {"Secret/deeper/d.txt", "deeper\n"}, {"sub/c.txt", std::string(200000, 'c')}};

struct ModeCase {
  int32_t mode;
  const char* name;
};
const ModeCase kModes[] = {{BACKUP_MODE_COPY, "copy"}, {BACKUP_MODE_SINGLE_ZIP, "single zip"},
                           {BACKUP_MODE_ZIP_PER_FILE, "zip per file"}};

// Folders whose listing fails with EACCES, as a folder of mode 000 or 0311 does for anyone but root.
class UnreadableFolders : public ForwardingFileSystem {
 public:
  explicit UnreadableFolders(std::vector<std::string> folders) : m_folders(std::move(folders)) {}
  bool ListFolder(const std::string& folder, const std::string& pattern, const EntryVisitor& visit,
                  int& err) override {
    // The match is on the exact string, so folders are given without a trailing slash.
    // Secret/deeper is not in the list: a walk that still went into it would list it normally, and
    // d.txt would turn up among the saved files.
    if (std::find(m_folders.begin(), m_folders.end(), folder) != m_folders.end()) {
      err = EACCES;
      return false;
    }
    return ForwardingFileSystem::ListFolder(folder, pattern, visit, err);
  }

 private:
  std::vector<std::string> m_folders;
};

struct BackupUnreadableFolderTest : BackupFixture {
  std::string Where() const {
    // A single ZIP is announced by its archive path, the other two modes by the folder that holds
    // what they save.
    return settings->nMode == BACKUP_MODE_SINGLE_ZIP ? "Backup File : " + Archive() + "\n"
                                                     : "Backup Folder : " + Base() + "\n";
  }
  std::string Label() const { return settings->nMode == BACKUP_MODE_COPY ? "   Copy " : "   Compress "; }
  // The files saved, relative to src, as the backup holds them.
  std::vector<std::string> Saved() const {
    std::vector<std::string> saved;
    if (settings->nMode == BACKUP_MODE_COPY) {
      for (const auto& [relative, content] : ReadTree(Base() + "/src")) saved.push_back(relative);
      return saved;
    }
    std::vector<std::string> lines = SplitIndexLines(ReadFile(Index()));
    for (size_t i = 1; i < lines.size(); ++i) {
      IndexLine line;
      std::string error;
      EXPECT_TRUE(ParseIndexLine(lines[i], line, error)) << error;
      // Index paths are absolute; cutting off src and its slash makes them comparable with what
      // copy mode returns.
      saved.push_back(line.path.substr(src.size() + 1));
    }
    return saved;
  }
};

}  // namespace

TEST_F(BackupUnreadableFolderTest, FolderThatCannotBeListedIsReportedAndTheRestIsSaved) {
  IncludeTree(src);
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(m.name);
    // Source and backup are rebuilt for each mode, so a file saved by an earlier mode cannot pass
    // as saved by this one.
    std::filesystem::remove_all(src);
    std::filesystem::remove_all(dest);
    testsupport::MakeTree(src, kTree);
    ClearLog();
    UseMode(m.mode);
    UnreadableFolders fs({src + "/Secret"});
    testsupport::FilesInUse fsOverride(services, fs);
    EXPECT_EQ(RunBackup(), RunEnd::Failed);
    // The error stands before the backup's location because folders are listed before saving
    // starts. Secret counts as one error, however much lies below it, and is not among the files
    // processed.
    EXPECT_EQ(Log(), kHeader + "** Error: Cannot access folder : " + src + "/Secret\n" + Where() + Label() + src +
                         "/a.txt\n" + Label() + src + "/b.txt\n" + Label() + src + "/sub/c.txt\n" +
                         "Files processed: 3\nFiles with errors: 1\n"
                         "Job finished at 05/17/2026 02:30 PM with * ERRORS *\n\n");
    // STATUS_FAILED goes out when the folder fails, ahead of the progress values. For three files
    // these are 1/3, 2/3 and 3/3 in whole percent, rounded down: 33, 66, 100. The last two notices
    // repeat the failure and close the run.
    EXPECT_EQ(receiver->Statuses(),
              (std::vector<intptr_t>{STATUS_RUNNING, STATUS_FAILED, 33, 66, 100, STATUS_FAILED, 100}));
    EXPECT_EQ(Saved(), (std::vector<std::string>{"a.txt", "b.txt", "sub/c.txt"}));
  }
}

TEST_F(BackupUnreadableFolderTest, NothingElseToSaveFailsTheRun) {
  testsupport::MakeTree(src, kTree);
  // The unreadable folder is itself the included one, so the selection ends up empty. No location
  // line is logged and no archive is made, but the folder's error still makes the run fail.
  IncludeTree(src + "/Secret");
  UseMode(BACKUP_MODE_SINGLE_ZIP);
  UnreadableFolders fs({src + "/Secret"});
  testsupport::FilesInUse fsOverride(services, fs);
  EXPECT_EQ(RunBackup(), RunEnd::Failed);
  EXPECT_EQ(Log(), kHeader + "** Error: Cannot access folder : " + src + "/Secret\n" +
                       "No files matched the Folder/File list\n" + "Files processed: 0\nFiles with errors: 1\n" +
                       "Job finished at 05/17/2026 02:30 PM with * ERRORS *\n\n");
  EXPECT_EQ(receiver->Statuses(), (std::vector<intptr_t>{STATUS_RUNNING, STATUS_FAILED, 100}));
  EXPECT_FALSE(Exists(Archive()));
}

// A folder whose path is longer than the system takes cannot be listed, in a real tree.
TEST_F(BackupUnreadableFolderTest, FolderWhosePathIsTooLongIsReportedAndTheRestIsSaved) {
  testsupport::MakeTree(src, {{"a.txt", "alpha\n"}});
  // The copies of the files beside it still fit below the backup folder.
  testsupport::FolderChain chain(src, 4000);
  // With a chain path of about 4000 bytes, a slash and 120 more characters make about 4121, beyond
  // the 4096 of Linux's PATH_MAX, while "/short.txt" makes about 4010 and still fits. The listing
  // therefore fails in the real file system, with no override.
  const std::string longFolder = std::string(120, 'e');
  chain.Write("short.txt", "short\n");
  chain.Write(longFolder + "/inner.txt", "out of reach\n");
  IncludeTree(src);
  const std::string relative = chain.Path().substr(src.size() + 1) + "/short.txt";
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(m.name);
    // The source tree serves all three modes unchanged, so just the backup is cleared between
    // them.
    std::filesystem::remove_all(dest);
    ClearLog();
    UseMode(m.mode);
    EXPECT_EQ(RunBackup(), RunEnd::Failed);
    EXPECT_EQ(Log(), kHeader + "** Error: Cannot access folder : " + chain.Path() + "/" + longFolder + "\n" + Where() +
                         Label() + chain.Path() + "/short.txt\n" + Label() + src + "/a.txt\n" +
                         "Files processed: 2\nFiles with errors: 1\n"
                         "Job finished at 05/17/2026 02:30 PM with * ERRORS *\n\n");
    EXPECT_EQ(Saved(), (std::vector<std::string>{relative, "a.txt"}));
  }
}
