/*
 * Turns the command line options for verification, encryption, disk check and retention into
 * entries of a job's extras, and turns those entries back into readable lines. Parsing only
 * records what was asked for, with unset optionals meaning "leave as it is". Applying then judges
 * the requests against the job's type, time stamp and backup type, so the job's fields must be set
 * before it. Changes are made on a copy of the extras that replaces the original only when no
 * problem was found.
 */
#include "cli/cli_trust.h"

#include "engine/backup/backup_retention.h"
#include "engine/backup/backup_verify.h"
#include "engine/run/destination_identity.h"
#include "store/zip_encryption_setting.h"

namespace {

constexpr int64_t kMaxCount = 999999;

// The limit of six digits keeps stoll from overflowing and makes kMaxCount the largest number that
// can be typed. Signs and blanks are refused; "007" gives 7. `value` may be overwritten even when
// the result is false, as with "0" where `low` is 1, so use it only after true.
bool ParseCount(const std::string& text, int64_t low, int64_t& value) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::stoll(text);
  return value >= low && value <= kMaxCount;
}

}  // namespace

// The result says only whether the argument was one of these options. It is true even when `error`
// was set, so the caller has to look at `error` as well.
bool ParseCliTrustOption(const std::vector<std::string>& args, size_t& i, CliTrustOptions& o, std::string& error) {
  const std::string& arg = args[i];
  // Repeating the same flag is fine; only the opposite one is an error, and the first choice is
  // then kept.
  auto flag = [&](std::optional<bool>& target, bool on, const char* other) {
    if (target && *target != on) {
      error = std::string("give ") + arg + " or " + other + ", not both";
      return;
    }
    target = on;
  };
  // The next argument is taken whatever it looks like: `--keep --verify` makes "--verify" the
  // value, which is refused later as a number. When an option is repeated, the last value counts.
  auto value = [&](std::optional<std::string>& target) {
    if (i + 1 >= args.size()) {
      error = arg + " needs a value";
      return;
    }
    target = args[++i];
  };
  if (arg == "--verify") flag(o.verify, true, "--no-verify");
  else if (arg == "--no-verify") flag(o.verify, false, "--verify");
  else if (arg == "--disk-check") flag(o.diskCheck, true, "--no-disk-check");
  else if (arg == "--no-disk-check") flag(o.diskCheck, false, "--disk-check");
  else if (arg == "--forget-disk") o.forgetDisk = true;
  else if (arg == "--encryption") value(o.encryption);
  else if (arg == "--keep") value(o.keep);
  else if (arg == "--keep-days") value(o.keepDays);
  else if (arg == "--keep-minimum") value(o.keepMinimum);
  else return false;
  return true;
}

