#include "platform/zip/internal/zip_directory.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <zlib.h>

#include "platform/fs/file_system.h"
#include "platform/fs/path_compare.h"
#include "platform/zip/internal/winzip_aes.h"
#include "platform/zip/internal/zip_archive_file.h"
#include "platform/zip/internal/zip_format.h"
#include "platform/zip/internal/zip_name_decoding.h"
#include "platform/zip/zip_exception.h"

namespace {

using namespace zipformat;

constexpr size_t kMaxComment = 0xFFFF;
constexpr size_t kBlockBytes = 4 << 20;  // the directory is read in blocks of this size
constexpr size_t kMaxRecord = kCentralHeaderSize + 3 * 0xFFFF;
constexpr uint16_t kExtraUnicodeName = 0x7075;
constexpr uint16_t kMaxDisk = 0xFFFF;

uint64_t ReadU64(const uint8_t* p) { return static_cast<uint64_t>(ReadU32(p)) | (static_cast<uint64_t>(ReadU32(p + 4)) << 32); }

[[noreturn]] void ThrowDamaged(const std::string& path, const std::string& what, int err = 0) {
  throw CZipException(CZipException::ZIP_BAD_ARCHIVE, "Cannot open the archive " + path + ": " + what, err);
}

void ReadOrThrow(CZipArchiveFile& file, const std::string& path, uint64_t offset, void* data, size_t size) {
  int err = 0;
  if (file.ReadAt(offset, data, size, err)) return;
  if (err != 0) ThrowDamaged(path, SystemErrorText(err), err);
  ThrowDamaged(path, "the file ends early");
}

// The fields of a central record's extra field that reading needs.
struct ExtraFields {
  bool hasAes = false;
  bool aesUsable = false;      // a known vendor version and strength
  uint8_t aesStrength = 0;
  uint16_t aesMethod = 0;
  std::string_view unicodeName;
};

// Reads the ZIP64 values of the full fields (`e` holds the 32-bit ones), in the format's order.
bool ReadZip64(const uint8_t* data, size_t length, uint32_t compressed32, uint32_t size32, uint32_t offset32,
               ZipDirectoryEntry& e) {
  size_t at = 0;
  for (auto [full, target] : {std::pair{size32 == kMax32, &e.size}, std::pair{compressed32 == kMax32, &e.compressedSize},
                              std::pair{offset32 == kMax32, &e.localOffset}}) {
    if (!full) continue;
    if (length - at < 8) return false;
    *target = ReadU64(data + at);
    at += 8;
  }
  return true;
}

// Reads the extra field of a central record; false when a field overruns it.
bool ReadExtra(const uint8_t* extra, size_t length, uint32_t compressed32, uint32_t size32, uint32_t offset32,
               ZipDirectoryEntry& e, ExtraFields& out) {
  return ForEachExtraField(extra, length, [&](uint16_t id, const uint8_t* data, uint16_t fieldLength) {
    if (id == kExtraZip64) {
      if (!ReadZip64(data, fieldLength, compressed32, size32, offset32, e)) return false;
    } else if (id == kExtraTimestamp) {
      time_t mtime = 0;
      if (ReadTimestampMtime(data, fieldLength, mtime)) {
        e.extendedMtime = static_cast<int32_t>(mtime);
        e.bits |= ZipDirectoryEntry::kHasExtendedMtime;
      }
    } else if (id == winzipaes::kExtraAes && fieldLength >= winzipaes::kExtraAesSize) {
      out.hasAes = data[2] == 'A' && data[3] == 'E';
      const uint16_t version = ReadU16(data);
      out.aesStrength = data[4];
      out.aesMethod = ReadU16(data + 5);
      out.aesUsable = (version == winzipaes::kVendorVersionAe1 || version == winzipaes::kVendorVersionAe2) &&
                      out.aesStrength >= 1 && out.aesStrength <= 3;
    } else if (id == kExtraUnicodeName && fieldLength >= 5 && data[0] == 1) {
      out.unicodeName = std::string_view(reinterpret_cast<const char*>(data + 5), fieldLength - 5u);
      const uint32_t crc = ReadU32(data + 1);
      const size_t nameLength = e.storedNameLength;
      const uint8_t* stored = extra - nameLength;  // the name precedes the extra field
      if (static_cast<uint32_t>(crc32(0, stored, static_cast<uInt>(nameLength))) != crc ||
          !zipnames::IsUtf8Name(out.unicodeName))
        out.unicodeName = std::string_view();
    }
    return true;
  });
}

// The hash must agree with PathsEqual: both are exact on this platform.
uint64_t NameHash(std::string_view name) { return std::hash<std::string_view>()(name); }

constexpr uint64_t kSlotEntry = 0xFFFFFFFF;  // the entry number + 1 in a slot

}  // namespace

