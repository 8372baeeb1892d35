#include "platform/zip/internal/zip_prepared_entry.h"

#include <algorithm>
#include <limits>
#include <new>

#include "platform/zip/internal/zip_format.h"

uint64_t ZipPrepareReservation(uint64_t size, int level) {
  // Read's buffer takes size + 1. A 1 MiB file that deflates reserves 1048577 + 1048576 + 256 + 64
  // + 19 = 2097492 bytes.
  if (size == 0 || ZipMethodForLevel(level) != zipformat::kMethodDeflated) return size + 1;
  // deflateBound's estimate for the default memory level, without a stream to ask.
  return size + 1 + size + (size >> 12) + (size >> 14) + (size >> 25) + 13 + 6;
}

CZipEntryPreparer::~CZipEntryPreparer() = default;

namespace {

// Makes `buffer` hold at least `size` bytes; bytes already there are not written again.
void Grow(std::vector<uint8_t>& buffer, size_t size) {
  if (buffer.size() < size) buffer.resize(size);
}

// Frees a buffer that grew beyond what is kept between files.
void Trim(std::vector<uint8_t>& buffer) {
  if (buffer.capacity() > kZipKeptBufferBytes) buffer = std::vector<uint8_t>();
}

}  // namespace

bool CZipEntryPreparer::Deflate(int level, const std::vector<uint8_t>& raw, size_t& produced) {
  m_deflate.Start(level);
  z_stream& stream = m_deflate.Stream();
  Grow(m_out, deflateBound(&stream, static_cast<uLong>(raw.size())));
  stream.next_in = const_cast<Bytef*>(raw.data());
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = m_out.data();
  stream.avail_out = static_cast<uInt>(m_out.size());
  const int rc = deflate(&stream, Z_FINISH);
  if (rc != Z_STREAM_END) return false;
  produced = m_out.size() - stream.avail_out;
  return true;
}

ZipPreparedEntry CZipEntryPreparer::Read(CZipFileIo& io, ReadableFile& source, const FileAttributes& attributes,
                                         int level, std::vector<uint8_t>& raw) {
  ZipPreparedEntry entry;
  entry.sourceState = StampOf(attributes);
  entry.mtime = ZipSeconds(attributes.mtimeNs);
  entry.mode = static_cast<mode_t>(attributes.mode);
  const uint64_t expected = attributes.size;
  // One byte more than the file should hold, so that a file that grew is noticed; only the bytes
  // it held when it was opened are kept.
  if (expected >= std::numeric_limits<uInt>::max() - 1) return entry;
  raw.resize(static_cast<size_t>(expected) + 1);  // a kept buffer's bytes are not zeroed again
  size_t have = 0;
  for (;;) {
    size_t got = 0;
    int err = 0;
    if (!io.Read(source, raw.data() + have, raw.size() - have, got, err)) {
      entry.kind = ZipPreparedEntry::ZIP_PREPARED_FAILED;
      entry.err = err;
      raw.clear();
      Trim(raw);
      return entry;
    }
    if (got == 0) break;
    have += got;
    if (have == raw.size()) {
      entry.sourceGrew = true;
      have = static_cast<size_t>(expected);
      break;
    }
  }
  raw.resize(have);
  // An empty file is stored: deflate would only add its two bytes of end marker.
  entry.level = have == 0 ? 0 : level;
  entry.sizes.uncompressedSize = have;
  entry.kind = ZipPreparedEntry::ZIP_PREPARED_DATA;
  return entry;
}

namespace {

// Makes the entry hold `raw` as it is.
void KeepStored(ZipPreparedEntry& entry, std::vector<uint8_t>& raw) {
  entry.level = 0;
  entry.sizes.compressedSize = raw.size();
  entry.data = std::move(raw);
}

}  // namespace

void CZipEntryPreparer::Finish(ZipPreparedEntry& entry, std::vector<uint8_t>& raw) {
  entry.sizes.crc = static_cast<uint32_t>(crc32_z(crc32(0L, Z_NULL, 0), raw.data(), raw.size()));
  if (ZipMethodForLevel(entry.level) == zipformat::kMethodDeflated) {
    size_t produced = 0;
    const bool deflated = Deflate(entry.level, raw, produced);
    if (!deflated) {
      Trim(m_out);
      throw std::bad_alloc();
    }
    entry.sizes.compressedSize = produced;
    if (!ZipStoresInstead(entry.level, entry.sizes)) {
      entry.data.assign(m_out.begin(), m_out.begin() + static_cast<ptrdiff_t>(produced));
      Trim(m_out);
      Trim(raw);
      return;
    }
    Trim(m_out);
  }
  if (raw.capacity() <= kZipKeptBufferBytes) {
    // The kept buffer stays for the next file; the entry gets its bytes.
    entry.level = 0;
    entry.sizes.compressedSize = raw.size();
    entry.data.assign(raw.begin(), raw.end());
    return;
  }
  KeepStored(entry, raw);
}

ZipPreparedEntry CZipEntryPreparer::Prepare(CZipFileIo& io, ReadableFile& source, const FileAttributes& attributes,
                                            int level) {
  ZipPreparedEntry entry = Read(io, source, attributes, level, m_raw);
  if (entry.kind == ZipPreparedEntry::ZIP_PREPARED_DATA) Finish(entry, m_raw);
  Trim(m_raw);
  return entry;
}

void ZipJoinBlocks(ZipPreparedEntry& entry, std::vector<uint8_t>& raw, std::vector<std::vector<uint8_t>>& blocks,
                   const std::vector<uint32_t>& crcs, size_t blockBytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t compressed = 0;
  for (size_t k = 0; k < blocks.size(); ++k) {
    // The raw length of block k, which crc32_combine needs: 250 bytes in blocks of 100 give 100,
    // 100 and 50.
    const size_t length = std::min(blockBytes, raw.size() - k * blockBytes);
    crc = crc32_combine(crc, crcs[k], static_cast<z_off_t>(length));
    compressed += blocks[k].size();
  }
  entry.sizes.crc = static_cast<uint32_t>(crc);
  entry.sizes.compressedSize = compressed;
  if (ZipStoresInstead(entry.level, entry.sizes)) {
    blocks.clear();
    KeepStored(entry, raw);
    return;
  }
  raw = std::vector<uint8_t>();
  entry.data.reserve(static_cast<size_t>(compressed));
  for (std::vector<uint8_t>& block : blocks) {
    entry.data.insert(entry.data.end(), block.begin(), block.end());
    // Frees each block once it is copied, so the two copies overlap as little as possible.
    block = std::vector<uint8_t>();
  }
}
