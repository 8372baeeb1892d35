#include "store/job_extras_defaults.h"

void ApplyNewJobDefaults(JobExtras& extras, const JobSettingsRecord& settings) {
  // ---- Verified backups (engine/backup/backup_verify.h): a new backup reads its archives and
  // copies back from the disk and checks them after they are written.
  if (settings.nJobType == JOB_BACKUP && !extras.Has("verify.enabled")) extras.SetBool("verify.enabled", true);
  // ---- end of verified backups
}