CZipDirectory::CZipDirectory(CZipArchiveFile& file, const std::string& path) {
  const Bounds bounds = ReadEnd(file, path);
  m_directoryStart = bounds.start;
  ReadRecords(file, path, bounds);
  BuildIndex();
}

CZipDirectory::Bounds CZipDirectory::ReadEnd(CZipArchiveFile& file, const std::string& path) const {
  const uint64_t size = file.Size();
  if (size < kEndSize) ThrowDamaged(path, "Not a zip archive");
  // The end record, found from the end: it is followed by its comment alone.
  const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(size, kEndSize + kMaxComment + kZip64LocatorSize));
  const uint64_t tailStart = size - tailSize;
  std::vector<uint8_t> tail(tailSize);
  ReadOrThrow(file, path, tailStart, tail.data(), tailSize);
  size_t end = tailSize - kEndSize + 1;
  bool found = false;
  while (end-- > 0) {
    if (ReadU32(tail.data() + end) == kEndSignature && end + kEndSize + ReadU16(tail.data() + end + 20) <= tailSize) {
      found = true;
      break;
    }
  }
  if (!found) ThrowDamaged(path, "Not a zip archive");
  const uint8_t* record = tail.data() + end;
  Bounds b;
  uint64_t onThisDisk = ReadU16(record + 8);
  b.count = ReadU16(record + 10);
  b.size = ReadU32(record + 12);
  b.start = ReadU32(record + 16);
  bool otherDisks = (ReadU16(record + 4) != 0 && ReadU16(record + 4) != kMaxDisk) ||
                    (ReadU16(record + 6) != 0 && ReadU16(record + 6) != kMaxDisk);
  uint64_t limit = tailStart + end;  // the directory ends before this
  if (end >= kZip64LocatorSize && ReadU32(record - kZip64LocatorSize) == kZip64LocatorSignature) {
    const uint8_t* locator = record - kZip64LocatorSize;
    const uint64_t zip64End = ReadU64(locator + 8);
    otherDisks = otherDisks || ReadU32(locator + 4) != 0 || ReadU32(locator + 16) > 1;
    if (zip64End > limit - kZip64LocatorSize || limit - kZip64LocatorSize - zip64End < kZip64EndSize)
      ThrowDamaged(path, "its ZIP64 end record is outside the file");
    uint8_t z[kZip64EndSize];
    ReadOrThrow(file, path, zip64End, z, sizeof z);
    if (ReadU32(z) != kZip64EndSignature) ThrowDamaged(path, "its ZIP64 end record is missing");
    otherDisks = otherDisks || ReadU32(z + 16) != 0 || ReadU32(z + 20) != 0;
    onThisDisk = ReadU64(z + 24);
    b.count = ReadU64(z + 32);
    b.size = ReadU64(z + 40);
    b.start = ReadU64(z + 48);
    limit = zip64End;
  }
  if (otherDisks) ThrowDamaged(path, "Multi-disk zip archives not supported");
  if (onThisDisk != b.count) ThrowDamaged(path, "its entry counts disagree");
  if (b.start > limit || b.size > limit - b.start) ThrowDamaged(path, "its central directory is outside the file");
  // Each record takes at least its fixed part; and an entry number must fit the name index.
  if (b.count > b.size / kCentralHeaderSize || b.count >= UINT32_MAX)
    ThrowDamaged(path, "its entry count does not fit its central directory");
  return b;
}

