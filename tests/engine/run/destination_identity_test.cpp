// The remembered file system of a job's folders: its stored form, the comparison, the look-up of a
// folder that is not there, and the reset.
#include "engine/run/destination_identity.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/fs/file_system.h"
#include "store/job_extras.h"
#include "store/run_state.h"
#include "support/program_folder.h"
#include "support/test_tree.h"

namespace {

FileSystemIdentity Id(std::string uuid, uint64_t fsid, std::string mount, std::string type = "ext4") {
  FileSystemIdentity identity;
  identity.uuid = std::move(uuid);
  identity.fsid = fsid;
  identity.mountPoint = std::move(mount);
  identity.type = std::move(type);
  return identity;
}

}  // namespace

TEST(DestinationIdentity, StoredFormGivesBackWhatWasStored) {
  // Each row strains one part of the format: a uuid with a full 16-digit fsid, a 14-digit fsid
  // that needs leading zeros, a mount point with a blank, a semicolon, a backslash and a trailing
  // blank, and raw bytes that are not valid UTF-8 beside an empty type.
  const FileSystemIdentity cases[] = {
      Id("2f1c-88aa", 0x1234abcd5678ef90, "/media/ann/Backup"),
      Id("", 0xc51212142bd61b, "/", "tmpfs"),
      Id("", 0, "/media/ann/My Disk;2 \\ end ", "fuse.sshfs"),
      Id("", 7, "/media/j\xc3\xbcrgen/\x01\xff", ""),
  };
  for (const FileSystemIdentity& identity : cases) {
    SCOPED_TRACE(identity.mountPoint);
    const std::string stored = FormatDestinationIdentity(identity);
    // The text is kept as a value of the job's extras, so it has to pass their own check, and
    // blanks in a mount point must come out escaped.
    EXPECT_TRUE(JobExtras::IsValidValue(stored)) << stored;
    EXPECT_EQ(stored.find(' '), std::string::npos) << stored;
    FileSystemIdentity parsed;
    ASSERT_TRUE(ParseDestinationIdentity(stored, parsed)) << stored;
    EXPECT_EQ(parsed, identity);
  }
  // The exact text: 0x1f is padded to 16 hexadecimal digits, and the blank, code 32, becomes a
  // backslash with its three octal digits, 040.
  EXPECT_EQ(FormatDestinationIdentity(Id("2f1c-88aa", 0x1f, "/media/My Disk")),
            "uuid=2f1c-88aa;fsid=000000000000001f;type=ext4;mount=/media/My\\040Disk");
}

TEST(DestinationIdentity, TextsItDidNotWriteAreRefused) {
  // A file system without a uuid is stored with that field left out, which is why "uuid=;" is
  // refused although the identities without a uuid above parse back. In the bad escape, 9 is no
  // octal digit and the third digit is absent.
  const char* cases[] = {
      "",
      "fsid=000000000000001f;type=ext4",                         // no mount point
      "fsid=1f;type=ext4;mount=/media",                          // fsid not 16 digits
      "fsid=00000000000000zz;type=ext4;mount=/media",
      "uuid=;fsid=000000000000001f;type=ext4;mount=/media",
      "fsid=000000000000001f;type=ext4;mount=media",             // relative
      "fsid=000000000000001f;type=ext4;mount=/media;extra=1",
      "fsid=000000000000001f;mount=/media;type=ext4",            // out of order
      "fsid=000000000000001f;type=ext4;mount=/a\\09",            // bad escape
      "fsid=000000000000001f;type=ext4;mount=/a b",              // raw blank
      "/media/ann/Backup",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    FileSystemIdentity parsed;
    EXPECT_FALSE(ParseDestinationIdentity(text, parsed));
  }
}

