/*
 * Opens the log lazily: Open only stores the path, and the first Append opens the file in append
 * mode; with no path set, text is dropped.
 */
#include "platform/log_appender.h"

void CLogAppender::Open(const std::string& path) {
  Close();
  m_path = path;
}

void CLogAppender::Append(std::string_view text) {
  if (m_path.empty()) return;
  int err = 0;
  if (!m_file && !CurrentFileSystem().OpenForWrite(m_path, WriteMode::Append, m_file, err)) {
    m_file.reset();
    return;
  }
  if (!m_file->Write(text.data(), text.size(), err) || !m_file->Flush(err)) Close();
}

void CLogAppender::Close() {
  if (!m_file) return;
  int err = 0;
  m_file->Close(err);
  m_file.reset();
}
