/*
 * Builds an archive front to back through one write buffer, with Position (bytes flushed plus
 * bytes buffered) giving the offset of whatever comes next. Each entry runs through the same
 * steps: MakeRecord, the local header, the start of encryption, the data, the end of encryption,
 * and last its central record, which stays in memory until Close. WriteEntry does all of this in
 * one call, while BeginEntry, the sink and EndEntry spread it over several. Fail marks the writer
 * as failed, and CheckUsable then turns away later calls until Open starts a new archive.
 */
#include "platform/zip/internal/zip_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>

#include "platform/fs/file_utilities.h"
#include "platform/zip/internal/zip_entry_name.h"
#include "platform/zip/zip_exception.h"

using namespace zipformat;

namespace {

constexpr size_t kWriteBufferSize = 1024 * 1024;
// The central directory grows in chunks of this size.
constexpr size_t kCentralChunkSize = 1024 * 1024;

uint16_t DeflateLevelFlags(int level) {
  if (level == 9) return kFlagDeflateMaximum;
  if (level == 1) return kFlagDeflateSuperFast;
  return 0;
}

// The upper 16 bits carry the Unix mode and the lower ones the DOS attributes: mode 0100644
// (0x81A4) gives 0x81A40000, and a mode without owner write permission also gets the DOS read-only
// bit.
uint32_t ExternalAttributes(mode_t mode) {
  uint32_t attributes = static_cast<uint32_t>(mode & 0xFFFF) << 16;
  if ((mode & S_IWUSR) == 0) attributes |= kDosReadOnly;
  if (S_ISDIR(mode)) attributes |= kDosDirectory;
  return attributes;
}

// Strictly less, because kMax32 itself in a 32-bit field is the marker that sends a reader to the
// ZIP64 extra field or end record.
bool FitsIn32(uint64_t value) { return value < kMax32; }

// The AES extra field: AE-2, strength AES-256, and the method the data is compressed with.
void AppendAesExtra(CRecordBuilder& b, uint16_t realMethod) {
  b.U16(winzipaes::kExtraAes);
  b.U16(winzipaes::kExtraAesSize);
  b.U16(winzipaes::kVendorVersionAe2);
  b.U8('A');
  b.U8('E');
  b.U8(winzipaes::kStrengthAes256);
  b.U16(realMethod);
}

}  // namespace

// A failed write leaves as an exception from Flush, so there is no false to return.
bool CZipStreamWriter::CEntrySink::Put(const uint8_t* data, size_t size) {
  m_writer.EmitEntryData(data, size);
  return true;
}

void CZipStreamWriter::CCentralBytes::Append(const std::vector<uint8_t>& bytes) {
  // A record is never split between chunks, and a chunk never outgrows what it reserved. With a
  // capacity of 1048576 bytes, 1048570 of them used, a 60-byte record opens a new chunk. A record
  // larger than the chunk size gets a chunk of its own size.
  if (m_chunks.empty() || m_chunks.back().size() + bytes.size() > m_chunks.back().capacity()) {
    m_chunks.emplace_back();
    m_chunks.back().reserve(std::max(kCentralChunkSize, bytes.size()));
  }
  m_chunks.back().insert(m_chunks.back().end(), bytes.begin(), bytes.end());
}

CZipStreamWriter::CZipStreamWriter(CZipFileIo& io) : m_io(io) {}

CZipStreamWriter::~CZipStreamWriter() { Discard(); }

// An archive still being written is discarded first. The password and encryption set earlier stay
// in force, and m_path changes only once the temporary file exists.
void CZipStreamWriter::Open(const std::string& path) {
  Discard();
  int err = 0;
  if (!m_io.CreateTempBeside(path, m_tempPath, m_file, err)) {
    m_file.reset();
    throw CZipException(CZipException::ZIP_DISK_ERROR,
                        "Cannot create the archive " + path + ": " + SystemErrorText(err), err);
  }
  m_path = path;
  m_failed = false;
  m_buffer.resize(kWriteBufferSize);
  m_used = 0;
  m_written = 0;
  m_central.Clear();
  m_entryCount = 0;
  m_inEntry = false;
}

