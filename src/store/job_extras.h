// A job's settings beyond its records: "<8-digit id>.dbx" beside its ".dbj" in the Data folder, a
// small UTF-8 text a person can read and edit:
//
//   # Ostrana job settings
//   version = 1
//   some.key = its value
//
// One "key = value" line per setting, keys in sorted order; blank lines are ignored. A job without
// the file has no extras, and every option they hold then keeps its default. Keys this program
// does not know are kept as they were read, so a load-change-save round trip loses nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "store/database_lock.h"

inline constexpr const char JOB_EXTRAS_EXTENSION[] = ".dbx";
inline constexpr const char JOB_EXTRAS_HEADER[] = "# Ostrana job settings";
inline constexpr int JOB_EXTRAS_VERSION = 1;

class JobExtras {
 public:
  // Keys: one or more of a-z, 0-9, '_', '.', '-'; "version" is the file's own.
  static bool IsValidKey(std::string_view key);
  // Values: UTF-8 on one line (no line feed or carriage return), without a leading or trailing
  // space or tab, so that the file gives back exactly what was set.
  static bool IsValidValue(std::string_view value);

  bool Empty() const { return m_values.empty(); }
  bool Has(const std::string& key) const { return m_values.count(key) != 0; }
  const std::map<std::string, std::string>& Values() const { return m_values; }

  // The value of `key`, or `fallback` when it is missing or (bool, integer) not of that type.
  // Booleans are "true" and "false"; integers are decimal, with an optional '-'.
  std::string GetString(const std::string& key, const std::string& fallback = "") const;
  bool GetBool(const std::string& key, bool fallback) const;
  int64_t GetInteger(const std::string& key, int64_t fallback) const;

  // False, and nothing changed, for a key or value that the file could not hold.
  bool SetString(const std::string& key, const std::string& value);
  bool SetBool(const std::string& key, bool value);
  bool SetInteger(const std::string& key, int64_t value);
  // True when the key was there.
  bool Remove(const std::string& key);

  // The file's text, and the reverse: false with `problem` ("line <n>: <what>") when `text` is
  // not such a file; `extras` is left as it was then.
  std::string Format() const;
  static bool Parse(std::string_view text, JobExtras& extras, std::string& problem);

  friend bool operator==(const JobExtras&, const JobExtras&) = default;

 private:
  std::map<std::string, std::string> m_values;
};

enum class JobExtrasLoad {
  Loaded,      // the file was read
  Missing,     // no file: `extras` is empty
  Damaged,     // not a settings file of this version: `problem` names the file and the line
  Unreadable,  // the file could not be read: `problem` names the file and says why
};
// Reads the extras of job `nJobId` from the Data folder. `extras` is emptied first.
JobExtrasLoad LoadJobExtras(uint32_t nJobId, JobExtras& extras, std::string& problem);

// Writes the extras of job `nJobId` atomically into the Data folder of `lock`, which must be held;
// empty extras remove the file. False, with the reason shown, when the lock is not held or the
// file cannot be written or removed (the old file then stays whole).
bool SaveJobExtras(const CDatabaseLock& lock, uint32_t nJobId, const JobExtras& extras);

// Changes the extras of job `nJobId` as they lie on the disk now: reads the file from the Data
// folder of `lock` (which must be held), lets `change` change them and, when it returns true,
// writes them back atomically (SaveJobExtras), so that keys written by others since the caller
// read the file are kept. False, with `problem` saying why, when the file is damaged or cannot be
// read (nothing is written then) or cannot be written (the reason was shown, too). The caller
// must be the only writer of the job's files meanwhile: a run, for the job it runs (the store
// refuses to save or delete a queued or running job), or the owner of the job list for an idle
// job.
bool UpdateJobExtras(const CDatabaseLock& lock, uint32_t nJobId, const std::function<bool(JobExtras&)>& change,
                     std::string& problem);
