/*
 * Turns the stored bytes of one archive entry into its content, in chunks pulled by the caller.
 * The constructor chooses the path from the directory record: it rejects unreadable methods, has
 * StartAes or StartPkware consume the encryption fields in front of the payload, then sets up zlib
 * if needed. Read goes through Copy or Inflate, which get decrypted bytes from ReadPayload, and
 * ReadRaw beneath it moves one shared file position forward. The closing checks run in the Read
 * that finds no more output, so a caller must read until 0 before relying on the content.
 */
#include "platform/zip/internal/zip_entry_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fs/file_system.h"
#include "platform/zip/internal/pkware_cipher.h"
#include "platform/zip/internal/winzip_aes.h"
#include "platform/zip/internal/zip_archive_file.h"
#include "platform/zip/internal/zip_format.h"
#include "platform/zip/zip_exception.h"

namespace {

using namespace zipformat;

constexpr size_t kInputBytes = 64 * 1024;
constexpr uint16_t kFlagStrongEncryption = 0x0040;

}  // namespace

CZipEntryDecoder::CZipEntryDecoder(CZipArchiveFile& file, const ZipDirectoryEntry& e, uint64_t dataStart,
                                   std::string name, const std::string& password)
    : m_file(file), m_name(std::move(name)), m_next(dataStart), m_size(e.size), m_expectedCrc(e.crc) {
  const bool aes = e.IsAes();
  const uint16_t method = e.method;
  if (method != kMethodStored && method != kMethodDeflated)
    throw CZipException(aes ? CZipException::ZIP_BAD_DATA : CZipException::ZIP_BAD_ARCHIVE,
                        "The entry " + m_name + " is compressed with a method that cannot be read (method " +
                            std::to_string(method) + ")");
  m_inflate = method == kMethodDeflated;
  // Still counts the encryption fields here; StartPkware and StartAes take them off, so this must
  // be set before they run.
  m_payloadLeft = e.compressedSize;
  if (aes) {
    StartAes(e, password);
  } else if (e.flags & kFlagEncrypted) {
    if (e.flags & kFlagStrongEncryption)
      throw CZipException(CZipException::ZIP_BAD_ARCHIVE,
                          "The entry " + m_name + " is encrypted with a method that cannot be read");
    StartPkware(e, password);
  }
  // zlib comes last because the destructor does not run when a constructor throws: a failed
  // password check then leaves no inflate state behind. The negative window bits select raw
  // deflate, without a zlib header.
  if (m_inflate) {
    m_in.resize(kInputBytes);
    if (inflateInit2(&m_z, -MAX_WBITS) != Z_OK)
      throw CZipException(CZipException::ZIP_DISK_ERROR, "Cannot inflate the entry " + m_name, ENOMEM);
    m_zReady = true;
  }
}

CZipEntryDecoder::~CZipEntryDecoder() {
  if (m_zReady) inflateEnd(&m_z);
}

void CZipEntryDecoder::ThrowDamaged(const std::string& what) const {
  throw CZipException(CZipException::ZIP_BAD_DATA, "The entry " + m_name + " is damaged: " + what);
}

void CZipEntryDecoder::StartPkware(const ZipDirectoryEntry& e, const std::string& password) {
  if (password.empty())
    throw CZipException(CZipException::ZIP_BAD_PASSWORD, "The entry " + m_name + " is encrypted and no password was given");
  if (m_payloadLeft < kEncryptionHeaderSize) ThrowDamaged("it is too short");
  uint8_t header[kEncryptionHeaderSize];
  ReadRaw(header, sizeof header);
  m_payloadLeft -= kEncryptionHeaderSize;
  m_pkware = std::make_unique<CPkwareCipher>(password);
  m_pkware->Decrypt(header, sizeof header);
  // The last byte of the header is the high byte of the CRC, or of the DOS time when the CRC
  // follows the data.
  const uint8_t check = (e.flags & kFlagDataDescriptor) ? static_cast<uint8_t>(e.dosTime >> 8)
                                                         : static_cast<uint8_t>(e.crc >> 24);
  // With a CRC of 0xA1B2C3D4 and no data descriptor the byte must be 0xA1. A wrong password that
  // matches by chance goes on to the checks on the content.
  if (header[kEncryptionHeaderSize - 1] != check)
    throw CZipException(CZipException::ZIP_BAD_PASSWORD, "Wrong password for the entry " + m_name);
}

void CZipEntryDecoder::StartAes(const ZipDirectoryEntry& e, const std::string& password) {
  if (password.empty())
    throw CZipException(CZipException::ZIP_BAD_PASSWORD, "The entry " + m_name + " is encrypted and no password was given");
  if (e.AesStrength() != winzipaes::kStrengthAes256)
    throw CZipException(CZipException::ZIP_BAD_DATA,
                        "The entry " + m_name + " is encrypted with an AES key length other than 256 bits, "
                        "which cannot be read");
  if (m_payloadLeft < winzipaes::kOverhead) ThrowDamaged("it is too short");
  // Takes off the trailing authentication code too, so that the payload ends just before it and
  // Finish can fetch it with ReadRaw.
  m_payloadLeft -= winzipaes::kOverhead;
  // AE-2 leaves the CRC 0 and relies on the authentication code; AE-1 has both.
  m_checkCrc = e.crc != 0;
  uint8_t head[winzipaes::kSaltSize + winzipaes::kVerifierSize];
  ReadRaw(head, sizeof head);
  winzipaes::ZipAesKeys keys;
  if (!winzipaes::DeriveAesKeys(password, head, keys))
    throw CZipException(CZipException::ZIP_DISK_ERROR, "The AES decryption failed for the entry " + m_name, ENOMEM);
  m_aes = std::make_unique<winzipaes::CWinZipAesCipher>(keys);
  if (std::memcmp(m_aes->Verifier(), head + winzipaes::kSaltSize, winzipaes::kVerifierSize) != 0)
    throw CZipException(CZipException::ZIP_BAD_PASSWORD, "Wrong password for the entry " + m_name);
}