void CZipStreamWriter::SetPassword(const std::string& password, ZipEncryption encryption) {
  m_password = password;
  m_encryption = encryption;
}

void CZipStreamWriter::CheckUsable() const {
  if (!m_file) throw CZipException(CZipException::ZIP_WRONG_USE, "No archive is open for writing");
  if (m_failed)
    throw CZipException(CZipException::ZIP_DISK_ERROR, "The archive " + m_path + " could not be written");
}

// Takes the entry's offset from the current position, so it must run before any byte of the local
// header is emitted. CRC, sizes and zip64 are left for the caller to fill in. The record's name
// only views info.name.
CZipStreamWriter::CentralRecord CZipStreamWriter::MakeRecord(const ZipEntryInfo& info, bool streamed) const {
  CentralRecord record;
  record.name = info.name;
  record.dos = ToDosDateTime(info.mtime);
  record.method = ZipMethodForLevel(info.level);
  if (record.method == kMethodDeflated) record.flags |= DeflateLevelFlags(info.level);
  if (!m_password.empty()) {
    record.flags |= kFlagEncrypted;
    if (m_encryption == ZIP_ENCRYPTION_AES256) {
      record.aes = true;
      // The real method has to be saved before the AES marker method overwrites it.
      record.aesMethod = record.method;
      record.method = winzipaes::kMethodAes;
    }
  }
  if (streamed) record.flags |= kFlagDataDescriptor;
  if (NeedsUtf8Flag(info.name)) record.flags |= kFlagUtf8;
  record.externalAttributes = ExternalAttributes(info.mode);
  // The extended timestamp holds a signed 32-bit time, so it keeps the times before 1980 (and
  // before 1970) that the DOS time cannot hold; the DOS time then stands at 1 January 1980.
  if (info.mtime >= std::numeric_limits<int32_t>::min() && info.mtime <= std::numeric_limits<int32_t>::max()) {
    record.hasMtime = true;
    record.mtime = static_cast<int32_t>(info.mtime);
  }
  record.offset = Position();
  return record;
}

// With `sizesKnown` false the CRC and sizes are written as 0, and the data descriptor supplies
// them later. The record's zip64 must be final here, since it decides whether the extra field
// exists.
void CZipStreamWriter::WriteLocalHeader(const CentralRecord& record, bool sizesKnown) {
  CRecordBuilder& b = m_record;
  b.Clear();
  b.U32(kLocalHeaderSignature);
  b.U16(record.aes ? winzipaes::kVersionAes : record.zip64 ? kVersionZip64 : kVersionDefault);
  b.U16(record.flags);
  b.U16(record.method);
  b.U16(record.dos.time);
  b.U16(record.dos.date);
  b.U32(sizesKnown ? record.crc : 0);
  if (record.zip64) {
    b.U32(kMax32);
    b.U32(kMax32);
  } else {
    b.U32(sizesKnown ? static_cast<uint32_t>(record.compressedSize) : 0);
    b.U32(sizesKnown ? static_cast<uint32_t>(record.uncompressedSize) : 0);
  }
  // Each extra field counts 4 bytes for its id and length plus its content: 20 is 4 + 16 for two
  // 64-bit sizes, 9 is 4 + 5 for the timestamp. An entry with both has 29 bytes. These sums must
  // match the fields appended below.
  uint16_t extraSize = static_cast<uint16_t>((record.zip64 ? 20 : 0) + (record.hasMtime ? 9 : 0) +
                                             (record.aes ? 4 + winzipaes::kExtraAesSize : 0));
  b.U16(static_cast<uint16_t>(record.name.size()));
  b.U16(extraSize);
  b.Bytes(record.name.data(), record.name.size());
  if (record.zip64) {
    b.U16(kExtraZip64);
    b.U16(16);
    // The ZIP64 field puts the uncompressed size first, the reverse of the fixed header and the
    // data descriptor.
    b.U64(sizesKnown ? record.uncompressedSize : 0);
    b.U64(sizesKnown ? record.compressedSize : 0);
  }
  if (record.hasMtime) {
    b.U16(kExtraTimestamp);
    b.U16(5);
    b.U8(kTimestampHasMtime);
    b.U32(static_cast<uint32_t>(record.mtime));
  }
  if (record.aes) AppendAesExtra(b, record.aesMethod);
  Emit(b.bytes().data(), b.size());
}

