// Writes a backup's index file (".oix") the way the backup needs it: the header and every file
// line go to a temporary file beside the index, which Commit flushes to the disk and renames over
// the old index. Until then the previous index of the same name stays as it was, so a failed or
// killed run leaves the previous backup restorable. Writes go through the file system it is given.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/fs/file_system.h"

class CBackupIndexWriter {
 public:
  // `fs` must outlive the writer.
  explicit CBackupIndexWriter(FileSystem& fs) : m_fs(fs) {}
  // An index that was never committed is removed.
  ~CBackupIndexWriter();
  CBackupIndexWriter(const CBackupIndexWriter&) = delete;
  CBackupIndexWriter& operator=(const CBackupIndexWriter&) = delete;

  // Removes leftovers of earlier killed runs beside `indexPath`, then starts the temporary index
  // with `headerLine`. False with `err` (errno) when it cannot be created.
  bool Begin(const std::string& indexPath, std::string_view headerLine, int& err);
  // Appends one line and its line feed. The first failure is kept and reported by Commit.
  void AppendLine(std::string_view line);
  // Syncs the temporary index, renames it over the index and syncs the folder. False with `err`
  // when writing had failed or this fails; the temporary index is then removed and the old index
  // stays.
  bool Commit(int& err);
  // Removes the temporary index; the old index stays.
  void Discard();

  const std::string& Path() const { return m_path; }

 private:
  FileSystem& m_fs;
  std::string m_path;
  std::string m_tempPath;
  std::unique_ptr<WritableFile> m_file;
  int m_writeError = 0;
};