void CZipEntryDecoder::ReadRaw(uint8_t* data, size_t size) {
  int err = 0;
  // A failure with `err` still 0 means that the file ended before `size` bytes, which counts as
  // damage and not as a read error.
  if (!m_file.ReadAt(m_next, data, size, err)) {
    if (err != 0)
      throw CZipException(CZipException::ZIP_BAD_ARCHIVE,
                          "The entry " + m_name + " cannot be read: " + SystemErrorText(err), err);
    ThrowDamaged("its data ends early");
  }
  m_next += size;
}

// The ciphers carry state from call to call, so the payload must pass through here once and in
// order. `size` must not exceed m_payloadLeft, or the unsigned count would wrap.
void CZipEntryDecoder::ReadPayload(uint8_t* data, size_t size) {
  ReadRaw(data, size);
  if (m_pkware) m_pkware->Decrypt(data, size);
  if (m_aes) m_aes->Decrypt(data, size);
  m_payloadLeft -= size;
}

size_t CZipEntryDecoder::Read(uint8_t* out, size_t size) {
  // A request for 0 bytes must return here, since a 0 from Copy or Inflate is taken as the end and
  // starts Finish. After that, m_done keeps a repeated call from reading the authentication code
  // again.
  if (m_done || size == 0) return 0;
  const size_t got = m_inflate ? Inflate(out, size) : Copy(out, size);
  if (got == 0) {
    Finish();
    return 0;
  }
  m_produced += got;
  // Stops excess output early: for a size of 100, chunks of 64 and 64 throw at 128. Too little
  // output is found in Finish.
  if (m_produced > m_size) ThrowDamaged("its size does not match");
  if (m_checkCrc) m_crc = static_cast<uint32_t>(crc32(m_crc, out, static_cast<uInt>(got)));
  return got;
}

size_t CZipEntryDecoder::Copy(uint8_t* out, size_t size) {
  const size_t n = static_cast<size_t>(std::min<uint64_t>(size, m_payloadLeft));
  if (n > 0) ReadPayload(out, n);
  return n;
}

// Loops until there is output, because inflate can consume input without producing a byte and a 0
// from here means the end of the stream.
size_t CZipEntryDecoder::Inflate(uint8_t* out, size_t size) {
  for (;;) {
    if (m_streamEnd) return 0;
    if (m_z.avail_in == 0 && m_payloadLeft > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(m_in.size(), m_payloadLeft));
      ReadPayload(m_in.data(), n);
      m_z.next_in = m_in.data();
      m_z.avail_in = static_cast<uInt>(n);
    }
    m_z.next_out = out;
    // avail_out is narrower than a 64-bit size_t, so a request for 5 GiB is served with at most 1
    // GiB and the caller asks again.
    m_z.avail_out = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    const uInt before = m_z.avail_out;
    const int ret = inflate(&m_z, Z_NO_FLUSH);
    const size_t produced = before - m_z.avail_out;
    if (ret == Z_STREAM_END) {
      // Z_BUF_ERROR with no input left and no output only means that zlib needs more; the loop
      // then refills, or reports the early end once the payload is used up.
      m_streamEnd = true;
    } else if (ret != Z_OK && !(ret == Z_BUF_ERROR && produced == 0 && m_z.avail_in == 0)) {
      ThrowDamaged("its data does not decompress");
    }
    if (produced > 0) return produced;
    if (!m_streamEnd && m_z.avail_in == 0 && m_payloadLeft == 0) ThrowDamaged("its data ends early");
  }
}

void CZipEntryDecoder::Finish() {
  if (m_aes) {
    // Whatever follows the end of the deflated data is authenticated all the same.
    while (m_payloadLeft > 0) {
      m_in.resize(kInputBytes);
      ReadPayload(m_in.data(), static_cast<size_t>(std::min<uint64_t>(m_in.size(), m_payloadLeft)));
    }
    uint8_t stored[winzipaes::kAuthCodeSize];
    uint8_t computed[winzipaes::kAuthCodeSize];
    ReadRaw(stored, sizeof stored);
    m_aes->Finish(computed);
    // Compared before the size and the CRC, and for AE-2 it is the only check on the bytes
    // themselves, as m_checkCrc is off.
    if (std::memcmp(stored, computed, sizeof stored) != 0) ThrowDamaged("its authentication code does not match");
  }
  if (m_produced != m_size) ThrowDamaged("its size does not match");
  if (m_checkCrc && m_crc != m_expectedCrc) ThrowDamaged("its CRC does not match");
  m_done = true;
}
