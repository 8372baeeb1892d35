#include "platform/zip_block_deflater.h"

#include <new>

CZipBlockDeflater::~CZipBlockDeflater() {
  if (m_ready) deflateEnd(&m_stream);
}

void CZipBlockDeflater::Start(int level) {
  if (m_ready && m_level == level) {
    deflateReset(&m_stream);
    return;
  }
  if (m_ready) deflateEnd(&m_stream);
  m_ready = false;
  m_stream = z_stream{};
  // Negative window bits: raw deflate, without the zlib wrapper, as the ZIP format wants it.
  if (deflateInit2(&m_stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  m_ready = true;
  m_level = level;
}

void CZipBlockDeflater::Deflate(int level, const uint8_t* dict, size_t dictSize, const uint8_t* data, size_t size,
                                bool last, std::vector<uint8_t>& out) {
  Start(level);
  if (dictSize > 0 && deflateSetDictionary(&m_stream, dict, static_cast<uInt>(dictSize)) != Z_OK)
    throw std::bad_alloc();
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  size_t produced = out.size();
  // Room for the bound and the sync flush's marker; more is added when deflate asks for it.
  out.resize(produced + deflateBound(&m_stream, static_cast<uLong>(size)) + 16);
  m_stream.next_in = const_cast<Bytef*>(data);
  m_stream.avail_in = static_cast<uInt>(size);
  for (;;) {
    m_stream.next_out = out.data() + produced;
    m_stream.avail_out = static_cast<uInt>(out.size() - produced);
    const int rc = deflate(&m_stream, flush);
    produced = out.size() - m_stream.avail_out;
    if (rc == Z_STREAM_ERROR) throw std::bad_alloc();
    if (last ? rc == Z_STREAM_END : m_stream.avail_out > 0) break;
    if (m_stream.avail_out == 0) out.resize(out.size() + out.size() / 2 + 64);
  }
  out.resize(produced);
}
