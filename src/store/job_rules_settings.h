// The rules of the Job Name page and the Settings pages: the job's name, the backup's title and
// password protection, the restore's password.
#pragma once

#include <cstdint>
#include <string_view>

#include "store/job_rules_common.h"

// The name must hold more than blanks and fit its field (it is stored as typed, blanks included).
JobRuleProblem CheckJobName(std::string_view name);

// A backup's title must fit its field, and must be given in the single-archive mode (nMode 1),
// where it names the archive.
JobRuleProblem CheckFileTitle(int32_t nMode, std::string_view title);

// Password protection asked for (JOBOPT_PASSWORD in `dwOptions`) needs a compression mode: a copy
// (nMode 0) has no archive to encrypt, and protection would silently not happen.
JobRuleProblem CheckPasswordProtection(int32_t nMode, uint32_t dwOptions);

// The password of a protected job must be given and fit its field. A backup takes any text that is
// not empty (blanks are characters of a password); a restore's password, which must match one
// already set, is refused when it holds blanks only.
JobRuleProblem CheckJobPassword(int32_t nJobType, std::string_view password);
