// The right disk: a backup whose destination's file system is remembered refuses to write into
// another one (the empty mount folder of an unplugged disk), on real mounts.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/backup_test_fixture.h"
#include "engine/run/destination_identity.h"
#include "store/database_lock.h"
#include "store/job_extras.h"
#include "support/tmpfs_mount.h"

using namespace backuptest;
using testsupport::Exists;
using testsupport::TmpfsMount;

namespace {

struct BackupDiskCheckTest : BackupFixture {
  CDatabaseLock lock;

  BackupDiskCheckTest() {
    EXPECT_EQ(lock.Acquire(home.data()), CDatabaseLock::Result::Held);
    WriteFile(src + "/a.txt", "alpha\n");
    WriteFile(src + "/sub/b.txt", "bravo\n");
    IncludeTree(src);
    UseMode(BACKUP_MODE_SINGLE_ZIP);
  }

  void WriteExtras(const std::string& lines) {
    WriteFile(home.data() + "00000007.dbx", "# Ostrana job settings\nversion = 1\n" + lines);
  }
  JobExtras Extras() {
    JobExtras extras;
    std::string problem;
    EXPECT_EQ(LoadJobExtras(7, extras, problem), JobExtrasLoad::Loaded) << problem;
    return extras;
  }
  // One run given the database's lock (or none); the log then holds only this run.
  RunEnd Run(bool withLock = true) {
    ClearLog();
    receiver = std::make_unique<testsupport::RecordingReceiver>();
    BackupRun run(services, *receiver, *entry, *settings, items, *options, DefaultZipFileIo());
    if (withLock) run.SetDatabaseLock(&lock);
    return run.Run();
  }
  bool Failed() const {
    const std::vector<intptr_t> statuses = receiver->Statuses();
    return std::find(statuses.begin(), statuses.end(), STATUS_FAILED) != statuses.end();
  }
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool EmptyFolder(const std::string& path) {
  return std::filesystem::is_directory(path) && std::filesystem::is_empty(path);
}

}  // namespace

TEST_F(BackupDiskCheckTest, AnotherDiskInTheDestinationsPlaceGetsNothingWritten) {
  TmpfsMount disk(4 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  const std::string destination = disk / "backups";
  SetFieldText(settings->szFirstFolder, destination);
  WriteExtras("disk.check = true\nother.key = kept\n");

  // The first successful run remembers the disk, keeping every other key.
  ASSERT_EQ(Run(), RunEnd::Success) << Log();
  JobExtras extras = Extras();
  const std::string remembered = extras.GetString(DISK_IDENTITY_KEY);
  FileSystemIdentity identity;
  ASSERT_TRUE(ParseDestinationIdentity(remembered, identity)) << remembered;
  EXPECT_EQ(identity.mountPoint, disk.path());
  EXPECT_EQ(identity.type, "tmpfs");
  EXPECT_EQ(extras.GetString("other.key"), "kept");
  EXPECT_TRUE(Contains(Log(), "Disk remembered for " + destination + " : " + DestinationIdentityText(identity) + "\n"))
      << Log();
  ASSERT_TRUE(Exists(destination + "/Docs.zip"));

  // The next runs on the same disk keep it as it is.
  ASSERT_EQ(Run(), RunEnd::Success) << Log();
  EXPECT_EQ(Extras().GetString(DISK_IDENTITY_KEY), remembered);
  EXPECT_FALSE(Contains(Log(), "Disk remembered")) << Log();

  // Unplugged: the mount folder is an empty folder of the system disk, the destination is gone.
  ASSERT_EQ(::umount2(disk.path().c_str(), MNT_DETACH), 0) << std::strerror(errno);
  ASSERT_TRUE(EmptyFolder(disk.path()));
  EXPECT_EQ(Run(), RunEnd::Failed);
  EXPECT_TRUE(Failed());
  const std::string log = Log();
  EXPECT_TRUE(Contains(log, "** Error : Wrong disk, nothing was written : " + destination + " \t **Expected: " +
                                DestinationIdentityText(identity) + " \t **Found: "))
      << log;
  EXPECT_TRUE(Contains(log, "Job finished at ")) << log;  // the run still closes (and mails)
  EXPECT_TRUE(EmptyFolder(disk.path()));
  EXPECT_EQ(Extras().GetString(DISK_IDENTITY_KEY), remembered);

  // Another disk mounted there, with an empty folder of the destination's name.
  ASSERT_EQ(::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=4194304"), 0) << std::strerror(errno);
  std::filesystem::create_directory(destination);
  EXPECT_EQ(Run(), RunEnd::Failed);
  EXPECT_TRUE(Contains(Log(), "** Error : Wrong disk, nothing was written : " + destination)) << Log();
  EXPECT_TRUE(EmptyFolder(destination));

  // Reset: the next run takes the disk it finds and remembers it.
  auto listEntry = NewZeroRecord<JobListRecord>();
  listEntry->nJobId = 7;
  std::string problem;
  ASSERT_TRUE(ResetDestinationIdentity(lock, *listEntry, problem)) << problem;
  EXPECT_FALSE(Extras().Has(DISK_IDENTITY_KEY));
  ASSERT_EQ(Run(), RunEnd::Success) << Log();
  EXPECT_TRUE(Exists(destination + "/Docs.zip"));
  const std::string renewed = Extras().GetString(DISK_IDENTITY_KEY);
  EXPECT_FALSE(renewed.empty());
  EXPECT_NE(renewed, remembered);
}

// The program before the job may be what mounts the disk: the check comes after it.
TEST_F(BackupDiskCheckTest, CheckedAfterTheProgramBeforeTheJob) {
  if (!Exists("/usr/bin/mount")) GTEST_SKIP() << "no /usr/bin/mount";
  TmpfsMount disk(4 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  // A second mount of the same file system keeps it while its first mount point is unmounted.
  TempDir keeper;
  ASSERT_EQ(::mount(disk.path().c_str(), keeper.path().c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmountKeeper{keeper.path()};
  const std::string destination = disk / "backups";
  SetFieldText(settings->szFirstFolder, destination);
  WriteExtras("disk.check = true\n");
  ASSERT_EQ(Run(), RunEnd::Success) << Log();
  ASSERT_EQ(::umount2(disk.path().c_str(), MNT_DETACH), 0);

  settings->dwActions = ACT_RUN_BEFORE | ACT_WAIT_BEFORE;
  SetFieldText(settings->szProgramBefore, "/usr/bin/mount --bind " + keeper.path() + " " + disk.path());
  EXPECT_EQ(Run(), RunEnd::Success) << Log();
  const std::string log = Log();
  EXPECT_FALSE(Contains(log, "Wrong disk")) << log;
  EXPECT_TRUE(Exists(keeper.path() + "/backups/Docs.zip"));
}

TEST_F(BackupDiskCheckTest, WithoutTheCheckNothingIsRememberedOrWritten) {
  // No extras file: the run reads none and writes none.
  ASSERT_EQ(Run(), RunEnd::Success) << Log();
  EXPECT_FALSE(Exists(home.data() + "00000007.dbx"));
  EXPECT_FALSE(Contains(Log(), "Disk")) << Log();

  // The check off: nothing remembered either.
  WriteExtras("disk.check = false\n");
  ASSERT_EQ(Run(), RunEnd::Success) << Log();
  EXPECT_FALSE(Extras().Has(DISK_IDENTITY_KEY));

  // A run that cannot store what it learnt says so, and ends with errors.
  WriteExtras("disk.check = true\n");
  EXPECT_EQ(Run(false), RunEnd::Failed);
  EXPECT_TRUE(Contains(Log(), "** Error : The disk could not be remembered for : " + dest)) << Log();
  EXPECT_FALSE(Extras().Has(DISK_IDENTITY_KEY));

  // An identity that this program did not write is not trusted: nothing is written.
  WriteExtras("disk.check = true\ndisk.identity = /media/somewhere\n");
  std::filesystem::remove_all(dest);
  EXPECT_EQ(Run(), RunEnd::Failed);
  EXPECT_TRUE(Contains(Log(), "** Error : The remembered disk of the job cannot be read, reset it : disk.identity\n"))
      << Log();
  EXPECT_FALSE(Exists(dest));
}
