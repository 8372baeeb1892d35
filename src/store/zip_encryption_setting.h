// The job setting that chooses how a backup's ZIP entries are encrypted when the job has a
// password. It lives in the job's extras (job_extras.h):
//
//   zip.encryption = aes256        AES-256 in WinZip's AE-2 form: strong, read by 7-Zip, WinZip
//                                  and most current tools
//   zip.encryption = traditional   PKWARE's traditional encryption: read by every tool, but
//                                  broken in minutes by a known-plaintext attack
//
// A missing key means traditional, what jobs made before the setting existed write; new jobs get
// aes256 when they have a password (ApplyNewJobDefaults). Restoring needs no setting: each entry
// says how it was encrypted.
#pragma once

#include <string>

#include "store/job_extras.h"

inline constexpr const char JOB_EXTRA_ZIP_ENCRYPTION[] = "zip.encryption";
inline constexpr const char ZIP_ENCRYPTION_VALUE_AES256[] = "aes256";
inline constexpr const char ZIP_ENCRYPTION_VALUE_TRADITIONAL[] = "traditional";

enum class JobZipEncryption { Traditional, Aes256 };

// The job's choice; false (with `choice` traditional) when the key holds neither value, which a
// run must not take for either, since the user asked for something this program does not know.
bool ReadZipEncryption(const JobExtras& extras, JobZipEncryption& choice);
void SetZipEncryption(JobExtras& extras, JobZipEncryption choice);
