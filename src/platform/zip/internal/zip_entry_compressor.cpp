/*
 * Turns a source file into entry data on one thread. Compress reads a buffer at a time, updates
 * the CRC and passes the bytes to the sink, either unchanged or through Deflate, which drains
 * zlib's output after each input. Sizes grow only as data is read or accepted, and the CRC is
 * filled in last, so the sizes are complete only on ZIP_COMPRESS_DONE.
 */
#include "platform/zip/internal/zip_entry_compressor.h"

#include <algorithm>
#include <new>

#include "platform/zip/internal/zip_format.h"

namespace {
constexpr size_t kOutputBufferSize = 128 * 1024;
}

bool CZipMemorySink::Put(const uint8_t* data, size_t size) {
  // Held bytes never exceed the limit, so the subtraction can't wrap, whereas a sum could. With a
  // limit of 100 and 60 held, 40 bytes fit and 41 are refused whole.
  if (size > m_limit - m_bytes.size()) return false;
  m_bytes.insert(m_bytes.end(), data, data + size);
  return true;
}

bool IsValidZipLevel(int level) { return level >= -1 && level <= 9; }

bool ZipStoresInstead(int level, const ZipEntrySizes& sizes) {
  // Equal sizes count as no gain. An empty file also qualifies, since its deflated form still
  // takes bytes.
  return ZipMethodForLevel(level) == zipformat::kMethodDeflated && sizes.compressedSize >= sizes.uncompressedSize;
}

uint16_t ZipMethodForLevel(int level) {
  return level == 0 ? zipformat::kMethodStored : zipformat::kMethodDeflated;
}

CZipEntryCompressor::CZipEntryCompressor(CZipFileIo& io, size_t bufferSize)
    : m_io(io), m_in(bufferSize > 0 ? bufferSize : 65535), m_out(kOutputBufferSize) {}

CZipEntryCompressor::~CZipEntryCompressor() = default;

// Repeats while the output buffer comes back full, as zlib may hold more, and when finishing until
// the stream's end. On success the input is used up, so Compress may refill m_in.
bool CZipEntryCompressor::Deflate(int flush, IZipDataSink& sink, ZipEntrySizes& sizes) {
  int rc;
  do {
    m_deflate.Stream().next_out = m_out.data();
    m_deflate.Stream().avail_out = static_cast<uInt>(m_out.size());
    rc = deflate(&m_deflate.Stream(), flush);
    size_t have = m_out.size() - m_deflate.Stream().avail_out;
    if (have > 0) {
      if (!sink.Put(m_out.data(), have)) return false;
      sizes.compressedSize += have;
    }
  } while (m_deflate.Stream().avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  return true;
}

time_t ZipSeconds(int64_t mtimeNs) {
  int64_t seconds = mtimeNs / 1000000000;
  // Division truncates toward zero: -1,500,000,000 ns gives -1 with a negative remainder,
  // corrected to -2, while exactly -2,000,000,000 stays -2.
  if (mtimeNs % 1000000000 < 0) --seconds;
  return static_cast<time_t>(seconds);
}

bool ZipSourceHoldsMore(CZipFileIo& io, ReadableFile& source, bool& more, int& err) {
  uint8_t byte = 0;
  size_t got = 0;
  if (!io.Read(source, &byte, 1, got, err)) return false;
  more = got > 0;
  return true;
}

ZipCompressResult CZipEntryCompressor::Compress(ReadableFile& source, int level, uint64_t limit, IZipDataSink& sink,
                                                ZipEntrySizes& sizes, bool& grew, int& err) {
  sizes = ZipEntrySizes{};
  grew = false;
  const bool deflating = ZipMethodForLevel(level) == zipformat::kMethodDeflated;
  if (deflating) m_deflate.Start(level);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    size_t got = 0;
    const uint64_t left = limit - sizes.uncompressedSize;
    // Reads never exceed `left`, so it can't wrap. A file of exactly `limit` bytes ends here with
    // `grew` false.
    if (left == 0) {
      if (!ZipSourceHoldsMore(m_io, source, grew, err)) return ZipCompressResult::ZIP_COMPRESS_READ_FAILED;
      break;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(m_in.size(), left));
    if (!m_io.Read(source, m_in.data(), want, got, err)) return ZipCompressResult::ZIP_COMPRESS_READ_FAILED;
    if (got == 0) break;
    crc = crc32_z(crc, m_in.data(), got);
    sizes.uncompressedSize += got;
    if (!deflating) {
      if (!sink.Put(m_in.data(), got)) return ZipCompressResult::ZIP_COMPRESS_SINK_REFUSED;
      sizes.compressedSize += got;
      continue;
    }
    m_deflate.Stream().next_in = m_in.data();
    m_deflate.Stream().avail_in = static_cast<uInt>(got);
    if (!Deflate(Z_NO_FLUSH, sink, sizes)) return ZipCompressResult::ZIP_COMPRESS_SINK_REFUSED;
  }
  // Needed even when nothing was read: zlib still holds pending data and the stream's end marker.
  if (deflating && !Deflate(Z_FINISH, sink, sizes)) return ZipCompressResult::ZIP_COMPRESS_SINK_REFUSED;
  sizes.crc = static_cast<uint32_t>(crc);
  return ZipCompressResult::ZIP_COMPRESS_DONE;
}
