/*
 * Lines collect in a temporary file that Begin opens, AppendLine extends and Commit renames into
 * place. While m_tempPath is not empty, Discard has a file to unlink. A write error waits in
 * m_writeError, so callers append without checking.
 */
#include "engine/backupset/backup_index_writer.h"

#include <cerrno>

#include "platform/fs/file_utilities.h"
#include "platform/fs/temp_files.h"

CBackupIndexWriter::~CBackupIndexWriter() { Discard(); }

bool CBackupIndexWriter::Begin(const std::string& indexPath, std::string_view headerLine, int& err) {
  Discard();
  RemoveLeftoverTemps(m_fs, FolderOf(indexPath), NameOf(indexPath), err);
  m_path = indexPath;
  m_tempPath = TempPathBeside(indexPath);
  m_writeError = 0;
  if (!m_fs.OpenForWrite(m_tempPath, WriteMode::CreateNew, m_file, err)) {
    m_file.reset();
    // Emptied so that a later Discard does not unlink a file this writer failed to create.
    m_tempPath.clear();
    return false;
  }
  AppendLine(headerLine);
  return true;
}

void CBackupIndexWriter::AppendLine(std::string_view line) {
  if (!m_file || m_writeError != 0) return;
  std::string text(line);
  text += '\n';
  int err = 0;
  if (!m_file->Write(text.data(), text.size(), err)) m_writeError = err;
}

bool CBackupIndexWriter::Commit(int& err) {
  if (!m_file) {
    err = EBADF;
    return false;
  }
  FileSystem& fs = m_fs;
  bool ok = m_writeError == 0;
  if (!ok) err = m_writeError;
  ok = ok && m_file->Sync(err);
  int closeErr = 0;
  // Close runs even after a failed write or sync, but its error counts only when nothing failed
  // earlier, so err keeps the first cause.
  if (!m_file->Close(closeErr) && ok) {
    err = closeErr;
    ok = false;
  }
  m_file.reset();
  ok = ok && fs.Rename(m_tempPath, m_path, err);
  if (!ok) {
    Discard();
    return false;
  }
  m_tempPath.clear();
  int syncErr = 0;
  if (!SyncFolderOf(m_path, syncErr, fs)) {
    err = syncErr;
    return false;
  }
  return true;
}

void CBackupIndexWriter::Discard() {
  m_file.reset();
  if (m_tempPath.empty()) return;
  int err = 0;
  m_fs.Unlink(m_tempPath, err);
  m_tempPath.clear();
}
