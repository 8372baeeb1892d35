#include "platform/fs/log_appender.h"

#include <cerrno>

void CLogAppender::Open(const std::string& path) {
  Close();
  m_path = path;
  m_error = 0;
}

bool CLogAppender::Append(std::string_view text) {
  if (m_path.empty() || m_error != 0) return false;
  FileSystem& fs = m_fs;
  int err = 0;
  if (!m_file) {
    FileAttributes attributes;
    if (!fs.OpenForWrite(m_path, WriteMode::Append, m_file, err) ||
        !fs.ReadAttributesWithoutArchive(m_path, attributes, err)) {
      m_file.reset();
      Fail(err);
      return false;
    }
    m_size = attributes.size;
  }
  if (!m_file->Write(text.data(), text.size(), err) || !m_file->Flush(err)) {
    Fail(err);
    return false;
  }
  m_size += text.size();
  return true;
}

void CLogAppender::Fail(int err) {
  m_error = err != 0 ? err : EIO;
  if (m_file) {
    int closeErr = 0;
    m_file->Close(closeErr);  // nothing is left to flush: the failed write took the buffer
    m_file.reset();
    // The log ends again with its last whole text; when even that fails, the cut text stays.
    m_fs.TruncateFile(m_path, m_size, closeErr);
  }
}

void CLogAppender::Close() {
  if (!m_file) return;
  int err = 0;
  if (!m_file->Close(err) && m_error == 0) m_error = err;
  m_file.reset();
}
