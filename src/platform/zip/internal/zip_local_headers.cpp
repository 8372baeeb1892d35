/*
 * Finds an archive's central directory from the end of the file, remembers where each entry's
 * local header lies, and later compares one local header at a time with what was remembered. Load
 * keeps an offset, a name hash and a name length per record; Matches then reads just the header
 * asked for. Both move the position of the one kept file, and Matches reuses m_header, so calls on
 * one object must not overlap. After a failed Load, Matches returns false.
 */
#include "platform/zip/internal/zip_local_headers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/zip/internal/zip_format.h"

namespace {

using namespace zipformat;

uint64_t ReadU64(const uint8_t* p) { return static_cast<uint64_t>(ReadU32(p)) | (static_cast<uint64_t>(ReadU32(p + 4)) << 32); }

// The hash spares Load from keeping the names themselves; Matches compares the name's length as
// well.
uint32_t NameHash(const uint8_t* name, size_t length) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < length; ++i) h = (h ^ name[i]) * 16777619u;
  return h;
}

constexpr size_t kChunkBytes = 1 << 20;  // the directory is read in pieces of this size
constexpr size_t kMaxComment = 0xFFFF;

// The entry's local header offset from its central record `record` (fixed part, then name, extra
// field and comment), with the ZIP64 extra field where the record's own fields are full.
bool RecordOffset(const uint8_t* record, uint64_t& offset) {
  const uint16_t nameLength = ReadU16(record + 28);
  const uint16_t extraLength = ReadU16(record + 30);
  offset = ReadU32(record + 42);
  if (offset != kMax32) return true;
  // The ZIP64 field holds, in this order, only those of the sizes and the offset that are full.
  size_t skip = (ReadU32(record + 24) == kMax32 ? 8 : 0) + (ReadU32(record + 20) == kMax32 ? 8 : 0);
  const uint8_t* extra = record + kCentralHeaderSize + nameLength;
  const uint8_t* end = extra + extraLength;
  while (end - extra >= 4) {
    const uint16_t id = ReadU16(extra);
    const uint16_t length = ReadU16(extra + 2);
    if (static_cast<size_t>(end - extra - 4) < length) return false;
    if (id == kExtraZip64) {
      // With the uncompressed size full and the compressed size not, skip is 8: the offset is in
      // bytes 8 to 15 of the field, which must then be at least 16 bytes long.
      if (length < skip + 8) return false;
      offset = ReadU64(extra + 4 + skip);
      return true;
    }
    extra += 4 + length;
  }
  return false;
}

}  // namespace

void CZipLocalHeaders::Clear() {
  m_file.reset();
  // Assigning new vectors gives their memory back, which clear() would not.
  m_places = std::vector<Place>();
  m_header = std::vector<uint8_t>();
  m_directoryStart = 0;
}

bool CZipLocalHeaders::ReadAt(uint64_t offset, uint8_t* data, size_t size, int& err) {
  if (!m_file->Seek(offset, err)) return false;
  size_t done = 0;
  while (done < size) {
    size_t got = 0;
    if (!m_file->Read(reinterpret_cast<char*>(data) + done, size - done, got, err)) return false;
    // The file ended before `size` bytes came. err is 0 here, so that a caller can tell a short
    // file from a failed read.
    if (got == 0) {
      err = 0;
      return false;
    }
    done += got;
  }
  return true;
}

