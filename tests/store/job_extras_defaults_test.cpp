// The extras a new job starts with.
#include "store/job_extras_defaults.h"

#include <gtest/gtest.h>

#include "store/zip_encryption_setting.h"
#include "support/test_tree.h"
#include "support/tmpfs_mount.h"

namespace {

// The record starts zeroed, so no options are set and a password default cannot get mixed into the
// disk cases.
std::unique_ptr<JobSettingsRecord> Job(int32_t type, const std::string& first, const std::string& second = "") {
  auto settings = NewZeroRecord<JobSettingsRecord>();
  settings->nJobType = type;
  SetFieldText(settings->szFirstFolder, first);
  SetFieldText(settings->szSecondFolder, second);
  return settings;
}

}  // namespace

// ---- The destination's disk

TEST(NewJobDefaults, DiskCheckOnlyWhereTheDestinationIsOffTheRootFileSystem) {
  testsupport::TmpfsMount disk(1 << 20);
  // A machine that cannot mount the tmpfs skips the test, because without a second file system the
  // true cases have nothing to detect.
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  // The false cases hold only while the temporary folder lies on the root file system.
  testsupport::TempDir onRoot;
  struct Case {
    const char* what;
    std::unique_ptr<JobSettingsRecord> settings;
    bool check;
  };
  // The first destination does not exist yet, so looking up that path alone would find nothing,
  // and the check is still expected. For a synchronize job either folder on the disk is enough. A
  // restore job gets no check even though its first field points to the disk.
  Case cases[] = {
      {"backup onto the disk, folder not made yet", Job(JOB_BACKUP, disk / "not/yet/"), true},
      {"backup onto the root file system", Job(JOB_BACKUP, onRoot / "backups"), false},
      {"backup with a relative folder", Job(JOB_BACKUP, "backups"), false},
      {"synchronize to the disk", Job(JOB_SYNCHRONIZE, onRoot.path(), disk.path()), true},
      {"synchronize from the disk", Job(JOB_SYNCHRONIZE, disk.path(), onRoot.path()), true},
      {"synchronize on the root file system", Job(JOB_SYNCHRONIZE, onRoot.path(), onRoot / "b"), false},
      {"restore", Job(JOB_RESTORE, disk.path()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JobExtras extras;
    ApplyNewJobDefaults(extras, *c.settings);
    // Where no check is due the key must be absent, not stored as false.
    EXPECT_EQ(extras.Has("disk.check"), c.check);
    if (c.check) EXPECT_TRUE(extras.GetBool("disk.check", false));
  }
  // A choice already made stays.
  JobExtras chosen;
  // This destination would otherwise get true. Reading back with true as the fallback shows that
  // the stored false is still there, since a lost key would also read as true.
  chosen.SetBool("disk.check", false);
  ApplyNewJobDefaults(chosen, *Job(JOB_BACKUP, disk.path()));
  EXPECT_FALSE(chosen.GetBool("disk.check", true));
}

// ---- ZIP encryption

TEST(JobExtrasDefaults, NewJobsWithAPasswordEncryptWithAes) {
  struct Case {
    uint32_t options;
    const char* stored;  // zip.encryption afterwards, nullptr: not set
  };
  const Case cases[] = {{JOBOPT_PASSWORD, "aes256"}, {0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto settings = NewZeroRecord<JobSettingsRecord>();
    settings->dwOptions = c.options;
    JobExtras extras;
    ApplyNewJobDefaults(extras, *settings);
    // Without a password no key is written, and a missing key reads as Traditional.
    EXPECT_EQ(extras.Has(JOB_EXTRA_ZIP_ENCRYPTION), c.stored != nullptr);
    if (c.stored) {
      EXPECT_EQ(extras.GetString(JOB_EXTRA_ZIP_ENCRYPTION), c.stored);
    }
  }
}

TEST(ZipEncryptionSetting, MissingIsTraditionalAndUnknownValuesAreRefused) {
  struct Case {
    const char* value;  // nullptr: no key
    bool known;
    JobZipEncryption choice;
  };
  const Case cases[] = {
      {nullptr, true, JobZipEncryption::Traditional},
      {"traditional", true, JobZipEncryption::Traditional},
      {"aes256", true, JobZipEncryption::Aes256},
      {"AES256", false, JobZipEncryption::Traditional},
      {"aes", false, JobZipEncryption::Traditional},
      {"", false, JobZipEncryption::Traditional},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(missing)");
    JobExtras extras;
    // A null value leaves the key out and is accepted, while an empty string is stored and must be
    // refused.
    if (c.value) {
      ASSERT_TRUE(extras.SetString(JOB_EXTRA_ZIP_ENCRYPTION, c.value));
    }
    // Starting from Aes256 shows that the reader sets the choice itself: a refused value such as
    // "AES256" must still turn it into Traditional.
    JobZipEncryption choice = JobZipEncryption::Aes256;
    EXPECT_EQ(ReadZipEncryption(extras, choice), c.known);
    EXPECT_EQ(choice, c.choice);
  }
  JobExtras extras;
  SetZipEncryption(extras, JobZipEncryption::Aes256);
  // The choice has no starting value, so the read has to succeed before it is compared.
  JobZipEncryption choice;
  ASSERT_TRUE(ReadZipEncryption(extras, choice));
  EXPECT_EQ(choice, JobZipEncryption::Aes256);
}

