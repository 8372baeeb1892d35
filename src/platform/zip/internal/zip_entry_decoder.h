// The content of one entry from its data as stored: decrypted (traditional PKWARE, or WinZip AES
// with its authentication code), inflated or copied, and checked against the entry's size and
// CRC. The password is checked when the decoder is made, so that a wrong one is found before any
// file is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <zlib.h>

#include "platform/zip/internal/zip_directory.h"

class CZipArchiveFile;
class CPkwareCipher;
namespace winzipaes {
class CWinZipAesCipher;
}

class CZipEntryDecoder {
 public:
  // The entry `e`, named `name` in messages, whose data begins at `dataStart` in `file` (which
  // must outlive the decoder). Raises CZipException: ZIP_BAD_PASSWORD for a missing or wrong
  // password, ZIP_BAD_ARCHIVE (ZIP_BAD_DATA for AES) for a method it cannot read, ZIP_BAD_DATA for
  // data too short for its encryption.
  CZipEntryDecoder(CZipArchiveFile& file, const ZipDirectoryEntry& e, uint64_t dataStart, std::string name,
                   const std::string& password);
  ~CZipEntryDecoder();
  CZipEntryDecoder(const CZipEntryDecoder&) = delete;
  CZipEntryDecoder& operator=(const CZipEntryDecoder&) = delete;

  // Fills up to `size` bytes; 0 only at the end, once the size, the CRC and (AES) the
  // authentication code were found right.
  size_t Read(uint8_t* out, size_t size);

 private:
  void StartPkware(const ZipDirectoryEntry& e, const std::string& password);
  void StartAes(const ZipDirectoryEntry& e, const std::string& password);
  size_t Copy(uint8_t* out, size_t size);
  size_t Inflate(uint8_t* out, size_t size);
  // Reads `size` bytes of the data as stored, at the next place.
  void ReadRaw(uint8_t* data, size_t size);
  // Reads and decrypts `size` bytes of the payload (the data between the encryption's fields).
  void ReadPayload(uint8_t* data, size_t size);
  void Finish();
  [[noreturn]] void ThrowDamaged(const std::string& what) const;

  CZipArchiveFile& m_file;
  std::string m_name;
  uint64_t m_next;             // offset of the next stored byte
  uint64_t m_payloadLeft = 0;  // payload bytes not yet read
  uint64_t m_size;             // of the content, from the directory
  uint64_t m_produced = 0;
  uint32_t m_expectedCrc;
  uint32_t m_crc = 0;
  bool m_checkCrc = true;
  bool m_done = false;
  std::unique_ptr<CPkwareCipher> m_pkware;
  std::unique_ptr<winzipaes::CWinZipAesCipher> m_aes;
  bool m_inflate = false;
  bool m_zReady = false;
  bool m_streamEnd = false;
  z_stream m_z{};
  std::vector<uint8_t> m_in;
};
