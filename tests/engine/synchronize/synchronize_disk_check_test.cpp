// The right disk for a synchronize: both folders are remembered, and a run whose folder now lies
// on another file system copies nothing either way.
#include <sys/mount.h>

#include <cstring>

#include "engine/run/destination_identity.h"
#include "engine/synchronize_test_fixture.h"
#include "store/database_lock.h"
#include "store/job_extras.h"
#include "support/tmpfs_mount.h"

using namespace synctest;

TEST_F(SyncFixture, BothWaysIntoAnUnpluggedDiskCopiesNothing) {
  testsupport::TmpfsMount disk(4 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  CDatabaseLock lock;
  ASSERT_EQ(lock.Acquire(home.data()), CDatabaseLock::Result::Held);
  second = disk / "mirror";
  Configure(SYNC_BOTH);
  MakeTimedTree(first, {{"a.txt", "alpha"}, {"sub/b.txt", "bravo"}});
  testsupport::WriteFile(home.data() + "00000007.dbx", "# Ostrana job settings\nversion = 1\ndisk.check = true\n");
  const auto run = [&] {
    std::filesystem::remove(LogPath());
    receiver = std::make_unique<RecordingReceiver>();
    CJobRun job(services, *receiver, *entry, *settings, items, *options, false);
    job.SetDatabaseLock(&lock);
    return job.Run();
  };

  ASSERT_EQ(run(), RunEnd::Success) << Log();
  JobExtras extras;
  std::string problem;
  ASSERT_EQ(LoadJobExtras(7, extras, problem), JobExtrasLoad::Loaded);
  FileSystemIdentity secondDisk, firstDisk;
  ASSERT_TRUE(ParseDestinationIdentity(extras.GetString(DISK_IDENTITY_KEY), secondDisk));
  ASSERT_TRUE(ParseDestinationIdentity(extras.GetString(DISK_IDENTITY_FIRST_KEY), firstDisk));
  EXPECT_EQ(secondDisk.mountPoint, disk.path());
  EXPECT_NE(firstDisk, secondDisk);
  EXPECT_EQ(ReadFile(second + "/sub/b.txt"), "bravo");

  // Unplugged, its mount folder left with an empty folder of the second folder's name: the first
  // pass would fill the system disk, the second find nothing to bring back.
  ASSERT_EQ(::umount2(disk.path().c_str(), MNT_DETACH), 0) << std::strerror(errno);
  std::filesystem::create_directory(second);
  testsupport::WriteFile(first + "/new.txt", "new");
  EXPECT_EQ(run(), RunEnd::Failed);
  const std::string log = Log();
  EXPECT_NE(log.find("** Error : Wrong disk, nothing was written : " + second), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::is_empty(second));
  EXPECT_EQ(testsupport::ReadTree(first), (Tree{{"a.txt", "alpha"}, {"sub/b.txt", "bravo"}, {"new.txt", "new"}}));
  const std::vector<intptr_t> statuses = Statuses();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), STATUS_FAILED), statuses.end());
}

// An empty folder may be the mount folder of a disk not plugged in: its file system is not taken
// for the job's disk, and neither is the one above a folder that was never made.
TEST_F(SyncFixture, EmptyOrMissingFoldersAreNotRemembered) {
  CDatabaseLock lock;
  ASSERT_EQ(lock.Acquire(home.data()), CDatabaseLock::Result::Held);
  std::filesystem::create_directories(first);
  testsupport::WriteFile(home.data() + "00000007.dbx", "# Ostrana job settings\nversion = 1\ndisk.check = true\n");
  receiver = std::make_unique<RecordingReceiver>();
  CJobRun job(services, *receiver, *entry, *settings, items, *options, false);
  job.SetDatabaseLock(&lock);
  EXPECT_EQ(job.Run(), RunEnd::Success) << Log();
  JobExtras extras;
  std::string problem;
  ASSERT_EQ(LoadJobExtras(7, extras, problem), JobExtrasLoad::Loaded);
  EXPECT_FALSE(extras.Has(DISK_IDENTITY_KEY));
  EXPECT_FALSE(extras.Has(DISK_IDENTITY_FIRST_KEY));
}
