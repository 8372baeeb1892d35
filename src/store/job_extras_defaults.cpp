#include "store/job_extras_defaults.h"

#include "store/zip_encryption_setting.h"

void ApplyNewJobDefaults(JobExtras& extras, const JobSettingsRecord& settings) {
  // ---- ZIP encryption: AES-256 for a job with a password.
  if ((settings.dwOptions & JOBOPT_PASSWORD) != 0) SetZipEncryption(extras, JobZipEncryption::Aes256);
  // ---- end of ZIP encryption
}
