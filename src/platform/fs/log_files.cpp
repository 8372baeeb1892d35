// Appends to log files and sets large logs aside. Every call opens, writes and closes the file;
// a log that cannot be opened is passed over.
#include <cstdio>
#include <memory>

#include "platform/clock/clock.h"
#include "platform/fs/file_system.h"
#include "platform/fs/file_utilities.h"

namespace {

// "_%Y_%m_%d_%I%M": the hour on the 12-hour clock (01..12), no morning or afternoon mark.
std::string RotationStamp(const LocalDateTime& now) {
  int hour12 = now.hour % 12 == 0 ? 12 : now.hour % 12;
  char text[32];
  std::snprintf(text, sizeof text, "_%04d_%02d_%02d_%02d%02d", now.year, now.month, now.day, hour12, now.minute);
  return text;
}

// `path` with `stamp` put before the dot that begins the file name's extension.
std::string InsertBeforeExtension(const std::string& path, const std::string& stamp) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + stamp;
  return path.substr(0, dot) + stamp + path.substr(dot);
}

}  // namespace

void AppendToLog(const std::string& path, std::string_view text, bool enabled, FileSystem& fs) {
  if (!enabled) return;
  std::unique_ptr<WritableFile> file;
  int err = 0;
  if (!fs.OpenForWrite(path, WriteMode::Append, file, err)) return;
  file->Write(text.data(), text.size(), err);
  file->Close(err);
}

void AppendLineToLog(const std::string& path, std::string_view text, FileSystem& fs) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line += '\n';
  AppendToLog(path, line, true, fs);
}

void RotateLogIfLarge(const std::string& path, unsigned limitKiB, FileSystem& fs, const Clock& clock) {
  std::unique_ptr<WritableFile> file;
  int err = 0;
  if (!fs.OpenForWrite(path, WriteMode::Append, file, err)) return;
  FileAttributes attributes;
  bool known = fs.ReadAttributes(path, attributes, err);
  file->Close(err);
  if (!known || attributes.size / 1024 <= limitKiB) return;
  std::string rotated = InsertBeforeExtension(path, RotationStamp(clock.Now()));
  // A log set aside earlier under the same name (same minute, or twelve hours apart) goes.
  fs.Unlink(rotated, err);
  // When the move fails the log stays where it is: it is never deleted without its copy.
  fs.Rename(path, rotated, err);
}