void CZipDirectory::ReadRecords(CZipArchiveFile& file, const std::string& path, const Bounds& bounds) {
  m_entries.reserve(static_cast<size_t>(bounds.count));
  // Names, extra fields and comments together: more than the names need, but pages never
  // written to cost nothing.
  m_names.reserve(static_cast<size_t>(bounds.size - bounds.count * kCentralHeaderSize));
  const size_t bufferSize = static_cast<size_t>(std::min<uint64_t>(bounds.size, kBlockBytes + kMaxRecord));
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[bufferSize]);  // not cleared: only bytes read are used
  size_t have = 0, at = 0;
  uint64_t next = bounds.start;
  const uint64_t end = bounds.start + bounds.size;
  // Makes `need` bytes from `at` on available; false when the directory ends first.
  auto fill = [&](size_t need) {
    if (have - at >= need) return true;
    if (have > at) std::memmove(buffer.get(), buffer.get() + at, have - at);
    have -= at;
    at = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(bufferSize - have, end - next));
    if (want > 0) ReadOrThrow(file, path, next, buffer.get() + have, want);
    have += want;
    next += want;
    return have >= need;
  };
  for (uint64_t i = 0; i < bounds.count; ++i) {
    if (!fill(kCentralHeaderSize) || ReadU32(buffer.get() + at) != kCentralHeaderSignature)
      ThrowDamaged(path, "its central directory is damaged");
    const uint8_t* r = buffer.get() + at;
    const size_t length = kCentralHeaderSize + ReadU16(r + 28) + ReadU16(r + 30) + ReadU16(r + 32);
    if (!fill(length) || !AddRecord(buffer.get() + at)) ThrowDamaged(path, "its central directory is damaged");
    at += length;
  }
  // A record after the last one counted: the counts and the directory disagree.
  if (fill(4) && ReadU32(buffer.get() + at) == kCentralHeaderSignature)
    ThrowDamaged(path, "its entry count does not match its central directory");
}

bool CZipDirectory::AddRecord(const uint8_t* r) {
  ZipDirectoryEntry e;
  e.host = static_cast<uint8_t>(ReadU16(r + 4) >> 8);
  e.flags = ReadU16(r + 8);
  e.method = ReadU16(r + 10);
  e.dosTime = ReadU16(r + 12);
  e.dosDate = ReadU16(r + 14);
  e.crc = ReadU32(r + 16);
  const uint32_t compressed32 = ReadU32(r + 20);
  const uint32_t size32 = ReadU32(r + 24);
  const uint32_t offset32 = ReadU32(r + 42);
  e.compressedSize = compressed32;
  e.size = size32;
  e.localOffset = offset32;
  e.storedNameLength = ReadU16(r + 28);
  e.externalAttributes = ReadU32(r + 38);
  const std::string_view stored(reinterpret_cast<const char*>(r + kCentralHeaderSize), e.storedNameLength);
  ExtraFields extra;
  if (!ReadExtra(r + kCentralHeaderSize + e.storedNameLength, ReadU16(r + 30), compressed32, size32, offset32, e, extra))
    return false;
  if (e.method == winzipaes::kMethodAes) {
    if (!extra.hasAes || !extra.aesUsable) return false;
    e.method = extra.aesMethod;
    e.bits |= ZipDirectoryEntry::kAes | static_cast<uint8_t>(extra.aesStrength << ZipDirectoryEntry::kAesStrengthShift);
  }
  if (e.localOffset >= m_directoryStart) return false;
  if ((e.flags & kFlagUtf8) && !zipnames::IsUtf8Name(stored)) return false;

  std::string converted;
  std::string_view name = stored;
  if (!extra.unicodeName.empty()) {
    name = extra.unicodeName;  // found by that name alone
  } else if (!(e.flags & kFlagUtf8) && !zipnames::IsUtf8Name(stored)) {
    converted = zipnames::Cp437ToUtf8(stored);
    name = converted;
    e.bits |= ZipDirectoryEntry::kStoredNameFound;
  }
  e.nameAt = m_names.size();
  m_names.append(stored);
  if (name != stored) {
    e.bits |= ZipDirectoryEntry::kNameConverted;
    const auto length = static_cast<uint32_t>(name.size());
    m_names.append(reinterpret_cast<const char*>(&length), sizeof length);
    m_names.append(name);
  }
  m_entries.push_back(e);
  return true;
}

