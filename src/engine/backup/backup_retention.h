// Retention: once a backup is complete, the job's older backups beyond what it keeps are deleted,
// so that a destination with a time stamp in every backup's name does not fill up.
//
// Keys of the job's extras (store/job_extras.h):
//   retention.keep     N >= 1: keep the newest N backups of the job (the one just made counts).
//                      Missing: no retention at all (the other two keys are then not read).
//   retention.days     D >= 1, optional: of those, none older than D days ...
//   retention.minimum  M >= 0, optional (default 1): ... but never fewer than the newest M.
// A value that is not such a number makes the run delete nothing, with an error line. So does an
// Incremental job: each of its backups holds only what changed since the one before, and deleting
// an older one would lose the files that have not changed since.
//
// Only jobs whose backup names carry a time stamp (nTimeStampFormat 1 to 5) have older backups;
// for the others every run writes the same name, and retention does nothing. A backup of the job is
// a name in the destination folder that its naming rule gives for some time, in the job's current
// mode (the archive "<file name>_<stamp>.zip" of Single File Compress, the folder
// "<file name>_<stamp>" of the other modes; never a link), with the index "<same>.oix" beside it.
// Its age is counted from the end of the period its stamp names (the end of the day for
// "yyyy_mm_dd"), so that no backup is taken for older than it may be.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/fs/file_system.h"
#include "store/job_extras.h"
#include "store/job_records.h"

class CRunContext;

inline constexpr const char RETENTION_KEEP_KEY[] = "retention.keep";
inline constexpr const char RETENTION_DAYS_KEY[] = "retention.days";
inline constexpr const char RETENTION_MINIMUM_KEY[] = "retention.minimum";

struct RetentionRule {
  int64_t keep = 0;     // 0: no retention
  int64_t days = 0;     // 0: no limit of age
  int64_t minimum = 1;
};
// The rule of `extras`. False, with `problem` naming the key, for a value that cannot be used.
bool ReadRetentionRule(const JobExtras& extras, RetentionRule& rule, std::string& problem);

// Reads a time stamp made with `pattern` (FormatTimeStamp); false unless `text` is exactly what
// FormatTimeStamp writes for a real date and time. `latest` is the last second of the period the
// stamp names (fields the pattern lacks at their highest).
bool ParseTimeStamp(std::string_view pattern, std::string_view text, LocalDateTime& earliest, LocalDateTime& latest);

// One backup of the job found in its destination.
struct FoundBackup {
  std::string path;       // the archive or the backup folder
  std::string indexPath;  // "<base>.oix"
  LocalDateTime time;     // the time its stamp names (its earliest)
  LocalDateTime latest;   // the last second of that stamp's period
};
// The backups of the job described by `settings` in its destination, newest first. Empty when the
// names carry no time stamp or the folder cannot be listed.
std::vector<FoundBackup> FindJobBackups(FileSystem& fs, const JobSettingsRecord& settings);

// Which of `newestFirst` are to be deleted under `rule` at `now`: their positions, in order. The
// backup at `current` (the one just made) is never among them.
std::vector<size_t> BackupsToDelete(const std::vector<FoundBackup>& newestFirst, const RetentionRule& rule,
                                    const LocalDateTime& now, const std::string& current);

// The retention step of a backup run, its last one: `completed` says whether this run's backup at
// `currentPath` (its archive or folder) is complete and on the disk. Nothing is deleted unless it
// is. Each deletion gets its own line; a deletion that fails is an error of the run.
void ApplyRetention(CRunContext& run, bool completed, const std::string& currentPath);
