#include "platform/zip_prepared_entry.h"

#include <limits>
#include <new>

#include "platform/zip_format.h"

uint64_t ZipPrepareReservation(uint64_t size, int level) {
  if (size == 0 || ZipMethodForLevel(level) != zipformat::kMethodDeflated) return size + 1;
  // deflateBound's estimate for the default memory level, without a stream to ask.
  return size + 1 + size + (size >> 12) + (size >> 14) + (size >> 25) + 13 + 6;
}

CZipEntryPreparer::~CZipEntryPreparer() {
  if (m_deflateReady) deflateEnd(&m_stream);
}

bool CZipEntryPreparer::Deflate(int level, const std::vector<uint8_t>& raw, std::vector<uint8_t>& out) {
  if (m_deflateReady && m_deflateLevel == level) {
    deflateReset(&m_stream);
  } else {
    if (m_deflateReady) deflateEnd(&m_stream);
    m_deflateReady = false;
    m_stream = z_stream{};
    // Negative window bits: raw deflate, without the zlib wrapper, as the ZIP format wants it.
    if (deflateInit2(&m_stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    m_deflateReady = true;
    m_deflateLevel = level;
  }
  out.resize(deflateBound(&m_stream, static_cast<uLong>(raw.size())));
  m_stream.next_in = const_cast<Bytef*>(raw.data());
  m_stream.avail_in = static_cast<uInt>(raw.size());
  m_stream.next_out = out.data();
  m_stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&m_stream, Z_FINISH);
  if (rc != Z_STREAM_END) return false;
  out.resize(out.size() - m_stream.avail_out);
  return true;
}

ZipPreparedEntry CZipEntryPreparer::Prepare(CZipFileIo& io, int fd, const struct stat& st, int level) {
  ZipPreparedEntry entry;
  entry.mtime = st.st_mtime;
  entry.mode = st.st_mode;
  const uint64_t expected = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  // One byte more than the file should hold, so that a file that grew is noticed.
  if (expected >= std::numeric_limits<uInt>::max() - 1) return entry;
  std::vector<uint8_t> raw(static_cast<size_t>(expected) + 1);
  size_t have = 0;
  for (;;) {
    size_t got = 0;
    int err = 0;
    if (!io.Read(fd, raw.data() + have, raw.size() - have, got, err)) {
      entry.kind = ZipPreparedEntry::ZIP_PREPARED_FAILED;
      entry.err = err;
      return entry;
    }
    if (got == 0) break;
    have += got;
    if (have == raw.size()) return entry;  // it grew: streamed instead
  }
  raw.resize(have);

  entry.sizes.uncompressedSize = have;
  entry.sizes.crc = static_cast<uint32_t>(crc32_z(crc32(0L, Z_NULL, 0), raw.data(), have));
  // An empty file is stored: deflate would only add its two bytes of end marker.
  entry.level = have == 0 ? 0 : level;
  if (ZipMethodForLevel(entry.level) == zipformat::kMethodDeflated) {
    std::vector<uint8_t> deflated;
    if (!Deflate(entry.level, raw, deflated)) throw std::bad_alloc();
    entry.sizes.compressedSize = deflated.size();
    if (!ZipStoresInstead(entry.level, entry.sizes)) {
      raw = std::vector<uint8_t>();
      deflated.shrink_to_fit();
      entry.data = std::move(deflated);
      entry.kind = ZipPreparedEntry::ZIP_PREPARED_DATA;
      return entry;
    }
    entry.level = 0;
  }
  entry.sizes.compressedSize = have;
  raw.shrink_to_fit();
  entry.data = std::move(raw);
  entry.kind = ZipPreparedEntry::ZIP_PREPARED_DATA;
  return entry;
}