uint64_t CZipStreamWriter::EncryptionOverhead(const CentralRecord& record) {
  if ((record.flags & kFlagEncrypted) == 0) return 0;
  return record.aes ? winzipaes::kOverhead : kEncryptionHeaderSize;
}

// Leaves at most one of m_cipher and m_aes set, and EmitEntryData applies whichever is there. Must
// follow the local header, as what it emits counts as the start of the entry's compressed data.
void CZipStreamWriter::StartEncryption(const CentralRecord& record, const winzipaes::ZipAesKeys* aesKeys) {
  m_cipher.reset();
  m_aes.reset();
  if ((record.flags & kFlagEncrypted) == 0) return;
  if (record.aes) {
    winzipaes::ZipAesKeys made;
    if (!aesKeys) {
      if (!winzipaes::MakeAesKeys(m_password, made)) Fail("Cannot encrypt the archive " + m_path, EIO);
      aesKeys = &made;
    }
    m_aes = std::make_unique<winzipaes::CWinZipAesCipher>(*aesKeys);
    Emit(m_aes->Salt(), winzipaes::kSaltSize);
    Emit(m_aes->Verifier(), winzipaes::kVerifierSize);
    return;
  }
  // The check byte lets a reader tell a wrong password: the CRC's high byte when the header holds
  // the CRC, else the high byte of the DOS time (what the other tools expect with flag 3).
  uint8_t check = (record.flags & kFlagDataDescriptor) ? static_cast<uint8_t>(record.dos.time >> 8)
                                                       : static_cast<uint8_t>(record.crc >> 24);
  m_cipher = std::make_unique<CPkwareCipher>(m_password);
  uint8_t header[kEncryptionHeaderSize];
  if (!m_cipher->MakeHeader(check, header)) Fail("Cannot encrypt the archive " + m_path, errno);
  // Goes through Emit, because EmitEntryData would run these bytes through the cipher that is
  // already set.
  Emit(header, sizeof header);
}

// Must come after the last of the data, which the authentication code covers, and before the data
// descriptor. Traditional encryption has nothing to append.
void CZipStreamWriter::FinishEncryption() {
  m_cipher.reset();
  if (!m_aes) return;
  uint8_t code[winzipaes::kAuthCodeSize];
  m_aes->Finish(code);
  m_aes.reset();
  Emit(code, sizeof code);
}

void CZipStreamWriter::WriteEntry(const ZipEntryInfo& info, const ZipEntrySizes& sizes, const uint8_t* data,
                                  size_t size, const winzipaes::ZipAesKeys* aesKeys) {
  CheckUsable();
  if (m_inEntry) throw CZipException(CZipException::ZIP_WRONG_USE, "An entry is still open");
  CentralRecord record = MakeRecord(info, false);
  record.crc = record.aes ? 0 : sizes.crc;
  record.uncompressedSize = sizes.uncompressedSize;
  record.compressedSize = size + EncryptionOverhead(record);
  // Tested with the encryption overhead included: 4294967290 bytes of data would fit, but with the
  // 12-byte header they make 4294967302 and need ZIP64.
  record.zip64 = !FitsIn32(record.uncompressedSize) || !FitsIn32(record.compressedSize);
  WriteLocalHeader(record, true);
  StartEncryption(record, aesKeys);
  EmitEntryData(data, size);
  FinishEncryption();
  // Comes last, so an entry whose writing threw leaves no central record.
  AddToCentral(record);
}

