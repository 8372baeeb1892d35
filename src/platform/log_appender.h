// A run's log, kept open while the run writes to it: each text is written at once (a reader of
// the file sees every line as soon as Append returns), but the file is opened only once instead of
// once per line. Failures do nothing, as with AppendToLog; a text that could not be written makes
// the next Append open the file again.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

class CLogAppender {
 public:
  CLogAppender() = default;
  CLogAppender(const CLogAppender&) = delete;
  CLogAppender& operator=(const CLogAppender&) = delete;

  // The log to write to from now on; closes the one before.
  void Open(const std::string& path);
  void Append(std::string_view text);
  void Close();

 private:
  std::string m_path;
  std::unique_ptr<WritableFile> m_file;
};
