/*
 * Deletes a job's old backups by the retention settings among its extras, or names them when a run
 * only plans. The settings are read into a rule, and the job's backups are found again on each
 * call purely by name, with the time stamp in the name as their date. That list is sorted newest
 * first, and the choice of what goes depends on the position in it, so the order must hold. The
 * backup of the current run has to be in the list before anything is deleted. In a plan it is
 * inserted by its name instead. An old backup goes first and its index after it.
 */
#include "engine/backup/backup_retention.h"

#include <algorithm>
#include <climits>
#include <tuple>

#include "engine/backupset/backup_layout.h"
#include "engine/run/log_lines.h"
#include "engine/run/run_context.h"
#include "platform/fs/file_utilities.h"
#include "store/date_time_stamp.h"

namespace {

// Seconds of a local time on one scale: ages are differences of local times.
int64_t Seconds(const LocalDateTime& t) {
  return DaysFromOleEpoch(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// A strict order, field by field from the year down: equal times are not earlier than each other,
// as std::sort and std::upper_bound need.
bool Earlier(const LocalDateTime& a, const LocalDateTime& b) {
  return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second) <
         std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second);
}

// Takes exactly `count` digits, without sign or spaces. `pos` moves only on success, but `value`
// may hold a partial number after a failure.
bool ReadDigits(std::string_view text, size_t& pos, size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

// An integer key: false when present but not a whole number of at least `least`.
bool ReadKey(const JobExtras& extras, const char* key, int64_t least, int64_t& value, std::string& problem) {
  // An absent key leaves `value` alone, so the default of the rule stands.
  if (!extras.Has(key)) return true;
  // Lies below each `least` passed in here (0 or 1), so it cannot be mistaken for a valid setting.
  constexpr int64_t kNotANumber = INT64_MIN;
  const int64_t read = extras.GetInteger(key, kNotANumber);
  if (read == kNotANumber || read < least) {
    problem = std::string(key) + " = " + extras.GetString(key);
    return false;
  }
  value = read;
  return true;
}

constexpr std::string_view kIncrementalKeepsAll =
    "each incremental backup holds only what changed since the one before, so every older one is still needed";

// Logs the outcome and hands `ok` back, so the caller can decide on it in the same expression.
// `err` matters only when `ok` is false.
bool Deleted(CRunContext& run, bool ok, const std::string& path, int err) {
  if (ok) run.LogAndShow(OldBackupDeletedLine(path));
  else run.Failed(OldBackupNotDeletedLine(path, SystemErrorText(err)), Failure::Noted);
  return ok;
}

}  // namespace

// The keys are read into a local rule and copied over only when all are good, so after a failure
// `rule` holds its defaults and never half of the settings. Without the keep key the other two are
// not looked at.
bool ReadRetentionRule(const JobExtras& extras, RetentionRule& rule, std::string& problem) {
  rule = RetentionRule();
  if (!extras.Has(RETENTION_KEEP_KEY)) return true;
  RetentionRule read;
  if (!ReadKey(extras, RETENTION_KEEP_KEY, 1, read.keep, problem) ||
      !ReadKey(extras, RETENTION_DAYS_KEY, 1, read.days, problem) ||
      !ReadKey(extras, RETENTION_MINIMUM_KEY, 0, read.minimum, problem))
    return false;
  rule = read;
  return true;
}

// Reads a stamp back into the span of time it can mean. With the pattern "%Y-%m", the text
// "2024-02" gives 2024-02-01 00:00:00 as the earliest and 2024-02-29 23:59:59 as the latest. The
// outputs count only when the result is true, since `earliest` is written before the last check.
bool ParseTimeStamp(std::string_view pattern, std::string_view text, LocalDateTime& earliest, LocalDateTime& latest) {
  int year = 0, month = 1, day = 1, hour = 0, hour12 = 0, minute = 0, second = 0;
  bool hasMonth = false, hasDay = false, hasHour = false, hasMinute = false, hasSecond = false, pm = false,
       hasMark = false;
  size_t pos = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Ordinary characters must match exactly, and so must a lone '%' at the end of the pattern.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      if (pos >= text.size() || text[pos] != pattern[i]) return false;
      ++pos;
      continue;
    }
    bool ok = true;
    switch (pattern[++i]) {
      case 'Y': ok = ReadDigits(text, pos, 4, year); break;
      case 'm': ok = hasMonth = ReadDigits(text, pos, 2, month); break;
      case 'd': ok = hasDay = ReadDigits(text, pos, 2, day); break;
      case 'H': ok = hasHour = ReadDigits(text, pos, 2, hour); break;
      // Zero is refused here, so `hour12 != 0` further down means that a 12-hour value was read.
      case 'I': ok = hasHour = ReadDigits(text, pos, 2, hour12) && hour12 >= 1 && hour12 <= 12; break;
      case 'M': ok = hasMinute = ReadDigits(text, pos, 2, minute); break;
      case 'S': ok = hasSecond = ReadDigits(text, pos, 2, second); break;
      case 'p':
        // `pos` never passes the end of the text, so substr cannot throw; at the end it gives an
        // empty view that matches neither mark.
        if (text.substr(pos, 2) == "AM" || text.substr(pos, 2) == "PM") {
          pm = text.substr(pos, 2) == "PM";
          hasMark = true;
          pos += 2;
        } else {
          ok = false;
        }
        break;
      default: return false;  // the patterns of the naming rule use no other conversion
    }
    if (!ok) return false;
  }
  if (pos != text.size()) return false;
  // 12 AM becomes 0, 12 PM becomes 12 and 03 PM becomes 15.
  if (hour12 != 0) hour = hour12 % 12 + (pm ? 12 : 0);
  else if (hasMark) return false;  // a mark without a 12-hour clock
  // The month is checked before DaysInMonth is called with it. A pattern without a year leaves 0
  // and fails here.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return false;
  earliest = LocalDateTime{year, month, day, hour, minute, second};
  // Only what FormatTimeStamp writes itself counts as a stamp of the naming rule.
  if (FormatTimeStamp(pattern, earliest) != text) return false;
  latest = earliest;
  // The month is filled before the day, because the last day depends on it: a stamp of only "2023"
  // ends at 2023-12-31 23:59:59.
  if (!hasMonth) latest.month = 12;
  if (!hasDay) latest.day = DaysInMonth(year, latest.month);
  if (!hasHour) latest.hour = 23;
  if (!hasMinute) latest.minute = 59;
  if (!hasSecond) latest.second = 59;
  return true;
}