bool ApplyCliTrustOptions(const CliTrustOptions& o, bool isNew, CliJob& job, CliProblems& problems) {
  // `problems` may already hold entries from the caller, so this function judges itself by growth
  // beyond this count.
  const size_t before = problems.size();
  const JobSettingsRecord& s = job.Settings();
  const bool backup = s.nJobType == JOB_BACKUP;
  const bool disks = backup || s.nJobType == JOB_SYNCHRONIZE;
  const std::string notFor = std::string("is not a setting of ") + CliJobTypeName(s.nJobType) + " jobs";
  JobExtras extras = job.extras;

  if (o.verify) {
    if (!backup) problems.push_back({"verify", notFor});
    else extras.SetBool(VERIFY_ENABLED_KEY, *o.verify);
  }
  if (o.encryption) {
    if (!backup) problems.push_back({"encryption", notFor});
    else if (*o.encryption == ZIP_ENCRYPTION_VALUE_AES256) SetZipEncryption(extras, JobZipEncryption::Aes256);
    else if (*o.encryption == ZIP_ENCRYPTION_VALUE_TRADITIONAL) SetZipEncryption(extras, JobZipEncryption::Traditional);
    else problems.push_back({"encryption", "must be one of aes256, traditional"});
  }
  if (o.diskCheck) {
    if (!disks) problems.push_back({"disk-check", notFor});
    else extras.SetBool(DISK_CHECK_KEY, *o.diskCheck);
  }
  if (o.forgetDisk) {
    // Saved with the job, which the store refuses while the job is queued or running.
    if (!disks) problems.push_back({"forget-disk", notFor});
    else if (isNew) problems.push_back({"forget-disk", "a new job has no disk to forget"});
    // Reached even when a problem was just added, which does no harm because the copy is then
    // thrown away. Both keys go, since a synchronize job remembers a disk for each of its two
    // folders.
    extras.Remove(DISK_IDENTITY_KEY);
    extras.Remove(DISK_IDENTITY_FIRST_KEY);
  }

  if (o.keep || o.keepDays || o.keepMinimum) {
    // Problems that concern the retention rule as a whole are reported under the first of the
    // three options that was given.
    const char* first = o.keep ? "keep" : o.keepDays ? "keep-days" : "keep-minimum";
    if (!backup) {
      problems.push_back({first, notFor});
    } else {
      int64_t n = 0;
      // Handled before the other two because "none" clears the whole rule. With `--keep none
      // --keep-days 30` the days are set again afterwards, and the check below refuses them for
      // want of a number to keep.
      if (o.keep) {
        if (*o.keep == "none") {
          extras.Remove(RETENTION_KEEP_KEY);
          extras.Remove(RETENTION_DAYS_KEY);
          extras.Remove(RETENTION_MINIMUM_KEY);
        } else if (ParseCount(*o.keep, 1, n)) {
          extras.SetInteger(RETENTION_KEEP_KEY, n);
        } else {
          problems.push_back({"keep", "must be a whole number from 1 to 999999, or none"});
        }
      }
      if (o.keepDays) {
        if (*o.keepDays == "none") extras.Remove(RETENTION_DAYS_KEY);
        else if (ParseCount(*o.keepDays, 1, n)) extras.SetInteger(RETENTION_DAYS_KEY, n);
        else problems.push_back({"keep-days", "must be a whole number from 1 to 999999, or none"});
      }
      if (o.keepMinimum) {
        // Zero is allowed here, unlike for the other two counts, and "none" is not accepted.
        if (ParseCount(*o.keepMinimum, 0, n)) extras.SetInteger(RETENTION_MINIMUM_KEY, n);
        else problems.push_back({"keep-minimum", "must be a whole number from 0 to 999999"});
      }
      // Looks at the resulting extras, not at the options, so a number to keep stored earlier is
      // enough: `--keep-days 30` alone is accepted for a job that already keeps 5.
      if (problems.size() == before && (o.keepDays || o.keepMinimum) && !extras.Has(RETENTION_KEEP_KEY))
        problems.push_back({o.keepDays ? "keep-days" : "keep-minimum", "goes with --keep N"});
      // Retention that could only fail or do nothing is refused when it is asked for.
      if (problems.size() == before && extras.Has(RETENTION_KEEP_KEY)) {
        if (s.nTimeStampFormat < 1 || s.nTimeStampFormat > 5)
          problems.push_back({first, "needs a time stamp in the backup's names (--stamp): without one every run "
                                     "writes the same name and there are no older backups"});
        else if (s.nBackupType == BACKUP_INCREMENTAL)
          problems.push_back({first, "an incremental backup holds only what changed since the one before: none "
                                     "of them may be deleted"});
      }
    }
  }
  if (problems.size() != before) return false;
  // The only place where the job changes; each refusal above leaves it untouched.
  job.extras = std::move(extras);
  return true;
}

std::vector<std::pair<std::string, std::string>> CliTrustLines(const CliJob& job) {
  const JobExtras& x = job.extras;
  const int32_t type = job.Settings().nJobType;
  std::vector<std::pair<std::string, std::string>> lines;
  auto yesNo = [](bool on) { return std::string(on ? "yes" : "no"); };
  auto disk = [&](const char* key) {
    // The same text serves both keys, and a job without a stored disk gets words instead of an
    // empty value.
    const std::string text = RememberedDiskText(x, key);
    return text.empty() ? std::string("none remembered") : text;
  };
  if (type == JOB_BACKUP) {
    lines.emplace_back("verify", yesNo(VerificationEnabled(x)));
    JobZipEncryption choice = JobZipEncryption::Traditional;
    // A stored value that can't be read is shown as it stands, so that the user sees what is there
    // instead of a default.
    if (ReadZipEncryption(x, choice))
      lines.emplace_back("encryption", choice == JobZipEncryption::Aes256 ? ZIP_ENCRYPTION_VALUE_AES256
                                                                          : ZIP_ENCRYPTION_VALUE_TRADITIONAL);
    else
      lines.emplace_back("encryption", "unknown (" + x.GetString(JOB_EXTRA_ZIP_ENCRYPTION) + ")");
  }
  if (type == JOB_BACKUP || type == JOB_SYNCHRONIZE) {
    lines.emplace_back("disk-check", yesNo(x.GetBool(DISK_CHECK_KEY, false)));
    if (type == JOB_SYNCHRONIZE) lines.emplace_back("first-disk", disk(DISK_IDENTITY_FIRST_KEY));
    // For a synchronize job the plain identity key holds the second disk, for a backup its only
    // one; the label changes, not the key.
    lines.emplace_back(type == JOB_SYNCHRONIZE ? "second-disk" : "disk", disk(DISK_IDENTITY_KEY));
  }
  if (type == JOB_BACKUP) {
    RetentionRule rule;
    std::string problem;
    // An unusable rule is shown with its reason. A `keep` of 0 means that no retention is set, so
    // the days and the minimum would say nothing and are left out.
    if (!ReadRetentionRule(x, rule, problem)) {
      lines.emplace_back("keep", "not usable: " + problem);
    } else if (rule.keep == 0) {
      lines.emplace_back("keep", "none");
    } else {
      lines.emplace_back("keep", std::to_string(rule.keep));
      lines.emplace_back("keep-days", rule.days ? std::to_string(rule.days) : std::string("none"));
      lines.emplace_back("keep-minimum", std::to_string(rule.minimum));
    }
  }
  return lines;
}