void CZipStreamWriter::AddToCentral(const CentralRecord& record) {
  m_record.Clear();
  AppendCentralHeader(m_record, record);
  m_central.Append(m_record.bytes());
  ++m_entryCount;
}

void CZipStreamWriter::BeginEntry(const ZipEntryInfo& info, bool zip64, const winzipaes::ZipAesKeys* aesKeys) {
  CheckUsable();
  if (m_inEntry) throw CZipException(CZipException::ZIP_WRONG_USE, "An entry is still open");
  m_openName = info.name;
  m_open = MakeRecord(info, true);
  // Points the view at the writer's own copy, because the caller's `info` may be gone by the time
  // EndEntry uses the name.
  m_open.name = m_openName;
  m_open.zip64 = zip64;
  // Set before the header is emitted, so that AbandonEntry also works on an entry that got no
  // further than its header.
  m_inEntry = true;
  WriteLocalHeader(m_open, false);
  StartEncryption(m_open, aesKeys);
}

bool CZipStreamWriter::EndEntry(const ZipEntrySizes& sizes) {
  CheckUsable();
  if (!m_inEntry) throw CZipException(CZipException::ZIP_WRONG_USE, "No entry is open");
  m_open.crc = m_open.aes ? 0 : sizes.crc;
  m_open.uncompressedSize = sizes.uncompressedSize;
  m_open.compressedSize = sizes.compressedSize + EncryptionOverhead(m_open);
  // Checked before anything is emitted, so the entry is still open and the caller can abandon it
  // and, for example, begin it again with `zip64`.
  if (!m_open.zip64 && (!FitsIn32(m_open.uncompressedSize) || !FitsIn32(m_open.compressedSize))) return false;
  FinishEncryption();
  CRecordBuilder& b = m_record;
  b.Clear();
  b.U32(kDataDescriptorSignature);
  b.U32(m_open.crc);
  // The width of the sizes follows the choice made in BeginEntry and not their values, so it
  // agrees with the local header.
  if (m_open.zip64) {
    b.U64(m_open.compressedSize);
    b.U64(m_open.uncompressedSize);
  } else {
    b.U32(static_cast<uint32_t>(m_open.compressedSize));
    b.U32(static_cast<uint32_t>(m_open.uncompressedSize));
  }
  Emit(b.bytes().data(), b.size());
  AddToCentral(m_open);
  m_inEntry = false;
  return true;
}

void CZipStreamWriter::AbandonEntry() {
  if (!m_inEntry) return;
  m_inEntry = false;
  m_cipher.reset();
  m_aes.reset();
  if (m_failed || !m_file) return;
  uint64_t start = m_open.offset;
  // Nothing of the entry has reached the file yet, so dropping it from the buffer is enough: with
  // 1000 bytes written, 500 buffered and a start of 1200, m_used becomes 200. A start of 800 would
  // mean emptying the buffer and truncating the file to 800 instead.
  if (start >= m_written) {
    m_used = static_cast<size_t>(start - m_written);
    return;
  }
  m_used = 0;
  int err = 0;
  if (!m_io.Truncate(*m_file, start, err)) Fail("Cannot write the archive " + m_path, err);
  m_written = start;
}

