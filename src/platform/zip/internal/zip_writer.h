// The second half of adding a file to an archive: writing a local header and the entry's data in
// list order, encrypting it when a password is set, and remembering the central directory record,
// which Close writes at the end (with the ZIP64 end record and locator when the archive needs
// them). The archive is written to a temporary file beside its final path and renamed there by
// Close, so a reader never finds a half-written archive under that name.
//
// With a password, entries are encrypted either traditionally (a 12-byte header before the data)
// or with AES-256 in WinZip's AE-2 form (method 99 with the 0x9901 extra field in both the local
// header and the central record; salt and verifier before the data, the authentication code after
// it; CRC 0).
//
// Entries come in two forms. An entry whose data is complete in memory gets a header that holds its
// CRC and sizes. An entry streamed as it is compressed gets a header without them, and a data
// descriptor after its data (general purpose flag 3). The ZIP64 extra field appears in both the
// local header and the central record of an entry, or in neither (the offset alone may need it in
// the central record), so that readers that compare the two find them consistent.
//
// Errors of the disk raise CZipException (ZIP_DISK_ERROR) with the system's text; after one the
// writer accepts nothing more and Close discards the temporary file. One writer per thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/zip/internal/pkware_cipher.h"
#include "platform/zip/internal/winzip_aes.h"
#include "platform/zip/internal/zip_entry_compressor.h"
#include "platform/zip/zip_encryption.h"
#include "platform/zip/zip_file_io.h"
#include "platform/zip/internal/zip_format.h"

// What the header of an entry says about its file.
struct ZipEntryInfo {
  std::string name;  // stored form ("/" separators)
  time_t mtime = 0;
  mode_t mode = 0;   // the source's st_mode
  int level = -1;    // the compression level the data was made with
};

class CZipStreamWriter {
 public:
  explicit CZipStreamWriter(CZipFileIo& io);
  ~CZipStreamWriter();  // discards an archive that was not closed
  CZipStreamWriter(const CZipStreamWriter&) = delete;
  CZipStreamWriter& operator=(const CZipStreamWriter&) = delete;

  // Starts a new, empty archive that will appear at `path` when closed.
  void Open(const std::string& path);
  // Entries written from now on are encrypted with `password` in the way `encryption` names; an
  // empty password switches it off.
  void SetPassword(const std::string& password, ZipEncryption encryption = ZIP_ENCRYPTION_TRADITIONAL);
  // True when the entries written now are AES-encrypted (and so can use keys derived ahead).
  bool UsesAes() const { return !m_password.empty() && m_encryption == ZIP_ENCRYPTION_AES256; }

  // Writes an entry whose data (`data`, `sizes`) is complete. `aesKeys`: keys derived ahead from
  // the same password for an AES entry (nullptr: the writer derives them).
  void WriteEntry(const ZipEntryInfo& info, const ZipEntrySizes& sizes, const uint8_t* data, size_t size,
                  const winzipaes::ZipAesKeys* aesKeys = nullptr);

  // A streamed entry: BeginEntry writes its header, the sink takes its data as it is made, EndEntry
  // writes the data descriptor and records the entry. `zip64` must be chosen before the data is
  // known: EndEntry returns false, with the entry still open, when the sizes do not fit without it.
  void BeginEntry(const ZipEntryInfo& info, bool zip64, const winzipaes::ZipAesKeys* aesKeys = nullptr);
  IZipDataSink& EntrySink() { return m_sink; }
  bool EndEntry(const ZipEntrySizes& sizes);
  // Cuts the archive back to where the open entry began, as if it had never been started.
  void AbandonEntry();
  bool InEntry() const { return m_inEntry; }

  // Writes the central directory and the end records, flushes everything to the disk and renames
  // the archive to its path.
  void Close();
  // Removes the temporary file of an archive that is not to be finished. Never throws.
  void Discard();

  bool IsOpen() const { return m_file != nullptr; }
  // True after an error of the disk: the archive can only be discarded.
  bool HasFailed() const { return m_failed; }
  const std::string& Path() const { return m_path; }
  uint64_t EntryCount() const { return m_entryCount; }

 private:
  struct CentralRecord {
    std::string_view name;  // the entry's name, held by the caller's ZipEntryInfo or by m_openName
    zipformat::DosDateTime dos;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;             // 0 for an AES entry (AE-2)
    uint16_t aesMethod = 0;       // for an AES entry (method 99): the real method
    bool aes = false;
    uint64_t compressedSize = 0;  // with an encryption header, or the AES salt, verifier and code
    uint64_t uncompressedSize = 0;
    uint64_t offset = 0;
    uint32_t externalAttributes = 0;
    bool zip64 = false;  // the ZIP64 extra field holds the sizes, locally and centrally
    bool hasMtime = false;
    int32_t mtime = 0;
  };

  // The central directory's records, built as each entry is completed and kept as the bytes that
  // Close writes: a few bytes beside the name per entry, in chunks, so that the directory of a
  // large archive is never moved as it grows.
  class CCentralBytes {
   public:
    void Append(const std::vector<uint8_t>& bytes);
    const std::vector<std::vector<uint8_t>>& Chunks() const { return m_chunks; }
    void Clear() { m_chunks.clear(); }

   private:
    std::vector<std::vector<uint8_t>> m_chunks;
  };

  class CEntrySink : public IZipDataSink {
   public:
    explicit CEntrySink(CZipStreamWriter& writer) : m_writer(writer) {}
    bool Put(const uint8_t* data, size_t size) override;

   private:
    CZipStreamWriter& m_writer;
  };

  CentralRecord MakeRecord(const ZipEntryInfo& info, bool streamed) const;
  void WriteLocalHeader(const CentralRecord& record, bool sizesKnown);
  void StartEncryption(const CentralRecord& record, const winzipaes::ZipAesKeys* aesKeys);
  // Writes what follows an encrypted entry's data (the AES authentication code) and ends the stream.
  void FinishEncryption();
  // What encryption adds to an entry's compressed data.
  static uint64_t EncryptionOverhead(const CentralRecord& record);
  void AppendCentralHeader(zipformat::CRecordBuilder& out, const CentralRecord& record) const;
  // Records a completed entry in the central directory.
  void AddToCentral(const CentralRecord& record);
  void WriteEndRecords(uint64_t centralOffset, uint64_t centralSize);

  void CheckUsable() const;
  void Emit(const uint8_t* data, size_t size);
  void EmitEntryData(const uint8_t* data, size_t size);
  void Flush();
  [[noreturn]] void Fail(const std::string& what, int err);
  uint64_t Position() const { return m_written + m_used; }

  CZipFileIo& m_io;
  std::string m_path;
  std::string m_tempPath;
  std::unique_ptr<WritableFile> m_file;
  bool m_failed = false;
  std::string m_password;
  ZipEncryption m_encryption = ZIP_ENCRYPTION_TRADITIONAL;

  std::vector<uint8_t> m_buffer;
  size_t m_used = 0;
  uint64_t m_written = 0;

  CCentralBytes m_central;
  uint64_t m_entryCount = 0;
  zipformat::CRecordBuilder m_record;  // the header being built, its room kept between records
  bool m_inEntry = false;
  CentralRecord m_open;
  std::string m_openName;  // the name of the streamed entry m_open
  std::unique_ptr<CPkwareCipher> m_cipher;
  std::unique_ptr<winzipaes::CWinZipAesCipher> m_aes;
  CEntrySink m_sink{*this};
};
