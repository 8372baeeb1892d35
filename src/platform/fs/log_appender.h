// A run's log, kept open while the run writes to it: each text is written at once (a reader of
// the file sees every line as soon as Append returns), but the file is opened only once instead of
// once per line.
//
// A text that cannot be written whole (the log cannot be opened, the disk is full) is a failure
// of the log: what was written of that text is cut off again, so the log ends with the last whole
// text, and the log takes no more text until it is opened anew. Later lines would otherwise be
// glued onto a cut one, or leave gaps that nobody notices. The first failure is kept for the
// caller, who decides what it means for the run. While it is open the appender must be the log's
// only writer: it keeps the log's length itself, to know where the last whole text ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fs/file_system.h"

class CLogAppender {
 public:
  // The log's file is opened, written and cut back through `fs`, which must outlive the appender.
  explicit CLogAppender(FileSystem& fs = SystemFileSystem()) : m_fs(fs) {}
  CLogAppender(const CLogAppender&) = delete;
  CLogAppender& operator=(const CLogAppender&) = delete;

  // The log to write to from now on; closes the one before and forgets its failure.
  void Open(const std::string& path);
  // False when the text was not written, now or because the log failed before.
  bool Append(std::string_view text);
  void Close();

  const std::string& Path() const { return m_path; }
  // 0 while every text was written, else the errno of the first failure.
  int Error() const { return m_error; }

 private:
  void Fail(int err);

  FileSystem& m_fs;
  std::string m_path;
  std::unique_ptr<WritableFile> m_file;
  uint64_t m_size = 0;  // the log's size after the last whole text
  int m_error = 0;
};
