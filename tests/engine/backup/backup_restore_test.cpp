// Backups made by the backup job and brought back by the restore job: Full, then Incremental and
// Differential runs on a changing tree, in both compressed modes, with and without a password.
// The restored tree must equal the source byte for byte, with its modification times.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/backupset/backup_index.h"
#include "engine/backup_test_fixture.h"
#include "store/run_state.h"

using backuptest::BackupFixture;
using backuptest::MtimeNs;
using backuptest::SetMtime;
using testsupport::ReadTree;
using testsupport::Tree;

namespace {

// Fixture that runs real backup jobs and feeds their index files to real restore jobs. Backup
// returns the index path, Restore turns that index into a restore list aimed at `restored`, and
// ExpectRestoredEqualsSource compares the two trees.
struct RoundTrip : BackupFixture {
  const std::string restored = work / "restored";

  // Runs a backup named `name` of `src` and returns its index path.
  std::string Backup(const std::string& name, int32_t backupType) {
    // Each run in a chain needs its own name, or it would replace the archive and index that a
    // later restore still reads.
    SetFieldText(settings->szFileName, name);
    settings->nBackupType = backupType;
    EXPECT_EQ(RunBackup(), RunEnd::Success) << Log();
    return dest + "/" + name + ".oix";
  }

  // Restores every file of the index below `restored`, keeping the paths relative to `src`.
  RunEnd Restore(const std::string& indexPath, int32_t mode, const std::string& password) {
    FileItemList restoreItems;
    // A missing index gives an empty list instead of an error here, and the restore job still runs
    // with it.
    std::vector<std::string> lines = testsupport::Exists(indexPath)
                                         ? SplitIndexLines(testsupport::ReadFile(indexPath))
                                         : std::vector<std::string>{};
    for (size_t i = 1; i < lines.size(); ++i) {
      IndexLine line;
      std::string error;
      EXPECT_TRUE(ParseIndexLine(lines[i], line, error)) << error;
      auto item = std::make_unique<FileItem>();
      item->dwFlags = ITEM_INCLUDE | ITEM_FILE;
      item->strPath = FormatIndexLine(restored + line.path.substr(src.size()), line.location);
      restoreItems.push_back(std::move(item));
    }
    auto restoreEntry = NewZeroRecord<JobListRecord>();
    restoreEntry->nJobId = 8;
    restoreEntry->nJobType = JOB_RESTORE;
    auto restoreSettings = NewZeroRecord<JobSettingsRecord>();
    restoreSettings->nJobType = JOB_RESTORE;
    restoreSettings->nMode = mode;
    // Overwriting is needed for chains, where a later backup replaces files that the full one has
    // just brought back.
    restoreSettings->dwOptions = JOBOPT_OVERWRITE | (password.empty() ? 0u : JOBOPT_PASSWORD);
    SetFieldText(restoreSettings->szName, "Bring back");
    SetFieldText(restoreSettings->szFirstFolder, indexPath);
    SetFieldText(restoreSettings->szPassword, password);
    testsupport::RecordingReceiver restoreReceiver;
    CJobRun run(services, restoreReceiver, *restoreEntry, *restoreSettings, restoreItems, *options, false);
    return run.Run();
  }

  void ExpectRestoredEqualsSource() {
    EXPECT_EQ(ReadTree(restored), ReadTree(src));
    for (const auto& [relative, content] : ReadTree(src)) {
      SCOPED_TRACE(relative);
      // ZIP keeps whole seconds (the extended timestamp).
      EXPECT_EQ(MtimeNs(restored + "/" + relative) / 1000000000, MtimeNs(src + "/" + relative) / 1000000000);
    }
  }
};

}  // namespace

