// The extras a new job starts with.
#include "store/job_extras_defaults.h"

#include <gtest/gtest.h>

#include "support/test_tree.h"
#include "support/tmpfs_mount.h"

namespace {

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
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  testsupport::TempDir onRoot;
  struct Case {
    const char* what;
    std::unique_ptr<JobSettingsRecord> settings;
    bool check;
  };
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
    EXPECT_EQ(extras.Has("disk.check"), c.check);
    if (c.check) EXPECT_TRUE(extras.GetBool("disk.check", false));
  }
  // A choice already made stays.
  JobExtras chosen;
  chosen.SetBool("disk.check", false);
  ApplyNewJobDefaults(chosen, *Job(JOB_BACKUP, disk.path()));
  EXPECT_FALSE(chosen.GetBool("disk.check", true));
}
