/*
 * Translates between the words of the command line and the settings record of a job. A single
 * table has one row per field with its name, the job types that have it, its access, its job rule
 * and the functions that read and write it; FindCliField picks a row, and GetCliField and
 * SetCliField work through it. A value passes the job rules first and the row's own parser second,
 * and a refused one leaves the record unchanged. Schedule specs are a second, shorter way to the
 * same schedule members. Problems are gathered in a list under the names the user typed, and
 * PrintProblems writes them out.
 */
#include "cli/cli_job_fields.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "platform/fs/file_utilities.h"

namespace {

// A job type's number is used as a bit position, so a row can belong to several types, as
// password-protect does with kBackup | kRestore. Code that tests such a mask has to shift by the
// job type in the same way.
constexpr unsigned kBackup = 1u << JOB_BACKUP;
constexpr unsigned kRestore = 1u << JOB_RESTORE;
constexpr unsigned kSync = 1u << JOB_SYNCHRONIZE;
constexpr unsigned kAll = kBackup | kRestore | kSync;

using Names = std::vector<const char*>;

// In these lists the position of a name is the value stored in the record: "zip-per-file" stands
// at 2, so a job with that mode holds nMode 2. Reordering a list or inserting a name in the middle
// would change the meaning of saved jobs; new names belong at the end.
const Names kYesNo = {"no", "yes"};
const Names kBackupModes = {"copy", "zip", "zip-per-file"};
// An empty string marks a value that has no name here. It keeps "zip" and "zip-per-file" at 1 and
// 2, the numbers they have in kBackupModes, and ParseName refuses 0 for it.
const Names kRestoreModes = {"", "zip", "zip-per-file"};
const Names kBackupTypes = {"full", "differential", "incremental"};
const Names kLevels = {"high", "normal", "fast", "none"};
const Names kStamps = {"none", "yyyy_mm_dd_hh:mm:ss_a/p", "yyyy_mm_dd_hh:mm", "yyyy_mm_dd_hh", "yyyy_mm_dd", "yyyy_mm"};
const Names kDirections = {"first-to-second", "second-to-first", "both"};
const Names kKinds = {"once", "daily", "weekdays", "monthdays", "interval"};
// Day bits begin at 1, so position 0 is left blank and the index of a name is its bit: sun 1, sat
// 7.
const Names kWeekdays = {"", "sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Lists the choices for a refusal. Blank places are passed over, so kRestoreModes gives "zip,
// zip-per-file" without a stray comma.
std::string Joined(const Names& names) {
  std::string text;
  for (const char* name : names) {
    if (!*name) continue;
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

bool ParseInt(std::string_view text, int64_t low, int64_t high, int64_t& value) {
  // Ten characters, a sign included, keep v below 10,000,000,000, so the sum in the loop cannot
  // overflow an int64_t, whatever the user types.
  if (text.empty() || text.size() > 10) return false;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '-') {
    negative = true;
    i = 1;
  }
  // A lone "-" has no digits and would otherwise be read as 0.
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  // `value` is written before the range is judged, so a caller may use it only when the result is
  // true.
  value = negative ? -v : v;
  return value >= low && value <= high;
}

// A name of `names`, or its index as a number.
bool ParseName(std::string_view text, const Names& names, int32_t& index, std::string& why) {
  // Names come first and must match exactly, upper and lower case included. The test of *names[i]
  // keeps an empty argument from matching a blank place.
  for (size_t i = 0; i < names.size(); ++i) {
    if (*names[i] && text == names[i]) {
      index = static_cast<int32_t>(i);
      return true;
    }
  }
  int64_t number = 0;
  // ParseInt bounds the number to the list before it is used as an index, so the order of the two
  // tests matters. For kBackupModes "2" means zip-per-file and "3" is refused; for kRestoreModes
  // "0" is in range but refused for its blank name.
  if (ParseInt(text, 0, static_cast<int64_t>(names.size()) - 1, number) && *names[number]) {
    index = static_cast<int32_t>(number);
    return true;
  }
  why = "must be one of " + Joined(names);
  return false;
}

std::string NameOf(const Names& names, int32_t index) {
  // The sign is tested before the cast, since a negative index would become a huge size_t. An
  // index outside the list comes back as digits that ParseName does not accept again: level 7 is
  // shown as "7" but cannot be set.
  if (index >= 0 && static_cast<size_t>(index) < names.size() && *names[index]) return names[index];
  return std::to_string(index);  // a value the record should not hold: shown as it is
}

bool ParseYesNo(std::string_view text, bool& value, std::string& why) {
  // Only these lower-case spellings count. On a refusal `value` keeps what it had, which is why
  // callers start with one of their own.
  if (text == "yes" || text == "on" || text == "true" || text == "1") value = true;
  else if (text == "no" || text == "off" || text == "false" || text == "0") value = false;
  else {
    why = "must be yes or no";
    return false;
  }
  return true;
}

std::string Absolute(std::string_view path) {
  // An empty path stays empty; with the current folder put before it, a field that was meant to be
  // cleared would name that folder.
  if (path.empty() || path[0] == '/') return std::string(path);
  char buffer[4096];
  // When the current folder cannot be had, or does not fit the buffer, the path stays as it was
  // typed.
  if (!getcwd(buffer, sizeof buffer)) return std::string(path);
  // The folder is only put in front, and "." and ".." stay in the text: "../x" typed in /home
  // becomes "/home/../x".
  return AddTrailingSlash(buffer) + std::string(path);
}

// Field makers. Each lambda is captureless, so it converts to the table's function pointers.
#define FLAG_FIELD(NAME, TYPES, MEMBER, BIT, RULE)                                                  \
  CliField {                                                                                        \
    NAME, TYPES, CliFieldAccess::Settable, RULE,                                                    \
        [](const CliJob& j, const JobListRecord*) -> std::string {                                  \
          return kYesNo[(j.Settings().MEMBER & (BIT)) ? 1 : 0];                                     \
        },                                                                                          \
        [](CliJob& j, std::string_view t, std::string& why) {                                       \
          bool on = false;                                                                          \
          if (!ParseYesNo(t, on, why)) return false;                                                \
          if (on) j.Settings().MEMBER |= (BIT);                                                     \
          else j.Settings().MEMBER &= ~static_cast<uint32_t>(BIT);                                  \
          return true;                                                                              \
        },                                                                                          \
        CliValueKind::YesNo                                                                         \
  }

// For members that hold a position in one of the lists above. NAMES has to be a list at namespace
// scope, because a lambda without captures can reach nothing local. Reading goes through NameOf,
// so a value without a name can still be shown.
#define NAMED_FIELD(NAME, TYPES, ACCESS, MEMBER, NAMES, RULE)                                       \
  CliField {                                                                                        \
    NAME, TYPES, ACCESS, RULE,                                                                      \
        [](const CliJob& j, const JobListRecord*) { return NameOf(NAMES, j.Settings().MEMBER); },   \
        [](CliJob& j, std::string_view t, std::string& why) {                                       \
          int32_t v = 0;                                                                            \
          if (!ParseName(t, NAMES, v, why)) return false;                                           \
          j.Settings().MEMBER = v;                                                                  \
          return true;                                                                              \
        }                                                                                           \
  }

// The setter has no refusal of its own; a text is turned down only by CheckJobFieldText, which
// SetCliField calls first. PATH true stores the absolute form, so the job does not depend on the
// folder it is later started from. Programs to run are entered with false and stay as typed.
#define TEXT_FIELD(NAME, TYPES, ACCESS, MEMBER, PATH, RULE)                                         \
  CliField {                                                                                        \
    NAME, TYPES, ACCESS, RULE,                                                                      \
        [](const CliJob& j, const JobListRecord*) { return std::string(FieldText(j.Settings().MEMBER)); }, \
        [](CliJob& j, std::string_view t, std::string&) {                                           \
          SetFieldText(j.Settings().MEMBER, PATH ? Absolute(t) : std::string(t));                   \
          return true;                                                                              \
        }                                                                                           \
  }

// `t` as a whole number from `low` to `high` into `member`; false with `why` when it is not one.
// `rangeSaid`: the refusal names the range (a rule of the field's own); else the job rules judge
// the range and say it in the editor's words.
bool SetNumberField(int32_t& member, std::string_view t, int64_t low, int64_t high, bool rangeSaid,
                    std::string& why) {
  // The number is held in 64 bits until its range is known. Both macros that use this function
  // give bounds within int32_t, so the narrowing cast below loses nothing.
  int64_t v = 0;
  if (!ParseInt(t, low, high, v)) {
    why = rangeSaid ? "must be a whole number from " + std::to_string(low) + " to " + std::to_string(high)
                    : "must be a whole number";
    return false;
  }
  member = static_cast<int32_t>(v);
  return true;
}

// For a range that belongs to the field itself. With the bounds 0 and 9 of last-page, "12" is
// refused with "must be a whole number from 0 to 9".
#define NUMBER_FIELD(NAME, TYPES, ACCESS, MEMBER, LOW, HIGH, RULE)                                  \
  CliField {                                                                                        \
    NAME, TYPES, ACCESS, RULE,                                                                      \
        [](const CliJob& j, const JobListRecord*) { return std::to_string(j.Settings().MEMBER); },  \
        [](CliJob& j, std::string_view t, std::string& why) {                                       \
          return SetNumberField(j.Settings().MEMBER, t, LOW, HIGH, true, why);                      \
        },                                                                                          \
        CliValueKind::Number                                                                        \
  }

// A number whose range is a job rule (store/job_rules.h): any whole number is taken here, and the
// rule refuses it in the words the editor uses.
#define RULE_NUMBER_FIELD(NAME, TYPES, MEMBER, RULE)                                                \
  CliField {                                                                                        \
    NAME, TYPES, CliFieldAccess::Settable, RULE,                                                    \
        [](const CliJob& j, const JobListRecord*) { return std::to_string(j.Settings().MEMBER); },  \
        [](CliJob& j, std::string_view t, std::string& why) {                                       \
          return SetNumberField(j.Settings().MEMBER, t, INT32_MIN, INT32_MAX, false, why);          \
        },                                                                                          \
        CliValueKind::Number                                                                        \
  }

// ACT_EMAIL is the switch and has to be tested first: the two other bits can remain set while mail
// is off, since mail=never keeps them. With the switch on and both bits set the answer is
// "always", and mail-when tells the whole choice. The switch without either bit reads as "never".
std::string MailText(uint32_t actions) {
  if (!(actions & ACT_EMAIL)) return "never";
  if (actions & ACT_EMAIL_ALWAYS) return "always";
  if (actions & ACT_EMAIL_ON_ERROR) return "on-error";
  return "never";
}

std::string DaysText(const JobSettingsRecord& s) {
  std::string text;
  // 0xFE covers bits 1 to 7, the days that have names. If a weekday schedule holds a higher bit,
  // the whole list is written as numbers, since kWeekdays has no entry to look up for it. A mask
  // of 0x54 has bits 2, 4 and 6 and gives "mon,wed,fri".
  const bool weekdayNames = s.nScheduleKind == SCHEDULE_WEEKDAYS && (s.dwDayMask & ~0xFEu) == 0;
  for (int bit = 1; bit < 32; ++bit) {
    if (!(s.dwDayMask & (1u << bit))) continue;
    if (!text.empty()) text += ',';
    text += weekdayNames ? kWeekdays[bit] : std::to_string(bit);
  }
  return text;
}

// Days as names (sun..sat: bits 1 to 7) or numbers (1 to 31), separated by commas.
bool ParseDays(std::string_view text, uint32_t& mask, std::string& why) {
  // An empty text is accepted and gives mask 0, which lets schedule-days be cleared. "mon,wed"
  // sets bits 2 and 4 and gives 0x14; a day given twice sets the same bit again. The mask is
  // filled as the text is read, so after a refusal it holds only a part.
  mask = 0;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    // Without a comma the count is npos, and substr then takes the rest of the text as the last
    // day.
    const std::string_view day = text.substr(0, comma);
    int32_t bit = -1;
    for (size_t i = 1; i < kWeekdays.size(); ++i)
      if (day == kWeekdays[i]) bit = static_cast<int32_t>(i);
    int64_t number = 0;
    // The limits 1 to 31 keep the shift below within 32 bits and leave bit 0 unused. An empty
    // part, as in "1,,3", is neither a name nor a number and is refused below.
    if (bit < 0 && ParseInt(day, 1, 31, number)) bit = static_cast<int32_t>(number);
    if (bit < 0) {
      why = "days are sun, mon, tue, wed, thu, fri, sat or the numbers 1 to 31, separated by commas";
      return false;
    }
    mask |= 1u << bit;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    // Without this test the loop would simply end on the empty rest, and "mon," would pass as a
    // full list.
    if (text.empty()) {
      why = "a day is missing after the last comma";
      return false;
    }
  }
  return true;
}

const std::vector<CliField>& Table() {
  // Built at the first call and kept until the program ends, so pointers to rows and their names
  // stay valid. The order of the rows matters to CliFieldNameOf, which takes the first match:
  // last-page shares JobField::Name with name and must stay behind it, or a problem with a job's
  // name would be reported as last-page. Several rows share a member, such as szFirstFolder for
  // destination, index and first, but no two of those belong to the same job type.
  static const std::vector<CliField> fields = {
      TEXT_FIELD("name", kAll, CliFieldAccess::Settable, szName, false, JobField::Name),
      CliField{"type", kAll, CliFieldAccess::Shown, JobField::JobType,
               [](const CliJob& j, const JobListRecord*) -> std::string { return CliJobTypeName(j.Settings().nJobType); },
               nullptr},
      // backup
      TEXT_FIELD("destination", kBackup, CliFieldAccess::Settable, szFirstFolder, true, JobField::Destination),
      NAMED_FIELD("mode", kBackup, CliFieldAccess::Settable, nMode, kBackupModes, JobField::Mode),
      NAMED_FIELD("backup-type", kBackup, CliFieldAccess::Settable, nBackupType, kBackupTypes, JobField::BackupType),
      NAMED_FIELD("level", kBackup, CliFieldAccess::Settable, nCompressionLevel, kLevels, JobField::CompressionLevel),
      TEXT_FIELD("title", kBackup, CliFieldAccess::Settable, szFileName, false, JobField::FileTitle),
      NAMED_FIELD("stamp", kBackup, CliFieldAccess::Settable, nTimeStampFormat, kStamps, JobField::TimeStampFormat),
      FLAG_FIELD("delete-source", kBackup, dwOptions, JOBOPT_DELETE_SOURCE, JobField::Options),
      FLAG_FIELD("keep-archive-bit", kBackup, dwOptions, JOBOPT_KEEP_ARCHIVE_BIT, JobField::Options),
      FLAG_FIELD("erase-destination", kBackup, dwOptions, JOBOPT_ERASE_DESTINATION, JobField::Options),
      FLAG_FIELD("no-toc", kBackup, dwOptions, JOBOPT_NO_TOC, JobField::Options),
      FLAG_FIELD("exclude-hidden", kBackup, dwOptions, JOBOPT_EXCLUDE_HIDDEN, JobField::Options),
      FLAG_FIELD("exclude-readonly", kBackup, dwOptions, JOBOPT_EXCLUDE_READONLY, JobField::Options),
      FLAG_FIELD("exclude-system", kBackup, dwOptions, JOBOPT_EXCLUDE_SYSTEM, JobField::Options),
      // restore
      TEXT_FIELD("index", kRestore, CliFieldAccess::Imported, szFirstFolder, true, JobField::IndexFile),
      NAMED_FIELD("backup-mode", kRestore, CliFieldAccess::Imported, nMode, kRestoreModes, JobField::Mode),
      FLAG_FIELD("overwrite", kRestore, dwOptions, JOBOPT_OVERWRITE, JobField::Options),
      // backup and restore
      FLAG_FIELD("password-protect", kBackup | kRestore, dwOptions, JOBOPT_PASSWORD, JobField::Options),
      // synchronize
      TEXT_FIELD("first", kSync, CliFieldAccess::Settable, szFirstFolder, true, JobField::FirstFolder),
      TEXT_FIELD("second", kSync, CliFieldAccess::Settable, szSecondFolder, true, JobField::SecondFolder),
      NAMED_FIELD("direction", kSync, CliFieldAccess::Settable, nMode, kDirections, JobField::Mode),
      FLAG_FIELD("delete-orphans", kSync, dwOptions, JOBOPT_DELETE_ORPHANS, JobField::Options),
      // schedule
      CliField{"use-schedule", kAll, CliFieldAccess::Settable, JobField::UseSchedule,
               [](const CliJob& j, const JobListRecord*) -> std::string { return kYesNo[j.Settings().bUseSchedule ? 1 : 0]; },
               [](CliJob& j, std::string_view t, std::string& why) {
                 bool on = false;
                 if (!ParseYesNo(t, on, why)) return false;
                 // Only the switch changes. Kind, start, days and interval stay in the record, so
                 // turning the schedule on again brings the earlier one back.
                 j.Settings().bUseSchedule = on ? 1 : 0;
                 return true;
               },
               CliValueKind::YesNo},
      NAMED_FIELD("schedule-kind", kAll, CliFieldAccess::Settable, nScheduleKind, kKinds, JobField::ScheduleKind),
      CliField{"schedule-start", kAll, CliFieldAccess::Settable, JobField::ScheduleStart,
               [](const CliJob& j, const JobListRecord*) { return FormatCliDate(j.Settings().dtScheduleStart); },
               [](CliJob& j, std::string_view t, std::string& why) {
                 // Parsed into a local, because ParseCliDate may write its output even when it
                 // returns false.
                 DateTimeStamp stamp{};
                 if (!ParseCliDate(t, stamp)) {
                   why = "must be a date and time YYYY-MM-DD HH:MM[:SS]";
                   return false;
                 }
                 j.Settings().dtScheduleStart = stamp;
                 return true;
               }},
      CliField{"schedule-days", kAll, CliFieldAccess::Settable, JobField::DayMask,
               [](const CliJob& j, const JobListRecord*) { return DaysText(j.Settings()); },
               [](CliJob& j, std::string_view t, std::string& why) {
                 // Also a local: ParseDays clears its output at once, which would lose the job's
                 // days on a refused list.
                 uint32_t mask = 0;
                 if (!ParseDays(t, mask, why)) return false;
                 j.Settings().dwDayMask = mask;
                 return true;
               }},
      RULE_NUMBER_FIELD("interval-days", kAll, nIntervalDays, JobField::IntervalDays),
      RULE_NUMBER_FIELD("interval-hours", kAll, nIntervalHours, JobField::IntervalHours),
      RULE_NUMBER_FIELD("interval-minutes", kAll, nIntervalMinutes, JobField::IntervalMinutes),
      // programs and mail
      FLAG_FIELD("run-before", kAll, dwActions, ACT_RUN_BEFORE, JobField::Actions),
      TEXT_FIELD("program-before", kAll, CliFieldAccess::Settable, szProgramBefore, false, JobField::ProgramBefore),
      FLAG_FIELD("wait-before", kAll, dwActions, ACT_WAIT_BEFORE, JobField::Actions),
      FLAG_FIELD("run-after", kAll, dwActions, ACT_RUN_AFTER, JobField::Actions),
      TEXT_FIELD("program-after", kAll, CliFieldAccess::Settable, szProgramAfter, false, JobField::ProgramAfter),
      FLAG_FIELD("wait-after", kAll, dwActions, ACT_WAIT_AFTER, JobField::Actions),
      CliField{"mail", kAll, CliFieldAccess::Settable, JobField::Actions,
               [](const CliJob& j, const JobListRecord*) { return MailText(j.Settings().dwActions); },
               [](CliJob& j, std::string_view t, std::string& why) {
                 // always and on-error each clear the other's bit, so mail=always after
                 // mail-when=both leaves only the always bit. A caller that sets both fields has
                 // to set mail first and mail-when second.
                 uint32_t& a = j.Settings().dwActions;
                 if (t == "never") a &= ~ACT_EMAIL;  // the choice of when stays, as the page keeps it
                 else if (t == "always") a = (a & ~ACT_EMAIL_ON_ERROR) | ACT_EMAIL | ACT_EMAIL_ALWAYS;
                 else if (t == "on-error") a = (a & ~ACT_EMAIL_ALWAYS) | ACT_EMAIL | ACT_EMAIL_ON_ERROR;
                 else {
                   why = "must be one of never, always, on-error";
                   return false;
                 }
                 return true;
               }},
      CliField{"mail-when", kAll, CliFieldAccess::Settable, JobField::Actions,
               [](const CliJob& j, const JobListRecord*) -> std::string {
                 // Reads the two bits without looking at ACT_EMAIL, so the choice is visible while
                 // mail is off, and "both" can be told from "always", which mail cannot do.
                 const uint32_t a = j.Settings().dwActions;
                 const bool always = a & ACT_EMAIL_ALWAYS, onError = a & ACT_EMAIL_ON_ERROR;
                 return always && onError ? "both" : always ? "always" : onError ? "on-error" : "none";
               },
               [](CliJob& j, std::string_view t, std::string& why) {
                 uint32_t bits = 0;
                 if (t == "always") bits = ACT_EMAIL_ALWAYS;
                 else if (t == "on-error") bits = ACT_EMAIL_ON_ERROR;
                 else if (t == "both") bits = ACT_EMAIL_ALWAYS | ACT_EMAIL_ON_ERROR;
                 else if (t != "none") {
                   why = "must be one of always, on-error, both, none";
                   return false;
                 }
                 // ACT_EMAIL is left alone: mail-when changes the choice but does not switch mail
                 // on. "none" arrives here with no bits and clears both.
                 uint32_t& a = j.Settings().dwActions;
                 a = (a & ~(ACT_EMAIL_ALWAYS | ACT_EMAIL_ON_ERROR)) | bits;
                 return true;
               }},
      NUMBER_FIELD("last-page", kAll, CliFieldAccess::Imported, nLastPage, 0, 9, JobField::Name),
      CliField{"last-run", kAll, CliFieldAccess::Shown, JobField::Name,
               [](const CliJob&, const JobListRecord* e) { return e ? FormatCliDate(e->dtLastRun) : std::string(); },
               nullptr},
      CliField{"next-run", kAll, CliFieldAccess::Shown, JobField::Name,
               [](const CliJob&, const JobListRecord* e) { return e ? FormatCliDate(e->dtNextRun) : std::string(); },
               nullptr},
  };
  return fields;
}

// The way back from a job rule to the word a user would type for it, used for problems found on
// the job as a whole. The same rule has different names by type: JobField::Mode is "mode" for a
// backup, "backup-mode" for a restore and "direction" for a sync.
const char* CliFieldNameOf(JobField rule, int32_t nJobType) {
  switch (rule) {
    // Items and the password have no row in the table. Options covers several flags at once, so
    // one flag is named for the type.
    case JobField::Items: return nJobType == JOB_RESTORE ? "item" : "source";
    case JobField::Password: return "password";
    case JobField::JobType: return "type";
    case JobField::Options: return nJobType == JOB_SYNCHRONIZE ? "delete-orphans" : "password-protect";
    default: break;
  }
  // Where rows share a rule the first one stands for it, so Actions is reported as "run-before".
  // The shift needs a job type that is a valid bit position, and this function does not test that
  // itself.
  for (const CliField& field : Table()) {
    if (field.rule == rule && (field.types & (1u << nJobType)) && field.access != CliFieldAccess::Shown)
      return field.name;
  }
  return "job";
}

}  // namespace

const std::vector<CliField>& CliFields() { return Table(); }

// The type is tested before it is used as a shift count, so the -1 of ParseCliJobType finds
// nothing instead of shifting by a negative number. A name that exists only for another type, such
// as direction for a backup, gives null as an unknown name does.
const CliField* FindCliField(std::string_view name, int32_t nJobType) {
  for (const CliField& field : Table())
    if (name == field.name && nJobType >= 0 && nJobType <= 2 && (field.types & (1u << nJobType))) return &field;
  return nullptr;
}

// `entry` may be null for a job that is not in the list; last-run and next-run are then empty, and
// the other rows do not use it.
std::string GetCliField(const CliField& field, const CliJob& job, const JobListRecord* entry) {
  return field.get(job, entry);
}

bool SetCliField(const CliField& field, CliJob& job, std::string_view text, CliProblems& problems) {
  JobRuleProblems rules;
  // The rule has to see the text that will be stored, so a path is made absolute before the check;
  // a rule about the form of a path would otherwise judge the short relative one. The four rules
  // named here are those of the rows with PATH true, and a new path field has to be added in both
  // places.
  if (!CheckJobFieldText(field.rule, field.rule == JobField::Destination || field.rule == JobField::IndexFile ||
                                             field.rule == JobField::FirstFolder || field.rule == JobField::SecondFolder
                                         ? Absolute(text)
                                         : std::string(text),
                         rules)) {
    // Only the first broken rule is reported for a value.
    problems.push_back({field.name, rules.front().rule});
    return false;
  }
  std::string why;
  // Rows without a setter (type, last-run, next-run) end here. The access of the row is not looked
  // at, so a caller that must keep Imported fields from being changed has to test it before the
  // call.
  if (!field.set || !field.set(job, text, why)) {
    problems.push_back({field.name, field.set ? why : "cannot be changed"});
    return false;
  }
  return true;
}

std::string FormatCliDate(const DateTimeStamp& stamp) {
  // A stamp that has no parts gives an empty text. Otherwise the seconds are written out, and
  // ParseCliDate reads the result back to the same moment.
  LocalDateTime p;
  if (!stamp.ToParts(p)) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
  return text;
}

bool ParseCliDate(std::string_view text, DateTimeStamp& stamp) {
  int year, month, day, hour, minute, second = 0, used = 0;
  char sep = 0;
  const std::string t(text);
  // %n stores how far the scan came and is not counted in the result, so six is the full number
  // here. The %c takes whatever stands between date and time, and the next test allows only a
  // blank or T.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &year, &month, &day, &sep, &hour, &minute, &used) != 6)
    return false;
  if (sep != ' ' && sep != 'T') return false;
  // Text left over must be exactly the seconds. "2024-05-06 21:30:15" stops at 16, ":15" adds 3,
  // and 19 is the whole length; with anything behind it the sum falls short and the text is
  // refused. Without seconds `second` stays 0.
  if (static_cast<size_t>(used) != t.size()) {
    int more = 0;
    if (std::sscanf(t.c_str() + used, ":%2d%n", &second, &more) != 1 || static_cast<size_t>(used + more) != t.size())
      return false;
  }
  LocalDateTime parts;
  parts.year = year;
  parts.month = month;
  parts.day = day;
  parts.hour = hour;
  parts.minute = minute;
  parts.second = second;
  // The month is tested before DaysInMonth is asked about it. The day is held against its own
  // month, so 2023-02-29 is refused and 2024-02-29 is taken.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
    return false;
  // The output is written before it is known to be valid, so callers pass a local stamp or a copy
  // of the record.
  stamp = DateTimeStamp::FromParts(parts);
  return stamp.IsValid();
}

// Gives a schedule in the form SetCliSchedule reads: an interval of 2 hours and 30 minutes from
// 06:00 becomes "every:2h30m@06:00". The repeating kinds show hours and minutes only, so seconds
// in their start time are not part of the text.
std::string GetCliSchedule(const JobSettingsRecord& s) {
  if (!s.bUseSchedule) return "none";
  LocalDateTime p;
  // `p` is filled only when the start has parts; without them the time stays empty, as in
  // "daily:".
  const bool hasStart = s.dtScheduleStart.ToParts(p);
  char time[16] = "";
  if (hasStart) std::snprintf(time, sizeof time, "%02d:%02d", p.hour, p.minute);
  switch (s.nScheduleKind) {
    case SCHEDULE_ONCE: return "once:" + FormatCliDate(s.dtScheduleStart);
    case SCHEDULE_EVERYDAY: return std::string("daily:") + time;
    case SCHEDULE_WEEKDAYS: return "weekdays:" + DaysText(s) + "@" + time;
    case SCHEDULE_MONTHDAYS: return "monthdays:" + DaysText(s) + "@" + time;
    case SCHEDULE_CUSTOM: {
      std::string every = "every:";
      if (s.nIntervalDays) every += std::to_string(s.nIntervalDays) + "d";
      if (s.nIntervalHours) every += std::to_string(s.nIntervalHours) + "h";
      // When the three parts are 0 the minutes are written all the same, so the text says "0m" and
      // not nothing. ParseInterval refuses such an interval.
      if (s.nIntervalMinutes || every == "every:") every += std::to_string(s.nIntervalMinutes) + "m";
      return every + "@" + time;
    }
    default: return "kind " + std::to_string(s.nScheduleKind);
  }
}

namespace {

// "HH:MM[:SS]" on today's date (the kinds that repeat use only the time of day).
bool ParseTimeToday(std::string_view text, DateTimeStamp& stamp) {
  const LocalDateTime now = SystemClock().Now();
  char date[16];
  // The blank at the end of the format separates date and time, so on 2024-05-06 the text "21:30"
  // is parsed as "2024-05-06 21:30" and meets the same checks as a full date.
  std::snprintf(date, sizeof date, "%04d-%02d-%02d ", now.year, now.month, now.day);
  return ParseCliDate(std::string(date) + std::string(text), stamp);
}

// "1d2h30m": days, hours, minutes, each 0 to 999, at least one of them above 0.
bool ParseInterval(std::string_view text, int32_t& days, int32_t& hours, int32_t& minutes) {
  days = hours = minutes = 0;
  if (text.empty()) return false;
  int32_t* last = nullptr;
  while (!text.empty()) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Each number needs one to three digits and a letter behind it, so "45" and "1000m" are
    // refused. Three digits also keep each part at 999 or less, and the sum at the end far from
    // overflow.
    if (digits == 0 || digits > 3 || digits == text.size()) return false;
    const int32_t value = std::atoi(std::string(text.substr(0, digits)).c_str());
    // The letter picks the output the number goes to. In "2h30m" the first round takes one digit,
    // sets hours to 2 and drops two characters; the second reads 30 and sets minutes.
    int32_t* target = text[digits] == 'd' ? &days : text[digits] == 'h' ? &hours : text[digits] == 'm' ? &minutes : nullptr;
    if (!target || target == last) return false;
    *target = value;
    last = target;
    text.remove_prefix(digits + 1);
  }
  // "0h" is well formed but would be an interval of no length.
  return days + hours + minutes > 0;
}

}  // namespace

