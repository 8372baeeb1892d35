/*
 * Stores a job's extra settings as a UTF-8 text file of "key = value" lines below a header and a
 * version line. The setters check keys and values against the same rules that Parse relies on, so
 * that what Format writes can be read back unchanged. Loading and updating go through Parse, which
 * accepts a file as a whole or names the first bad line. Saving and updating need the held
 * database lock, and an update reads, changes and writes under that one lock.
 */
#include "store/job_extras.h"

#include <cerrno>
#include <charconv>
#include <vector>

#include "platform/fs/atomic_file.h"
#include "platform/fs/file_system.h"
#include "platform/fs/file_utilities.h"
#include "platform/services/platform_services.h"
#include "store/message_reporter.h"
#include "store/record_file.h"

namespace {

constexpr std::string_view kVersionKey = "version";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
size_t Utf8SequenceLength(std::string_view text) {
  // Reading byte 0 needs a text that is not empty; IsUtf8 sees to that. The bytes C3 A9, for
  // example, give length 2 because A9 lies within 80 to BF.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length;
  // The allowed range of the second byte, narrowed below for some leads. It shuts out overlong
  // forms such as E0 80 80 and code points above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  // Leads C0 and C1 fall through to the refusal, as they could only start overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

bool IsUtf8(std::string_view text) {
  while (!text.empty()) {
    const size_t length = Utf8SequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string ExtrasPath(const std::string& dataFolder, uint32_t nJobId) {
  return dataFolder + JobFileName(nJobId, JOB_EXTRAS_EXTENSION);
}

}  // namespace

bool JobExtras::IsValidKey(std::string_view key) {
  // "version" is kept for the file's own second line; a setting of that name would make Parse
  // report a key given twice.
  if (key.empty() || key == kVersionKey) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool JobExtras::IsValidValue(std::string_view value) {
  // A line break would split the value into two lines of the file.
  if (value.find_first_of("\r\n") != std::string_view::npos) return false;
  // Parse trims blanks around a value, so one with blanks at its ends would come back changed.
  if (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back()))) return false;
  return IsUtf8(value);
}

std::string JobExtras::GetString(const std::string& key, const std::string& fallback) const {
  auto it = m_values.find(key);
  return it == m_values.end() ? fallback : it->second;
}

bool JobExtras::GetBool(const std::string& key, bool fallback) const {
  auto it = m_values.find(key);
  if (it == m_values.end()) return fallback;
  if (it->second == "true") return true;
  if (it->second == "false") return false;
  // Any other text, "True" or "1" included, counts as not set.
  return fallback;
}

int64_t JobExtras::GetInteger(const std::string& key, int64_t fallback) const {
  auto it = m_values.find(key);
  if (it == m_values.end()) return fallback;
  const std::string& text = it->second;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number in range: "12x" stops early and gives the fallback, as do an
  // empty text and one too large for 64 bits.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return fallback;
  return value;
}

bool JobExtras::SetString(const std::string& key, const std::string& value) {
  // Refused input leaves an earlier value of the key in place.
  if (!IsValidKey(key) || !IsValidValue(value)) return false;
  m_values[key] = value;
  return true;
}

bool JobExtras::SetBool(const std::string& key, bool value) { return SetString(key, value ? "true" : "false"); }

bool JobExtras::SetInteger(const std::string& key, int64_t value) { return SetString(key, std::to_string(value)); }

bool JobExtras::Remove(const std::string& key) { return m_values.erase(key) != 0; }

std::string JobExtras::Format() const {
  std::string text = std::string(JOB_EXTRAS_HEADER) + "\n";
  text += std::string(kVersionKey) + " = " + std::to_string(JOB_EXTRAS_VERSION) + "\n";
  // The map runs in key order, so the same settings give the same bytes.
  for (const auto& [key, value] : m_values) {
    text += key;
    // No blank is written after the "=" of an empty value.
    text += value.empty() ? " =" : " = ";
    text += value;
    text += '\n';
  }
  return text;
}

bool JobExtras::Parse(std::string_view text, JobExtras& extras, std::string& problem) {
  std::map<std::string, std::string> values;
  bool versionSeen = false;
  size_t lineNumber = 0;
  // Captures the line number by reference, so the message names the line being read at the time of
  // the call.
  const auto fail = [&](const std::string& what) {
    problem = "line " + std::to_string(lineNumber) + ": " + what;
    return false;
  };
  while (!text.empty()) {
    ++lineNumber;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line end takes the rest of the text, which also ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // edited on Windows
    if (!IsUtf8(line)) return fail("not UTF-8 text");
    if (lineNumber == 1) {
      if (line != JOB_EXTRAS_HEADER) return fail("not a job settings file");
      continue;
    }
    if (Trim(line).empty()) continue;
    // Splits at the first "=", so "a = b=c" gives the key "a" and the value "b=c".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return fail("not a \"key = value\" line");
    const std::string key(Trim(line.substr(0, equals)));
    const std::string value(Trim(line.substr(equals + 1)));
    // The first line after the header that is not blank must be the version, since the lines after
    // it can be trusted to have this form only once the version is known.
    if (!versionSeen) {
      if (key != kVersionKey) return fail("the version line is missing");
      if (value != std::to_string(JOB_EXTRAS_VERSION)) return fail("unknown version " + value);
      versionSeen = true;
      continue;
    }
    // Comes before IsValidKey, which refuses "version" too and would give a less fitting message.
    if (key == kVersionKey || values.count(key)) return fail("the key " + key + " is given twice");
    if (!IsValidKey(key)) return fail("not a \"key = value\" line");
    values.emplace(key, value);
  }
  if (lineNumber == 0) {
    lineNumber = 1;  // an empty file
    return fail("not a job settings file");
  }
  if (!versionSeen) {
    ++lineNumber;
    return fail("the version line is missing");
  }
  // The caller's settings are replaced only here, so a damaged file leaves them as they were.
  extras.m_values = std::move(values);
  return true;
}

JobExtrasLoad LoadJobExtras(uint32_t nJobId, JobExtras& extras, std::string& problem) {
  // Cleared first, so that each result other than Loaded leaves the settings empty.
  extras = JobExtras();
  problem.clear();
  const std::string path = JobDataFilePath(nJobId, JOB_EXTRAS_EXTENSION);
  std::string bytes;
  int err = 0;
  if (!ReadWholeFile(path, bytes, err, DefaultServices().Files())) {
    if (err == ENOENT) return JobExtrasLoad::Missing;
    problem = "Cannot read " + path + ": " + SystemErrorText(err);
    return JobExtrasLoad::Unreadable;
  }
  std::string where;
  if (!JobExtras::Parse(bytes, extras, where)) {
    problem = "The job settings file " + path + " is damaged, " + where;
    return JobExtrasLoad::Damaged;
  }
  return JobExtrasLoad::Loaded;
}

bool SaveJobExtras(const CDatabaseLock& lock, uint32_t nJobId, const JobExtras& extras) {
  const std::string path = ExtrasPath(lock.DataFolder(), nJobId);
  if (!lock.Held()) {
    ShowMessage("The job settings were not saved: their Data folder is not locked - " + path);
    return false;
  }
  FileSystem& fs = DefaultServices().Files();
  int err = 0;
  if (extras.Empty()) {
    // No settings means no file, which LoadJobExtras reports as Missing; one that is already
    // absent is success.
    if (!PathExists(path, fs) || DeleteFileForced(path, err, fs)) return true;
    ShowMessage("Cannot delete " + path + ": " + SystemErrorText(err));
    return false;
  }
  AtomicWriteStep step;
  if (WriteFileAtomically(path, extras.Format(), err, step, fs)) return true;
  if (step == AtomicWriteStep::Create) ShowMessage("Problem Opening Database - " + path);
  else ShowMessage(SystemErrorText(err));
  return false;
}

bool UpdateJobExtras(const CDatabaseLock& lock, uint32_t nJobId, const std::function<bool(JobExtras&)>& change,
                     std::string& problem) {
  problem.clear();
  const std::string path = ExtrasPath(lock.DataFolder(), nJobId);
  if (!lock.Held()) {
    problem = "the Data folder is not locked - " + path;
    return false;
  }
  JobExtras extras;
  std::string bytes;
  int err = 0;
  // A missing file starts from empty settings. A damaged or unreadable one ends the update before
  // `change` is called, so its contents are not overwritten.
  if (ReadWholeFile(path, bytes, err, DefaultServices().Files())) {
    std::string where;
    if (!JobExtras::Parse(bytes, extras, where)) {
      problem = "The job settings file " + path + " is damaged, " + where;
      return false;
    }
  } else if (err != ENOENT) {
    problem = "Cannot read " + path + ": " + SystemErrorText(err);
    return false;
  }
  // False from `change` means nothing to store: success without a write.
  if (!change(extras)) return true;
  // SaveJobExtras shows its own message on failure; `problem` tells the caller as well.
  if (SaveJobExtras(lock, nJobId, extras)) return true;
  problem = "Cannot write " + path;
  return false;
}
