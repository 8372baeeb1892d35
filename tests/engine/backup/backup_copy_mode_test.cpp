// Copies of No Compression on real file systems: sparse files keep their holes, and on a
// destination that does not tell upper from lower case (exFAT through FUSE) two files whose
// names differ only in case never overwrite each other in silence.
#include "engine/backup/backup_copy_mode.h"

#include <gtest/gtest.h>

#include "engine/backup_test_fixture.h"
#include "store/run_state.h"
#include "support/exfat_mount.h"

using namespace backuptest;
using testsupport::Exists;
using testsupport::ReadTree;

namespace {

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

struct CopyModeTest : BackupFixture {
  CopyModeTest() {
    IncludeTree(src);
    UseMode(BACKUP_MODE_COPY);
    options->dwLogFlags |= LOG_DETAILED;
  }
};

TEST_F(CopyModeTest, SparseFilesKeepTheirHolesAndContent) {
  testsupport::WriteSparseFile(src + "/disk.img", kGiB, {{0, std::string(4096, 'a')}, {kGiB - 4096, "end"}});
  WriteFile(src + "/plain.txt", "plain");
  for (unsigned threads : {1u, 4u}) {  // copied in turn, and ahead on helper threads
    SCOPED_TRACE(threads);
    ASSERT_EQ(RunBackup(DefaultZipFileIo(), threads), RunEnd::Success) << Log();
    const std::string copy = Base() + "/src/disk.img";
    struct stat st {};
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), kGiB);
    EXPECT_LT(testsupport::AllocatedBytes(copy), 1024u * 1024);
    EXPECT_TRUE(testsupport::SameContent(src + "/disk.img", copy));
    EXPECT_EQ(ReadFile(Base() + "/src/plain.txt"), "plain");
  }
}

// "README.txt" sorts before "Readme.txt", and "Notes/" before "notes/": the first of each pair is
// copied, the second is reported with its reason and leaves the first as it was.
TEST_F(CopyModeTest, NamesThatDifferOnlyInCaseAreReportedOnADestinationThatIgnoresCase) {
  testsupport::ExfatMount exfat;
  if (!exfat.Mounted()) GTEST_SKIP() << exfat.WhyNot();
  SetFieldText(settings->szFirstFolder, exfat.path() + "/dest");
  testsupport::MakeTree(src, {{"README.txt", "upper"},
                              {"Readme.txt", "mixed"},
                              {"Notes/a.txt", "upper folder"},
                              {"Notes/b.txt", "only one"},
                              {"notes/a.txt", "lower folder"},
                              {"other.txt", "other"}});
  const std::string base = exfat.path() + "/dest/Docs/src";
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(RunBackup(DefaultZipFileIo(), threads), RunEnd::Failed);
    const std::string log = Log();
    for (const char* copied : {"README.txt", "Notes/a.txt", "Notes/b.txt", "other.txt"})
      EXPECT_NE(log.find("   Copy " + src + "/" + copied + "\n"), std::string::npos) << copied << "\n" << log;
    const std::string reason = " \t **Reason:Same file as ";
    const std::string tail = " on this destination, which does not tell upper from lower case\n";
    EXPECT_NE(log.find("** Cannot copy " + src + "/Readme.txt ==> " + base + "/Readme.txt" + reason + base +
                       "/README.txt" + tail),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("** Cannot copy " + src + "/notes/a.txt ==> " + base + "/notes/a.txt" + reason + base +
                       "/Notes/a.txt" + tail),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Files processed: 4\n"), std::string::npos) << log;
    EXPECT_EQ(ReadTree(base), (Tree{{"README.txt", "upper"},
                                    {"Notes/a.txt", "upper folder"},
                                    {"Notes/b.txt", "only one"},
                                    {"other.txt", "other"}}));
    ClearLog();
  }
}

}  // namespace