bool SetCliSchedule(JobSettingsRecord& s, std::string_view text, CliProblems& problems) {
  auto fail = [&](const std::string& why) {
    problems.push_back({"schedule", why});
    return false;
  };
  // Only the switch is cleared, so the other schedule members survive and use-schedule=yes can
  // bring them back.
  if (text == "none") {
    s.bUseSchedule = 0;
    return true;
  }
  // The first colon ends the kind; those behind it belong to times. "every:2h30m@06:00" splits
  // into "every" and "2h30m@06:00".
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return fail("must be none, once:DATE TIME, daily:HH:MM, weekdays:DAYS@HH:MM, "
                                                   "monthdays:DAYS@HH:MM or every:INTERVAL[@HH:MM]");
  const std::string_view kind = text.substr(0, colon);
  const std::string_view rest = text.substr(colon + 1);
  // The work is done on a copy that replaces the record only at the end. A spec that fails
  // halfway, after its days were read for example, therefore leaves the job's schedule whole.
  JobSettingsRecord changed = s;
  changed.bUseSchedule = 1;
  // Members of the other kinds are cleared, so the days or interval of an earlier schedule do not
  // stay behind in the record.
  changed.nIntervalDays = changed.nIntervalHours = changed.nIntervalMinutes = 0;
  changed.dwDayMask = 0;
  std::string why;
  if (kind == "once") {
    changed.nScheduleKind = SCHEDULE_ONCE;
    if (!ParseCliDate(rest, changed.dtScheduleStart)) return fail("once needs a date and time YYYY-MM-DD HH:MM[:SS]");
  } else if (kind == "daily") {
    changed.nScheduleKind = SCHEDULE_EVERYDAY;
    if (!ParseTimeToday(rest, changed.dtScheduleStart)) return fail("daily needs a time HH:MM[:SS]");
  } else if (kind == "weekdays" || kind == "monthdays") {
    changed.nScheduleKind = kind == "weekdays" ? SCHEDULE_WEEKDAYS : SCHEDULE_MONTHDAYS;
    const size_t at = rest.find('@');
    // An @ in first place means no days. ParseDays would accept that empty text with mask 0, so it
    // has to be caught here.
    if (at == std::string_view::npos || at == 0) return fail(std::string(kind) + " needs DAYS@HH:MM");
    if (!ParseDays(rest.substr(0, at), changed.dwDayMask, why)) return fail(why);
    // ParseDays takes numbers up to 31 for both kinds. "weekdays:10@08:00" sets bit 10, which lies
    // outside 0xFE and is refused here.
    if (kind == "weekdays" && (changed.dwDayMask & ~0xFEu)) return fail("weekdays are sun, mon, ... sat (or 1 to 7)");
    if (!ParseTimeToday(rest.substr(at + 1), changed.dtScheduleStart)) return fail(std::string(kind) + " needs a time HH:MM[:SS] after @");
  } else if (kind == "every") {
    changed.nScheduleKind = SCHEDULE_CUSTOM;
    const size_t at = rest.find('@');
    // With no @ the count is npos and the interval is the whole rest. The time is then midnight of
    // today, the start the interval is counted from.
    if (!ParseInterval(rest.substr(0, at), changed.nIntervalDays, changed.nIntervalHours, changed.nIntervalMinutes))
      return fail("every needs an interval such as 1d, 2h30m or 45m (each part 0 to 999, in all more than 0)");
    if (!ParseTimeToday(at == std::string_view::npos ? std::string_view("00:00") : rest.substr(at + 1),
                        changed.dtScheduleStart))
      return fail("every needs a time HH:MM[:SS] after @");
  } else {
    return fail("unknown kind " + std::string(kind) + ": none, once, daily, weekdays, monthdays or every");
  }
  s = changed;
  return true;
}

