/*
 * Fills a caller's buffer with exactly the bytes asked for, looping over short reads and
 * remembering the file's position between calls.
 */
#include "platform/zip/internal/zip_archive_file.h"

bool CZipArchiveFile::ReadAt(uint64_t offset, void* data, size_t size, int& err) {
  err = 0;
  if (!m_positionKnown || m_position != offset) {
    // Forgotten first, so that after a failed seek the next call seeks again.
    m_positionKnown = false;
    if (!m_file->Seek(offset, err)) return false;
    m_position = offset;
    m_positionKnown = true;
  }
  auto* out = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    size_t got = 0;
    if (!m_file->Read(out + done, size - done, got, err)) {
      m_positionKnown = false;
      return false;
    }
    if (got == 0) {
      err = 0;
      return false;
    }
    done += got;
    m_position += got;
  }
  return true;
}
