// The trust options of new and set, kept in the job's extras (store/job_extras.h): whether a backup
// is read back and checked, how its ZIP entries are encrypted, whether the destination must be
// the same disk each time (and forgetting the disk remembered), and how many older backups are
// kept. Also the lines show gives for them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_job_fields.h"

struct CliTrustOptions {
  std::optional<bool> verify;     // --verify, --no-verify
  std::optional<bool> diskCheck;  // --disk-check, --no-disk-check
  std::optional<std::string> encryption, keep, keepDays, keepMinimum;
  bool forgetDisk = false;
};

// When args[i] is one of the options above: true, with its value taken (i then on the value).
// `error` is set (usage) for a missing value or two options that contradict each other.
bool ParseCliTrustOption(const std::vector<std::string>& args, size_t& i, CliTrustOptions& options, std::string& error);

// Applies the options to job.extras once the job's fields are set, checking each (problems added;
// the extras are then as they were). `isNew`: a new job has no disk to forget.
bool ApplyCliTrustOptions(const CliTrustOptions& options, bool isNew, CliJob& job, CliProblems& problems);

// What show prints for the options of the job's type: name and value, with readable values.
std::vector<std::pair<std::string, std::string>> CliTrustLines(const CliJob& job);
