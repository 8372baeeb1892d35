/*
 * Tracks in m_ready whether zlib holds memory for the stream, so that deflateEnd runs once for
 * each successful deflateInit2.
 */
#include "platform/zip/internal/zip_raw_deflate.h"

#include <new>

CRawDeflateStream::~CRawDeflateStream() {
  if (m_ready) deflateEnd(&m_stream);
}

void CRawDeflateStream::Start(int level) {
  if (m_ready && m_level == level) {
    deflateReset(&m_stream);
    return;
  }
  if (m_ready) deflateEnd(&m_stream);
  // Cleared first, so that a throw below leaves the destructor nothing to end.
  m_ready = false;
  m_stream = z_stream{};
  // Negative window bits: raw deflate, without the zlib wrapper.
  if (deflateInit2(&m_stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  m_ready = true;
  m_level = level;
}
