/*
 * Hands a run to the job function that matches its type number and returns when that function is
 * done.
 */
#include "engine/backup/backup_job.h"
#include "engine/restore/restore_job.h"
#include "engine/run/job_run.h"
#include "engine/synchronize/synchronize_job.h"

void RunJobOfType(CRunContext& run, int nJobType) {
  switch (nJobType) {
    case JOB_BACKUP: RunBackupJob(run); break;
    case JOB_RESTORE: RunRestoreJob(run); break;
    case JOB_SYNCHRONIZE: RunSynchronizeJob(run); break;
    default: break;  // an unknown type runs nothing
  }
}
