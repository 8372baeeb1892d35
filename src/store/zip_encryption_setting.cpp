/*
 * Keeps a job's ZIP encryption choice as text under one key of its extras; the writer stores only
 * the two values that the reader accepts.
 */
#include "store/zip_encryption_setting.h"

bool ReadZipEncryption(const JobExtras& extras, JobZipEncryption& choice) {
  choice = JobZipEncryption::Traditional;
  if (!extras.Has(JOB_EXTRA_ZIP_ENCRYPTION)) return true;
  const std::string value = extras.GetString(JOB_EXTRA_ZIP_ENCRYPTION);
  if (value == ZIP_ENCRYPTION_VALUE_TRADITIONAL) return true;
  // The match is exact, so other spellings fail as well, with `choice` left at Traditional.
  if (value != ZIP_ENCRYPTION_VALUE_AES256) return false;
  choice = JobZipEncryption::Aes256;
  return true;
}

void SetZipEncryption(JobExtras& extras, JobZipEncryption choice) {
  extras.SetString(JOB_EXTRA_ZIP_ENCRYPTION,
                   choice == JobZipEncryption::Aes256 ? ZIP_ENCRYPTION_VALUE_AES256 : ZIP_ENCRYPTION_VALUE_TRADITIONAL);
}