std::vector<FoundBackup> FindJobBackups(FileSystem& fs, const JobSettingsRecord& settings) {
  std::vector<FoundBackup> found;
  const std::string_view pattern = TimeStampPattern(settings.nTimeStampFormat);
  if (pattern.empty()) return found;
  // "<destination>/<file name>_": the folder that holds the backups, and the start of their names.
  const std::string prefixPath =
      BackupBaseName(FieldText(settings.szFirstFolder), FieldText(settings.szFileName), 0, LocalDateTime{}) + "_";
  // "/mnt/b/docs_" splits into the folder "/mnt/b" and the prefix "docs_". Directly under the root
  // the part before the slash would be empty, hence the special case. Without a slash, npos + 1
  // wraps to 0 and both parts are the whole text, which the test for a leading '/' then turns
  // away.
  const size_t slash = prefixPath.rfind('/');
  const std::string folder = slash == 0 ? std::string("/") : prefixPath.substr(0, slash);
  const std::string prefix = prefixPath.substr(slash + 1);
  if (folder.empty() || folder.front() != '/') return found;
  const bool archives = settings.nMode == BACKUP_MODE_SINGLE_ZIP;
  const std::string_view suffix = archives ? ".zip" : "";
  int err = 0;
  fs.ListFolderWithoutArchive(
      folder, "",
      [&](const FolderEntry& entry) {
        const std::string& name = entry.name;
        // Returning true goes on to the next entry. Links are passed over, so a backup is never
        // found, or later deleted, through one.
        if (entry.statError != 0 || entry.attributes.isLink) return true;
        if (archives ? !entry.attributes.IsRegularFile() : !entry.attributes.IsWalkableFolder()) return true;
        // The length is tested first, so that prefix and suffix cannot overlap and the length of
        // the stamp below cannot wrap around.
        if (name.size() < prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
          return true;
        const std::string_view stamp =
            std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        FoundBackup backup;
        // The whole middle part must be a stamp. That keeps out the backups of a job named
        // "docs_work" when this one is "docs": "work_..." does not parse.
        if (!ParseTimeStamp(pattern, stamp, backup.time, backup.latest)) return true;
        const std::string base = prefixPath + std::string(stamp);
        backup.path = archives ? SingleArchivePath(base) : base;
        backup.indexPath = base + ".oix";
        found.push_back(std::move(backup));
        return true;
      },
      err);
  // Newest first, by the earliest time each name can mean. BackupsToDelete counts positions in
  // this order.
  std::sort(found.begin(), found.end(),
            [](const FoundBackup& a, const FoundBackup& b) { return Earlier(b.time, a.time); });
  return found;
}

// Returns indexes into `newestFirst`. With keep 5, days 30 and minimum 2, positions 0 and 1 stay
// at any age, 2 to 4 stay while at most 30 days old, and the rest go.
std::vector<size_t> BackupsToDelete(const std::vector<FoundBackup>& newestFirst, const RetentionRule& rule,
                                    const LocalDateTime& now, const std::string& current) {
  std::vector<size_t> doomed;
  // A rule that keeps nothing deletes nothing, rather than everything.
  if (rule.keep < 1) return doomed;
  const int64_t nowSeconds = Seconds(now);
  for (size_t i = 0; i < newestFirst.size(); ++i) {
    const FoundBackup& backup = newestFirst[i];
    // The current backup is spared whatever the rule says, but still takes up its position in the
    // count.
    if (backup.path == current) continue;
    const int64_t position = static_cast<int64_t>(i);
    bool keep = position < rule.keep;
    // The age runs from the latest time the name can mean, so a stamp with only a date counts from
    // the end of that day. A stamp in the future has a negative age and passes.
    if (keep && rule.days > 0 && position >= rule.minimum)
      keep = nowSeconds - Seconds(backup.latest) <= rule.days * 86400;
    if (!keep) doomed.push_back(i);
  }
  return doomed;
}

// A plan: the backup at `currentPath` is not on the disk, so it is placed among the job's backups
// as its name dates it, and the old backups that the rule would then delete are named.
static void PlanRetention(CRunContext& run, const RetentionRule& rule, const std::string& currentPath) {
  const JobSettingsRecord& settings = run.Settings();
  std::vector<FoundBackup> backups = FindJobBackups(run.Services().Files(), settings);
  // A backup of that name may already be there; it is then not inserted a second time, which would
  // push the older ones one position down.
  if (std::none_of(backups.begin(), backups.end(), [&](const FoundBackup& b) { return b.path == currentPath; })) {
    const bool archives = settings.nMode == BACKUP_MODE_SINGLE_ZIP;
    const std::string prefixPath =
        BackupBaseName(FieldText(settings.szFirstFolder), FieldText(settings.szFileName), 0, LocalDateTime{}) + "_";
    // The length of ".zip".
    const size_t suffix = archives ? 4 : 0;
    FoundBackup current;
    current.path = currentPath;
    if (currentPath.size() < prefixPath.size() + suffix || currentPath.compare(0, prefixPath.size(), prefixPath) != 0 ||
        !ParseTimeStamp(TimeStampPattern(settings.nTimeStampFormat),
                        std::string_view(currentPath).substr(prefixPath.size(),
                                                             currentPath.size() - prefixPath.size() - suffix),
                        current.time, current.latest))
      return;
    // Goes in before the first older backup and after those of the same time. The comparison must
    // stay the same as the sort in FindJobBackups.
    backups.insert(std::upper_bound(backups.begin(), backups.end(), current,
                                    [](const FoundBackup& a, const FoundBackup& b) { return Earlier(b.time, a.time); }),
                   current);
  }
  FileSystem& fs = run.Services().Files();
  for (size_t i : BackupsToDelete(backups, rule, run.Services().Now(), currentPath)) {
    run.ReportPlan(PlanOldBackupLine(backups[i].path));
    FileAttributes index;
    int err = 0;
    if (fs.ReadAttributesWithoutArchive(backups[i].indexPath, index, err) && index.IsRegularFile() && !index.isLink)
      run.ReportPlan(PlanOldBackupLine(backups[i].indexPath));
  }
}

// Call it once the run's backup is under its final name, `currentPath`. The settings are checked
// before the plan branch, so a plan reports bad ones too.
void ApplyRetention(CRunContext& run, bool completed, const std::string& currentPath) {
  const JobExtras& extras = run.Extras();
  if (!extras.Has(RETENTION_KEEP_KEY)) return;
  RetentionRule rule;
  std::string problem;
  if (!ReadRetentionRule(extras, rule, problem)) {
    run.Failed(RetentionSettingsLine(problem), Failure::Noted);
    return;
  }
  const JobSettingsRecord& settings = run.Settings();
  if (TimeStampPattern(settings.nTimeStampFormat).empty()) return;
  if (settings.nBackupType == BACKUP_INCREMENTAL) {
    run.Failed(RetentionSettingsLine(kIncrementalKeepsAll), Failure::Noted);
    return;
  }
  // This comes before the checks on the disk, which a planned backup could not pass.
  if (run.PlanOnly()) {
    if (completed) PlanRetention(run, rule, currentPath);
    return;
  }
  FileSystem& fs = run.Services().Files();
  // The new backup must be whole and where it belongs before any older one goes.
  FileAttributes attributes;
  int err = 0;
  if (!completed || !fs.ReadAttributesWithoutArchive(currentPath, attributes, err) || attributes.isLink ||
      (settings.nMode == BACKUP_MODE_SINGLE_ZIP ? !attributes.IsRegularFile() : !attributes.IsWalkableFolder())) {
    run.LogAndShow(RetentionSkippedLine());
    return;
  }
  const std::vector<FoundBackup> backups = FindJobBackups(fs, settings);
  // Paths are compared as text. If the current backup is not listed under exactly this path,
  // BackupsToDelete could not recognise and spare it, so nothing is deleted.
  if (std::none_of(backups.begin(), backups.end(), [&](const FoundBackup& b) { return b.path == currentPath; })) {
    run.LogAndShow(RetentionSkippedLine());
    return;
  }
  for (size_t i : BackupsToDelete(backups, rule, run.Services().Now(), currentPath)) {
    const FoundBackup& old = backups[i];
    bool gone;
    if (settings.nMode == BACKUP_MODE_SINGLE_ZIP) {
      gone = DeleteFileForced(old.path, err, fs);
    } else {
      EmptyFolder(old.path, fs);  // what it cannot delete shows when the folder itself is removed
      gone = RemoveFolderForced(old.path, err, fs);
    }
    // An index stays while any of its backup does: it is what restores the rest.
    if (!Deleted(run, gone, old.path, err)) continue;
    FileAttributes index;
    // A missing index is no failure, and a link or folder of that name is left alone.
    if (!fs.ReadAttributesWithoutArchive(old.indexPath, index, err) || !index.IsRegularFile() || index.isLink) continue;
    // The result is not needed: a failure is already noted, and the loop goes on to the next
    // backup.
    Deleted(run, DeleteFileForced(old.indexPath, err, fs), old.indexPath, err);
  }
}
