// What the synchronize job's copies are on real destinations: sparse files keep their holes, a file
// that grows while it is copied is copied as it was listed, a destination folder that is a link
// to a folder is flushed through the link, and on a destination that does not tell upper from
// lower case (exFAT through FUSE) names that differ only in case are reported, not copied over
// each other on every run.
#include "engine/synchronize/synchronize_job.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/exfat_mount.h"
#include "engine/synchronize_test_fixture.h"

using namespace synctest;
using testsupport::ReadTree;

namespace {

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

struct SyncCopiesTest : SyncFixture {
  SyncCopiesTest() { options->dwLogFlags = LOG_DETAILED; }
};

TEST_F(SyncCopiesTest, SparseFilesKeepTheirHolesAndContent) {
  for (unsigned threads : {1u, 4u}) {  // copied in turn, and ahead on helper threads
    SCOPED_TRACE(threads);
    StartOver();
    testsupport::WriteSparseFile(first + "/disk.img", kGiB, {{4096, std::string(8192, 's')}});
    MakeTimedTree(first, {{"plain.txt", "plain"}});
    ASSERT_EQ(RunJob(threads), RunEnd::Success) << Log();
    struct stat st {};
    ASSERT_EQ(stat((second + "/disk.img").c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), kGiB);
    EXPECT_LT(testsupport::AllocatedBytes(second + "/disk.img"), 1024u * 1024);
    EXPECT_TRUE(testsupport::SameContent(first + "/disk.img", second + "/disk.img"));
    EXPECT_EQ(ReadFile(second + "/plain.txt"), "plain");
  }
}

// The file grows right after the pass listed it: the copy holds what the listing saw, the log
// says so, and the file counts as copied without an error.
TEST_F(SyncCopiesTest, AFileThatGrowsWhileItIsCopiedIsCopiedAsItWasListed) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    StartOver();
    MakeTimedTree(first, {{"app.log", "listed part|"}, {"other.txt", "other"}});
    HookedFileSystem hooked;
    const std::string log = first + "/app.log";
    hooked.failCopy = [log](const std::string& source, int&) {
      if (source == log) std::ofstream(log, std::ios::binary | std::ios::app) << std::string(100000, 'g');
      return false;
    };
    {
      testsupport::FilesInUse use(services, hooked);
      ASSERT_EQ(RunJob(threads), RunEnd::Success) << Log();
    }
    EXPECT_EQ(ReadTree(second), (Tree{{"app.log", "listed part|"}, {"other.txt", "other"}}));
    EXPECT_EQ(Log(), Header() + "   Copy/Update " + log + "\n" +
                         "** File grew while it was read, saved at its earlier size : " + log + "\n" +
                         "   Copy/Update " + first + "/other.txt\n" + "Files processed: 2\nFolders synchronized.\n" +
                         kFinishedClean + "\n");
  }
}

TEST_F(SyncCopiesTest, ADestinationThatIsALinkToAFolderIsFlushedThroughTheLink) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    StartOver();
    fs::remove_all(place / "real");
    fs::create_directories(place / "real");
    fs::create_directory_symlink(place / "real", second);
    MakeTimedTree(first, {{"a.txt", "A"}, {"sub/b.txt", "B"}});
    EXPECT_EQ(RunJob(threads), RunEnd::Success);
    EXPECT_EQ(Log(), Header() + "   Copy/Update " + first + "/a.txt\n" + "   Copy/Update " + first + "/sub/b.txt\n" +
                         "Files processed: 2\nFolders synchronized.\n" + kFinishedClean + "\n");
    EXPECT_EQ(ReadTree(place / "real"), (Tree{{"a.txt", "A"}, {"sub/b.txt", "B"}}));
  }
}

// "README.txt" sorts before "Readme.txt", "Notes/" before "notes/": the first of each pair is
// copied, the second reported; the next run finds the first in line and reports the second again
// instead of copying it over the first.
TEST_F(SyncCopiesTest, NamesThatDifferOnlyInCaseAreReportedOnADestinationThatIgnoresCase) {
  testsupport::ExfatMount exfat;
  if (!exfat.Mounted()) GTEST_SKIP() << exfat.WhyNot();
  second = exfat.path() + "/mirror";
  Configure(SYNC_FIRST_TO_SECOND);
  MakeTimedTree(first, {{"README.txt", "upper"},
                        {"Readme.txt", "mixed"},
                        {"Notes/a.txt", "upper folder"},
                        {"notes/a.txt", "lower folder"},
                        {"notes/b.txt", "only one"}});
  const std::string tail = " on this destination, which does not tell upper from lower case\n";
  const std::string collisions =
      "** Cannot copy " + first + "/Readme.txt \t **Reason:Same file as " + second + "/README.txt" + tail +
      "** Cannot copy " + first + "/notes/a.txt \t **Reason:Same file as " + second + "/Notes/a.txt" + tail;
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    fs::remove_all(second);
    fs::remove(LogPath());
    EXPECT_EQ(RunJob(threads), RunEnd::Failed);
    std::string log = Log();
    for (const std::string& line : {"   Copy/Update " + first + "/Notes/a.txt\n",
                                    "   Copy/Update " + first + "/README.txt\n",
                                    "   Copy/Update " + first + "/notes/b.txt\n"})
      EXPECT_NE(log.find(line), std::string::npos) << line << log;
    EXPECT_NE(log.find("** Cannot copy " + first + "/Readme.txt \t **Reason:Same file as " + second +
                       "/README.txt" + tail),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("** Cannot copy " + first + "/notes/a.txt \t **Reason:Same file as " + second +
                       "/Notes/a.txt" + tail),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Files processed: 3\n"), std::string::npos) << log;
    EXPECT_EQ(ReadTree(second), (Tree{{"README.txt", "upper"}, {"Notes/a.txt", "upper folder"},
                                      {"Notes/b.txt", "only one"}}));

    // In line now: nothing is copied again, and the same two files are reported.
    fs::remove(LogPath());
    EXPECT_EQ(RunJob(threads), RunEnd::Failed);
    log = Log();
    EXPECT_EQ(log.find("Copy/Update"), std::string::npos) << log;
    EXPECT_NE(log.find(collisions), std::string::npos) << log;
    EXPECT_EQ(ReadTree(second), (Tree{{"README.txt", "upper"}, {"Notes/a.txt", "upper folder"},
                                      {"Notes/b.txt", "only one"}}));
  }
}

}  // namespace