bool CZipLocalHeaders::Load(std::unique_ptr<ReadableFile> file, uint64_t size, uint64_t entries) {
  Clear();
  m_file = std::move(file);
  int err = 0;
  // The end record, found from the end: it is followed by its comment alone.
  const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(size, kEndSize + kMaxComment + kZip64LocatorSize));
  std::vector<uint8_t> tail(tailSize);
  const uint64_t tailStart = size - tailSize;
  if (tailSize < kEndSize || !ReadAt(tailStart, tail.data(), tailSize, err)) return Clear(), false;
  // One past the last place the record can start, because the loop lowers end before each test:
  // with a 22-byte tail, end starts at 1 and offset 0 is tried. A signature is passed over when
  // the comment length after it would run beyond the tail.
  size_t end = tailSize - kEndSize + 1;
  bool found = false;
  while (end-- > 0) {
    if (ReadU32(tail.data() + end) == kEndSignature && end + kEndSize + ReadU16(tail.data() + end + 20) <= tailSize) {
      found = true;
      break;
    }
  }
  if (!found) return Clear(), false;
  const uint8_t* record = tail.data() + end;
  uint64_t count = ReadU16(record + 10);
  uint64_t directorySize = ReadU32(record + 12);
  uint64_t directoryStart = ReadU32(record + 16);
  uint64_t directoryLimit = tailStart + end;  // the directory ends before this
  // A locator right before the end record means that the 64-bit values of the ZIP64 record replace
  // all three read above, and that the directory must end before that record.
  if (end >= kZip64LocatorSize && ReadU32(record - kZip64LocatorSize) == kZip64LocatorSignature) {
    const uint64_t zip64End = ReadU64(record - kZip64LocatorSize + 8);
    uint8_t z[kZip64EndSize];
    if (zip64End + kZip64EndSize > directoryLimit || !ReadAt(zip64End, z, sizeof z, err) ||
        ReadU32(z) != kZip64EndSignature)
      return Clear(), false;
    count = ReadU64(z + 32);
    directorySize = ReadU64(z + 40);
    directoryStart = ReadU64(z + 48);
    directoryLimit = zip64End;
  }
  // The start is compared first so that the subtraction cannot wrap.
  if (count != entries || directoryStart > directoryLimit || directorySize > directoryLimit - directoryStart)
    return Clear(), false;

  // The central records, read in pieces; a record never spans more than two of them.
  m_places.reserve(static_cast<size_t>(count));
  // Room for a chunk plus the largest possible record, 46 bytes and three parts of up to 65535
  // each, so that fill can always make a record contiguous.
  std::vector<uint8_t> buffer(kChunkBytes + kCentralHeaderSize + 3 * 0xFFFF);
  size_t have = 0, at = 0;
  uint64_t next = directoryStart;
  const uint64_t directoryEnd = directoryStart + directorySize;
  // Makes at least `need` unread bytes available at `at`, or returns false when a read fails or
  // the directory ends sooner. It may move the unread bytes to the front and set `at` to 0, so
  // pointers into buffer must be taken again after a call.
  auto fill = [&](size_t need) {
    if (have - at >= need) return true;
    std::memmove(buffer.data(), buffer.data() + at, have - at);
    have -= at;
    at = 0;
    const size_t room = buffer.size() - have;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(room, directoryEnd - next));
    if (want > 0 && !ReadAt(next, buffer.data() + have, want, err)) return false;
    have += want;
    next += want;
    return have >= need;
  };
  for (uint64_t i = 0; i < count; ++i) {
    if (!fill(kCentralHeaderSize) || ReadU32(buffer.data() + at) != kCentralHeaderSignature) return Clear(), false;
    const uint8_t* r = buffer.data() + at;
    const size_t length = kCentralHeaderSize + ReadU16(r + 28) + ReadU16(r + 30) + ReadU16(r + 32);
    if (!fill(length)) return Clear(), false;
    uint64_t offset = 0;
    if (!RecordOffset(buffer.data() + at, offset) || offset >= directoryStart) return Clear(), false;
    const uint16_t nameLength = ReadU16(buffer.data() + at + 28);
    m_places.push_back({offset, NameHash(buffer.data() + at + kCentralHeaderSize, nameLength), nameLength});
    at += length;
  }
  m_directoryStart = directoryStart;
  return true;
}

bool CZipLocalHeaders::Matches(uint64_t index, const Expected& expected, int& err) {
  err = 0;
  if (!m_file || index >= m_places.size()) return false;
  const Place& place = m_places[index];
  const uint64_t offset = place.offset;
  const size_t nameLength = place.nameLength;
  m_header.resize(kLocalHeaderSize + nameLength);
  uint8_t* header = m_header.data();
  if (offset + m_header.size() > m_directoryStart || !ReadAt(offset, header, m_header.size(), err)) return false;
  if (ReadU32(header) != kLocalHeaderSignature || ReadU16(header + 26) != nameLength ||
      NameHash(header + kLocalHeaderSize, nameLength) != place.nameHash)
    return false;
  if ((ReadU16(header + 6) & kFlagDataDescriptor) == 0) {
    const uint32_t compressed = ReadU32(header + 18);
    const uint32_t size = ReadU32(header + 22);
    // A full size field only says that the real value is in the ZIP64 extra field, which is not
    // read here, so it is accepted without a comparison.
    if (ReadU32(header + 14) != expected.crc || (compressed != kMax32 && compressed != expected.compressedSize) ||
        (size != kMax32 && size != expected.size))
      return false;
  }
  // The local extra field can differ in length from the central one, so the data's start comes
  // from the local header: offset 1000, a 9-byte name and 28 extra bytes give 1067.
  const uint64_t dataStart = offset + kLocalHeaderSize + nameLength + ReadU16(header + 28);
  return dataStart <= m_directoryStart && expected.compressedSize <= m_directoryStart - dataStart;
}