// The ZIP64 field holds just the values whose 32-bit fields carry the marker, sizes before offset.
// A small entry lying 5 GiB into the archive has only its offset there: 8 bytes of content, 12
// with id and length, 21 with the timestamp.
void CZipStreamWriter::AppendCentralHeader(CRecordBuilder& b, const CentralRecord& r) const {
  const bool offsetIn64 = !FitsIn32(r.offset);
  const bool sizesIn64 = r.zip64;
  const bool anyIn64 = offsetIn64 || sizesIn64;
  uint16_t zip64Size = static_cast<uint16_t>((sizesIn64 ? 16 : 0) + (offsetIn64 ? 8 : 0));
  b.U32(kCentralHeaderSignature);
  b.U16(kVersionMadeBy);
  b.U16(r.aes ? winzipaes::kVersionAes : anyIn64 ? kVersionZip64 : kVersionDefault);
  b.U16(r.flags);
  b.U16(r.method);
  b.U16(r.dos.time);
  b.U16(r.dos.date);
  b.U32(r.crc);
  b.U32(sizesIn64 ? kMax32 : static_cast<uint32_t>(r.compressedSize));
  b.U32(sizesIn64 ? kMax32 : static_cast<uint32_t>(r.uncompressedSize));
  b.U16(static_cast<uint16_t>(r.name.size()));
  b.U16(static_cast<uint16_t>((anyIn64 ? 4 + zip64Size : 0) + (r.hasMtime ? 9 : 0) +
                              (r.aes ? 4 + winzipaes::kExtraAesSize : 0)));
  b.U16(0);  // comment
  b.U16(0);  // disk number
  b.U16(0);  // internal attributes
  b.U32(r.externalAttributes);
  b.U32(offsetIn64 ? kMax32 : static_cast<uint32_t>(r.offset));
  b.Bytes(r.name.data(), r.name.size());
  if (anyIn64) {
    b.U16(kExtraZip64);
    b.U16(zip64Size);
    if (sizesIn64) {
      b.U64(r.uncompressedSize);
      b.U64(r.compressedSize);
    }
    if (offsetIn64) b.U64(r.offset);
  }
  if (r.hasMtime) {
    b.U16(kExtraTimestamp);
    b.U16(5);
    b.U8(kTimestampHasMtime);
    b.U32(static_cast<uint32_t>(r.mtime));
  }
  if (r.aes) AppendAesExtra(b, r.aesMethod);
}

void CZipStreamWriter::WriteEndRecords(uint64_t centralOffset, uint64_t centralSize) {
  const uint64_t count = m_entryCount;
  // A count of exactly kMax16 needs ZIP64 too, since that value in the 16-bit field is the marker.
  const bool needZip64 = count >= kMax16 || !FitsIn32(centralOffset) || !FitsIn32(centralSize);
  CRecordBuilder& b = m_record;
  b.Clear();
  if (needZip64) {
    // Nothing in `b` has been emitted yet, so this is where the ZIP64 end record will start. The
    // locator below needs it.
    uint64_t zip64EndOffset = Position();
    b.U32(kZip64EndSignature);
    // The size field leaves out the signature (4 bytes) and itself (8 bytes).
    b.U64(kZip64EndSize - 12);
    b.U16(kVersionMadeBy);
    b.U16(kVersionZip64);
    b.U32(0);  // this disk
    b.U32(0);  // disk of the central directory
    b.U64(count);
    b.U64(count);
    b.U64(centralSize);
    b.U64(centralOffset);
    b.U32(kZip64LocatorSignature);
    b.U32(0);
    b.U64(zip64EndOffset);
    b.U32(1);  // total disks
  }
  const uint16_t count16 = count >= kMax16 ? kMax16 : static_cast<uint16_t>(count);
  b.U32(kEndSignature);
  b.U16(0);
  b.U16(0);
  b.U16(count16);
  b.U16(count16);
  b.U32(FitsIn32(centralSize) ? static_cast<uint32_t>(centralSize) : kMax32);
  b.U32(FitsIn32(centralOffset) ? static_cast<uint32_t>(centralOffset) : kMax32);
  b.U16(0);  // comment
  Emit(b.bytes().data(), b.size());
}