TEST(DestinationIdentity, SameFileSystemByUuidElseByIdAndMountPoint) {
  struct Case {
    const char* what;
    FileSystemIdentity remembered, found;
    bool same;
  };
  // A uuid on both sides decides alone: u1 matches u1 though fsid and mount point differ, and u2
  // fails though both agree. Without uuids, the fsid and the mount point must both match.
  const Case cases[] = {
      {"same uuid, mounted elsewhere", Id("u1", 1, "/media/a"), Id("u1", 2, "/media/b"), true},
      {"other uuid at the same place", Id("u1", 1, "/media/a"), Id("u2", 1, "/media/a"), false},
      {"no uuid, same id and place", Id("", 5, "/mnt/x", "tmpfs"), Id("", 5, "/mnt/x", "tmpfs"), true},
      {"no uuid, same place, other id", Id("", 5, "/mnt/x", "tmpfs"), Id("", 6, "/mnt/x", "tmpfs"), false},
      {"no uuid, same id, other place", Id("", 5, "/mnt/x"), Id("", 5, "/"), false},
      {"the disk unplugged: the system disk", Id("u1", 1, "/media/a"), Id("", 9, "/"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SameFileSystem(c.remembered, c.found), c.same);
  }
}

TEST(DestinationIdentity, MissingFolderIsJudgedByTheFolderAboveIt) {
  testsupport::TempDir dir;
  FileSystemIdentity above, found;
  int err = 0;
  ASSERT_TRUE(SystemFileSystem().IdentifyFileSystem(dir.path(), above, err));
  // Three levels are absent, so the look-up has to climb past "made", "yet" and "not" to the
  // temporary folder, whose identity was taken directly just before.
  ASSERT_TRUE(IdentifyFolderOrAbove(SystemFileSystem(), dir / "not/yet/made", found, err));
  EXPECT_EQ(found, above);
}

TEST(DestinationIdentity, CheckedFoldersOfEachJobType) {
  auto settings = NewZeroRecord<JobSettingsRecord>();
  // The trailing slash is dropped from the checked path, while a folder that is just "/" stays
  // "/".
  SetFieldText(settings->szFirstFolder, "/media/ann/Backup/");
  SetFieldText(settings->szSecondFolder, "/");
  auto backup = CheckedFoldersOf(*settings, JOB_BACKUP);
  ASSERT_EQ(backup.size(), 1u);
  EXPECT_EQ(backup[0].path, "/media/ann/Backup");
  EXPECT_STREQ(backup[0].key, DISK_IDENTITY_KEY);
  // A synchronize job checks both folders, the second one first: that one gets the key a backup
  // uses for its destination, and the first folder gets a key of its own.
  auto sync = CheckedFoldersOf(*settings, JOB_SYNCHRONIZE);
  ASSERT_EQ(sync.size(), 2u);
  EXPECT_EQ(sync[0].path, "/");
  EXPECT_STREQ(sync[0].key, DISK_IDENTITY_KEY);
  EXPECT_EQ(sync[1].path, "/media/ann/Backup");
  EXPECT_STREQ(sync[1].key, DISK_IDENTITY_FIRST_KEY);
  EXPECT_TRUE(CheckedFoldersOf(*settings, JOB_RESTORE).empty());
  // A path that does not start at the root gives an empty list.
  SetFieldText(settings->szFirstFolder, "relative/folder");
  EXPECT_TRUE(CheckedFoldersOf(*settings, JOB_BACKUP).empty());
}

TEST(DestinationIdentity, ResetForgetsTheDisksAndKeepsEveryOtherKey) {
  testsupport::ProgramFolder home;
  CDatabaseLock lock;
  // Saving and resetting take the held database lock as an argument, so it is acquired before any
  // extras are written.
  ASSERT_EQ(lock.Acquire(home.data()), CDatabaseLock::Result::Held);
  const std::string value = FormatDestinationIdentity(Id("u1", 1, "/media/a"));
  JobExtras extras;
  extras.SetBool(DISK_CHECK_KEY, true);
  extras.SetString(DISK_IDENTITY_KEY, value);
  extras.SetString(DISK_IDENTITY_FIRST_KEY, value);
  extras.SetString("other.key", "kept");
  ASSERT_TRUE(SaveJobExtras(lock, 7, extras));
  EXPECT_EQ(RememberedDiskText(extras), "UUID u1 (ext4 at /media/a)");

  auto entry = NewZeroRecord<JobListRecord>();
  entry->nJobId = 7;
  SetFieldText(entry->szName, "Nightly");
  std::string problem;
  SetRunState(*entry, RUNSTATE_QUEUED);
  // A queued job is refused with a message that names it; the same call succeeds once the entry's
  // state is idle.
  EXPECT_FALSE(ResetDestinationIdentity(lock, *entry, problem));
  EXPECT_NE(problem.find("Nightly"), std::string::npos) << problem;
  SetRunState(*entry, RUNSTATE_IDLE);
  ASSERT_TRUE(ResetDestinationIdentity(lock, *entry, problem)) << problem;

  JobExtras after;
  // Loaded again from the store, because the reset works on the saved extras and is not handed the
  // object filled above.
  ASSERT_EQ(LoadJobExtras(7, after, problem), JobExtrasLoad::Loaded);
  EXPECT_FALSE(after.Has(DISK_IDENTITY_KEY));
  EXPECT_FALSE(after.Has(DISK_IDENTITY_FIRST_KEY));
  EXPECT_TRUE(after.GetBool(DISK_CHECK_KEY, false));
  EXPECT_EQ(after.GetString("other.key"), "kept");
  EXPECT_EQ(RememberedDiskText(after), "");
  // Nothing to forget: the file stays as it is.
  EXPECT_TRUE(ResetDestinationIdentity(lock, *entry, problem)) << problem;
}
