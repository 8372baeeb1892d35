// Record layouts and constants of the ZIP format (PKWARE's APPNOTE), with the little-endian
// encoding used to build them and the conversion of times to and from DOS date and time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace zipformat {

// Signatures.
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kDataDescriptorSignature = 0x08074b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kEndSignature = 0x06054b50;

// Fixed sizes of the records, without their variable parts.
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kEndSize = 22;

// General purpose flags.
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDeflateMaximum = 0x0002;
constexpr uint16_t kFlagDeflateSuperFast = 0x0006;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;

// Compression methods.
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;

// Versions: "needed to extract" 2.0 (deflate, encryption) or 4.5 (ZIP64); "made by" Unix, 6.3.
constexpr uint16_t kVersionDefault = 20;
constexpr uint16_t kVersionZip64 = 45;
constexpr uint16_t kVersionMadeBy = (3 << 8) | 63;

// Extra fields.
constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraTimestamp = 0x5455;
constexpr uint8_t kTimestampHasMtime = 0x01;

// Values that mark a field as held in the ZIP64 records instead.
constexpr uint32_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kMax16 = 0xFFFF;

// External attributes: DOS attributes in the low byte, Unix mode in the high 16 bits.
constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosDirectory = 0x10;
// Set by some Windows-family writers when the high 16 bits hold a Unix mode.
constexpr uint32_t kDosUnixExtension = 0x8000;

// Size of the traditional encryption header that precedes an encrypted entry's data.
constexpr size_t kEncryptionHeaderSize = 12;

// Appends little-endian values to a byte buffer.
class CRecordBuilder {
 public:
  void U8(uint8_t v) { m_bytes.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void Bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + size);
  }
  void Bytes(const std::string& text) { Bytes(text.data(), text.size()); }
  const std::vector<uint8_t>& bytes() const { return m_bytes; }
  size_t size() const { return m_bytes.size(); }
  // Empties the builder for the next record, keeping its room.
  void Clear() { m_bytes.clear(); }

 private:
  std::vector<uint8_t> m_bytes;
};

inline uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(ReadU16(p)) | (static_cast<uint32_t>(ReadU16(p + 2)) << 16);
}

// Walks the fields of an extra field of `length` bytes: visit(id, data, fieldLength) for each, in
// order, until it returns false. False when a field overruns the extra field or `visit` refused
// one. Fewer than four bytes at its end are padding.
template <typename Visit>
bool ForEachExtraField(const uint8_t* extra, size_t length, Visit&& visit) {
  size_t at = 0;
  while (length - at >= 4) {
    const uint16_t id = ReadU16(extra + at);
    const uint16_t fieldLength = ReadU16(extra + at + 2);
    if (length - at - 4 < fieldLength) return false;
    if (!visit(id, extra + at + 4, fieldLength)) return false;
    at += 4 + fieldLength;
  }
  return true;
}

// The modification time of an extended-timestamp field's data, when it holds one.
inline bool ReadTimestampMtime(const uint8_t* data, uint16_t fieldLength, time_t& mtime) {
  if (fieldLength < 5 || (data[0] & kTimestampHasMtime) == 0) return false;
  mtime = static_cast<int32_t>(ReadU32(data + 1));
  return true;
}

// DOS date and time in local time, as the format's header fields hold them. Times before 1980 are
// written as 1 January 1980 and times after 2107 as the last moment of 2107; seconds are halved.
struct DosDateTime {
  uint16_t time = 0;
  uint16_t date = 0;
};
DosDateTime ToDosDateTime(time_t t);
// The moment a DOS date and time stand for, read as local time.
time_t FromDosDateTime(DosDateTime dos);

}  // namespace zipformat