std::string_view CZipDirectory::StoredName(const ZipDirectoryEntry& e) const {
  return std::string_view(m_names).substr(e.nameAt, e.storedNameLength);
}

std::string_view CZipDirectory::Name(const ZipDirectoryEntry& e) const {
  if ((e.bits & ZipDirectoryEntry::kNameConverted) == 0) return StoredName(e);
  const uint64_t at = e.nameAt + e.storedNameLength;
  uint32_t length = 0;
  std::memcpy(&length, m_names.data() + at, sizeof length);
  return std::string_view(m_names).substr(at + sizeof length, length);
}

bool CZipDirectory::Matches(const ZipDirectoryEntry& e, std::string_view name) const {
  return PathsEqual(Name(e), name) || ((e.bits & ZipDirectoryEntry::kStoredNameFound) && PathsEqual(StoredName(e), name));
}

void CZipDirectory::BuildIndex() {
  size_t keys = 0;
  for (const ZipDirectoryEntry& e : m_entries) keys += (e.bits & ZipDirectoryEntry::kStoredNameFound) ? 2 : 1;
  size_t slots = 16;
  while (slots < 2 * keys) slots *= 2;
  m_slots.assign(slots, 0);
  // The names are hashed a batch ahead and their first slots fetched into the cache meanwhile: the
  // table is too large for the cache, and each insertion would otherwise wait for its slot.
  constexpr size_t kBatch = 16;
  uint64_t hashes[kBatch];
  const size_t mask = m_slots.size() - 1;
  for (size_t first = 0; first < m_entries.size(); first += kBatch) {
    const size_t n = std::min(kBatch, m_entries.size() - first);
    for (size_t k = 0; k < n; ++k) {
      hashes[k] = NameHash(Name(m_entries[first + k]));
      __builtin_prefetch(&m_slots[hashes[k] & mask], 1);
    }
    for (size_t k = 0; k < n; ++k) {
      const ZipDirectoryEntry& e = m_entries[first + k];
      Insert(static_cast<uint32_t>(first + k), Name(e), hashes[k]);
      if (e.bits & ZipDirectoryEntry::kStoredNameFound) Insert(static_cast<uint32_t>(first + k), StoredName(e), NameHash(StoredName(e)));
    }
  }
}

// A slot holds the upper half of its key's hash beside the entry number + 1, so that a probe
// looks at an entry's name only when the hashes agree.
void CZipDirectory::Insert(uint32_t index, std::string_view key, uint64_t hash) {
  const uint64_t tag = hash >> 32 << 32;
  const size_t mask = m_slots.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const uint64_t slot = m_slots[at];
    if (slot == 0) {
      m_slots[at] = tag | (index + 1u);
      return;
    }
    // The first entry of a name wins.
    if ((slot & ~kSlotEntry) == tag && Matches(m_entries[(slot & kSlotEntry) - 1], key)) return;
  }
}

int64_t CZipDirectory::Find(std::string_view name) const {
  const uint64_t hash = NameHash(name);
  const uint64_t tag = hash >> 32 << 32;
  const size_t mask = m_slots.size() - 1;
  for (size_t at = hash & mask; m_slots[at] != 0; at = (at + 1) & mask) {
    const uint64_t slot = m_slots[at];
    const uint64_t index = (slot & kSlotEntry) - 1;
    if ((slot & ~kSlotEntry) == tag && Matches(m_entries[index], name)) return static_cast<int64_t>(index);
  }
  return -1;
}

uint64_t CZipDirectory::Bytes() const {
  // The name block's reserve beyond its bytes is never written to, so it takes no memory.
  return m_entries.capacity() * sizeof(ZipDirectoryEntry) + m_names.size() + m_slots.capacity() * sizeof(uint64_t);
}