// An entry still open is cut away, not completed. If writing or syncing throws, the temporary file
// stays with the writer until Discard, the destructor or the next Open removes it.
void CZipStreamWriter::Close() {
  CheckUsable();
  if (m_inEntry) AbandonEntry();
  // Taken before the chunks are emitted; the difference afterwards is the size of the central
  // directory.
  const uint64_t centralOffset = Position();
  for (const std::vector<uint8_t>& chunk : m_central.Chunks()) Emit(chunk.data(), chunk.size());
  m_central.Clear();
  WriteEndRecords(centralOffset, Position() - centralOffset);
  Flush();
  int err = 0;
  // The data must be on the disk before the rename, or a crash could leave the final name on an
  // incomplete archive.
  if (!m_io.Sync(*m_file, err)) Fail("Cannot write the archive " + m_path, err);
  const bool closed = m_io.Close(*m_file, err);
  m_file.reset();
  if (!closed) {
    m_io.Remove(m_tempPath, err);
    m_failed = true;
    throw CZipException(CZipException::ZIP_DISK_ERROR, "Cannot write the archive " + m_path + ": " + SystemErrorText(err), err);
  }
  if (!m_io.Rename(m_tempPath, m_path, err)) {
    // Kept apart from `err`, so that the exception reports why the rename failed.
    int ignored = 0;
    m_io.Remove(m_tempPath, ignored);
    m_failed = true;
    throw CZipException(CZipException::ZIP_DISK_ERROR,
                        "Cannot create the archive " + m_path + ": " + SystemErrorText(err), err);
  }
  m_io.SyncFolder(FolderOf(m_path), err);
  m_entryCount = 0;
  m_buffer.clear();
  m_buffer.shrink_to_fit();
}

// Does nothing without an open file, so it may be called repeatedly and after Close. Errors are
// dropped because the destructor calls it. m_failed keeps its value until the next Open.
void CZipStreamWriter::Discard() {
  if (!m_file) return;
  int err = 0;
  m_io.Close(*m_file, err);
  m_file.reset();
  m_io.Remove(m_tempPath, err);
  m_inEntry = false;
  m_cipher.reset();
  m_aes.reset();
  m_central.Clear();
  m_entryCount = 0;
}

// Copies bytes as they are, for headers and other parts that must stay unencrypted. A full buffer
// is flushed only when more bytes arrive: with 10 bytes of room and 30 to write, 10 are copied,
// the buffer is flushed, and 20 follow.
void CZipStreamWriter::Emit(const uint8_t* data, size_t size) {
  while (size > 0) {
    if (m_used == m_buffer.size()) Flush();
    size_t n = std::min(size, m_buffer.size() - m_used);
    std::memcpy(m_buffer.data() + m_used, data, n);
    m_used += n;
    data += n;
    size -= n;
  }
}

void CZipStreamWriter::EmitEntryData(const uint8_t* data, size_t size) {
  if (m_failed) CheckUsable();
  while (size > 0) {
    if (m_used == m_buffer.size()) Flush();
    size_t n = std::min(size, m_buffer.size() - m_used);
    std::memcpy(m_buffer.data() + m_used, data, n);
    // Encrypts the copy in the buffer, leaving the caller's data unchanged. Pieces end wherever
    // the buffer does, so the cipher has to carry its state from one call to the next.
    if (m_cipher) m_cipher->Encrypt(m_buffer.data() + m_used, n);
    if (m_aes) m_aes->Encrypt(m_buffer.data() + m_used, n);
    m_used += n;
    data += n;
    size -= n;
  }
}

void CZipStreamWriter::Flush() {
  if (m_used == 0) return;
  int err = 0;
  if (!m_io.Write(*m_file, m_buffer.data(), m_used, err)) Fail("Cannot write the archive " + m_path, err);
  // Moves the bytes from one counter to the other, so Position is the same before and after a
  // flush.
  m_written += m_used;
  m_used = 0;
}

void CZipStreamWriter::Fail(const std::string& what, int err) {
  m_failed = true;
  throw CZipException(CZipException::ZIP_DISK_ERROR, what + ": " + SystemErrorText(err), err);
}
