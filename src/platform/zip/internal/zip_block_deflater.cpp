/*
 * Deflates one block into a piece of a raw stream, independent of earlier calls: the compressor is
 * started anew, primed with the preceding bytes as dictionary, and run until all output is out.
 */
#include "platform/zip/internal/zip_block_deflater.h"

#include <new>

void CZipBlockDeflater::Deflate(int level, const uint8_t* dict, size_t dictSize, const uint8_t* data, size_t size,
                                bool last, std::vector<uint8_t>& out) {
  m_deflate.Start(level);
  z_stream& stream = m_deflate.Stream();
  if (dictSize > 0 && deflateSetDictionary(&stream, dict, static_cast<uInt>(dictSize)) != Z_OK)
    throw std::bad_alloc();
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  size_t produced = out.size();
  // Room for the bound and the sync flush's marker; more is added when deflate asks for it.
  out.resize(produced + deflateBound(&stream, static_cast<uLong>(size)) + 16);
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  for (;;) {
    stream.next_out = out.data() + produced;
    stream.avail_out = static_cast<uInt>(out.size() - produced);
    const int rc = deflate(&stream, flush);
    produced = out.size() - stream.avail_out;
    if (rc == Z_STREAM_ERROR) throw std::bad_alloc();
    // A finished stream reports its end; a sync flush is complete once deflate leaves output space
    // unused. A full buffer proves neither, so it grows by half plus 64 bytes and deflate is
    // called again.
    if (last ? rc == Z_STREAM_END : stream.avail_out > 0) break;
    if (stream.avail_out == 0) out.resize(out.size() + out.size() / 2 + 64);
  }
  out.resize(produced);
}