// Writes an item as words made from its flags and then its path, for example "include
// folder+subfolders /data". The path comes last, so blanks in it do not blur the parts before it.
std::string FormatCliItem(const FileItem& item) {
  std::string text = (item.dwFlags & ITEM_INCLUDE) ? "include " : "exclude ";
  text += (item.dwFlags & ITEM_FOLDER) ? "folder" : "file";
  if (item.dwFlags & ITEM_SUBFOLDERS) text += "+subfolders";
  return text + " " + item.strPath;
}

// Rules speak of JobField values; here they get the names a user knows for that job type. Problems
// are added to those already in the list, so field and rule problems can be printed together.
void AddRuleProblems(const JobRuleProblems& rules, int32_t nJobType, CliProblems& problems) {
  for (const JobRuleProblem& rule : rules) problems.push_back({CliFieldNameOf(rule.field, nJobType), rule.rule});
}

void PrintProblems(const CliProblems& problems) {
  for (const CliProblem& problem : problems)
    std::fprintf(stderr, "ostrana-cli: %s: %s\n", problem.field.c_str(), problem.text.c_str());
}

// Anything but the three exact words gives -1, which is no job type; a caller has to test for it
// before using the result as one.
int32_t ParseCliJobType(std::string_view text) {
  if (text == "backup") return JOB_BACKUP;
  if (text == "restore") return JOB_RESTORE;
  if (text == "sync") return JOB_SYNCHRONIZE;
  return -1;
}

// The counterpart of ParseCliJobType for the three types. "unknown" is for display only and is not
// read back.
const char* CliJobTypeName(int32_t nJobType) {
  switch (nJobType) {
    case JOB_BACKUP: return "backup";
    case JOB_RESTORE: return "restore";
    case JOB_SYNCHRONIZE: return "sync";
    default: return "unknown";
  }
}