TEST_F(RoundTrip, FullThenIncrementalChainRestoresTheCurrentTree) {
  struct Case { int32_t mode; const char* password; };
  const Case cases[] = {{1, ""}, {1, "s3cret"}, {2, ""}, {2, "s3cret"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (*c.password ? " with password" : ""));
    std::filesystem::remove_all(src);
    std::filesystem::remove_all(dest);
    std::filesystem::remove_all(restored);
    // The fixture's list outlives one pass of the loop, and IncludeTree is called again below for
    // the new tree.
    items.clear();
    // The bar in one name checks that it survives being written to an index line and parsed again.
    testsupport::MakeTree(src, {{"a.txt", "alpha\n"},
                                {"deep/er/b.bin", std::string(200000, '\x7f') + "tail"},
                                {"empty", ""},
                                {"name with | bar.txt", "bar\n"},
                                {"old/1965.txt", "from before 1970\n"}});
    SetMtime(src + "/a.txt", 1600000000);
    SetMtime(src + "/deep/er/b.bin", 1600000123);
    // Classic ZIP times start in 1980 and count in steps of two seconds, so this time can survive
    // only through the extended timestamp.
    SetMtime(src + "/old/1965.txt", -140000001);  // 25 July 1965, an odd second
    IncludeTree(src);
    UseMode(c.mode, c.password[0] ? JOBOPT_PASSWORD : 0, c.password);

    const std::string full = Backup("Full", BACKUP_FULL);
    testsupport::WriteFile(src + "/a.txt", "alpha, changed\n");
    SetMtime(src + "/a.txt", 1700000000);
    const std::string incremental = Backup("Incr", BACKUP_INCREMENTAL);
    EXPECT_EQ(SplitIndexLines(testsupport::ReadFile(incremental)).size(), 2u) << "header and the changed file";

    // The source already holds the changed a.txt, so reading "alpha\n" back proves that the
    // content came from the full archive.
    EXPECT_EQ(Restore(full, c.mode, c.password), RunEnd::Success);
    EXPECT_EQ(testsupport::ReadFile(restored + "/a.txt"), "alpha\n");
    // Must follow the full restore: this backup holds a.txt alone, and in the opposite order the
    // full one would put the old content back.
    EXPECT_EQ(Restore(incremental, c.mode, c.password), RunEnd::Success);
    ExpectRestoredEqualsSource();
    // Compared with the fixed value as well, since the check above only shows that source and copy
    // agree.
    EXPECT_EQ(MtimeNs(restored + "/old/1965.txt"), -140000001LL * 1000000000);
  }
}

TEST_F(RoundTrip, DifferentialTakesEverythingSinceTheFullBackupEachTime) {
  testsupport::MakeTree(src, {{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}});
  IncludeTree(src);
  UseMode(1);
  Backup("Full", BACKUP_FULL);
  testsupport::WriteFile(src + "/a.txt", "A2");
  const std::string first = Backup("Diff1", BACKUP_DIFFERENTIAL);
  testsupport::WriteFile(src + "/b.txt", "B2");
  // The first differential must leave a.txt marked as changed. This index then has the header,
  // a.txt and b.txt, while an incremental run would have listed b.txt alone.
  const std::string second = Backup("Diff2", BACKUP_DIFFERENTIAL);
  EXPECT_EQ(SplitIndexLines(testsupport::ReadFile(first)).size(), 2u);
  EXPECT_EQ(SplitIndexLines(testsupport::ReadFile(second)).size(), 3u) << "a.txt again, and b.txt";

  EXPECT_EQ(Restore(dest + "/Full.oix", 1, ""), RunEnd::Success);
  // The full backup and the latest differential are enough: c.txt comes from the first, a.txt and
  // b.txt from the second, and Diff1 is not needed.
  EXPECT_EQ(Restore(second, 1, ""), RunEnd::Success);
  ExpectRestoredEqualsSource();
}

TEST_F(RoundTrip, WrongPasswordLeavesTheRestoredFilesAsTheyWere) {
  testsupport::MakeTree(src, {{"a.txt", "secret content"}});
  IncludeTree(src);
  UseMode(1, JOBOPT_PASSWORD, "right");
  const std::string index = Backup("Locked", BACKUP_FULL);
  // Placed exactly where the restore would write. Restore allows overwriting, so it is the failed
  // decryption that must keep this file as it is.
  testsupport::WriteFile(restored + "/a.txt", "the user's own copy");
  EXPECT_EQ(Restore(index, 1, "wrong"), RunEnd::Failed);
  EXPECT_EQ(testsupport::ReadFile(restored + "/a.txt"), "the user's own copy");
}
