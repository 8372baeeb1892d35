// What the commands that make, change and show jobs share: reading a job, the session that holds
// the instance lock while jobs are changed, the options of new and set, and passwords.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatch/single_instance.h"
#include "platform/services/platform_services.h"
#include "cli/cli_job_fields.h"
#include "cli/cli_options.h"
#include "cli/cli_trust.h"

// A job id as given on the command line (1 to 4294967295, decimal).
bool ParseCliJobId(const std::string& text, uint32_t& id);
// Every argument as a job id, in their order. False, after saying which argument is not one on
// standard error, when one is not.
bool ParseCliJobIds(const std::vector<std::string>& args, std::vector<uint32_t>& ids);

// Reads the settings, items and extras of the job of `entry`. False with `error` when one of them
// cannot be read (a damaged extras file included).
bool LoadCliJob(const JobListRecord& entry, CliJob& job, std::string& error);
// A new job of `nJobType` with the defaults of the job editor's "New Job": all zero, the schedule
// start now (to the second), mail on error chosen, a backup in single ZIP mode.
CliJob NewCliJob(int32_t nJobType, const std::string& name);

// The job list read for a command that changes nothing. Prints why and returns false when the
// database is missing or cannot be read.
bool LoadJobListForReading(JobList& jobs);
const JobListRecord* FindEntry(const JobList& jobs, uint32_t id);

// What a command that changes jobs (or makes the database) says after ALREADY_RUNNING_TEXT.
inline constexpr const char JOBS_HELD_TEXT[] =
    "ostrana-cli: the jobs cannot be changed while Ostrana runs on this program folder: the desktop program (or "
    "another ostrana-cli run) keeps the job list in memory and would write over the change. Change the jobs in the "
    "desktop program, or try again once it has been closed.";

// A session of a command that changes jobs: the instance lock (the same guard as run), the options
// and the job list. Every message of the store during the session is printed and counted, so that
// a change that the store could not complete (a password it could not keep) fails the command.
class CCliEditSession {
 public:
  CCliEditSession();
  ~CCliEditSession();
  // CLI_EXIT_OK, or the exit status to end with (the reason printed).
  int Open();
  const CDatabaseLock& Lock() const { return m_instance.DatabaseLock(); }
  OptionsList& Options() { return m_options; }
  JobList& Jobs() { return m_jobs; }
  JobListRecord* Find(uint32_t id);
  // Messages shown by the store since Open.
  int Messages() const;

 private:
  struct Reporter;
  std::unique_ptr<Reporter> m_reporter;
  std::unique_ptr<ScopedDefaultServices> m_services;
  CSingleInstance m_instance;
  OptionsList m_options;
  JobList m_jobs;
};

// The options of new and set, as given.
struct CliJobOptions {
  std::vector<std::pair<std::string, std::string>> assignments;  // field, text, in the order given
  std::vector<std::string> sources, excludes, items;            // --source, --exclude, --item
  std::string index, restoreTo, schedule;
  bool scheduleGiven = false, restoreToGiven = false;
  bool passwordPrompt = false;  // --password
  int passwordFd = -1;          // --password-fd N
  CliTrustOptions trust;        // --verify, --encryption, --disk-check, --keep ...
};
// Parses `args` from `first` on: the options above and, when `assignments` is true, FIELD=VALUE.
// False (usage) with `error` set for an unknown option, a missing value or a value of another form.
bool ParseCliJobOptions(const std::vector<std::string>& args, size_t first, bool assignments, CliJobOptions& options,
                        std::string& error);

// Applies `options` to `job`, checking every value (problems added). `isNew`: the index of a
// restore is read (items, mode and protection from it); set refuses --index.
bool ApplyCliJobOptions(const CliJobOptions& options, bool isNew, CliJob& job, CliProblems& problems);

// Every rule of store/job_rules.h for `job`; problems added. `passwordKnown` as in JobRuleContext.
bool CheckCliJob(const CliJob& job, CliProblems& problems, bool passwordKnown = true);

// The password of --password (asked on the terminal, without echo) or --password-fd. False with
// `error` when it cannot be read. `confirm`: asked twice, and the two must agree.
bool ReadCliPassword(const CliJobOptions& options, bool confirm, std::string& password, std::string& error);

// The password of --password or --password-fd into the job, checked; the password flag of a backup
// set with it. True when none was asked for.
bool TakeCliPassword(const CliJobOptions& options, CliJob& job, CliProblems& problems);
