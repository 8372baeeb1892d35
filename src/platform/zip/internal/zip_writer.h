// The second half of adding a file to an archive: writing a local header and the entry's data in
// list order, encrypting it when a password is set, and remembering the central directory record,
// which Close writes at the end (with the ZIP64 end record and locator when the archive needs
// them). The archive is written to a temporary file beside its final path and renamed there by
// Close, so a reader never finds a half-written archive under that name.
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
#include <sys/types.h>
#include <vector>

#include "platform/zip/internal/pkware_cipher.h"
#include "platform/zip/internal/zip_entry_compressor.h"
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
  // Entries written from now on are encrypted with `password`; an empty one switches it off.
  void SetPassword(const std::string& password);

  // Writes an entry whose data (`data`, `sizes`) is complete.
  void WriteEntry(const ZipEntryInfo& info, const ZipEntrySizes& sizes, const uint8_t* data, size_t size);

  // A streamed entry: BeginEntry writes its header, the sink takes its data as it is made, EndEntry
  // writes the data descriptor and records the entry. `zip64` must be chosen before the data is
  // known: EndEntry returns false, with the entry still open, when the sizes do not fit without it.
  void BeginEntry(const ZipEntryInfo& info, bool zip64);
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
  uint64_t EntryCount() const { return m_records.size(); }

 private:
  struct CentralRecord {
    std::string name;
    zipformat::DosDateTime dos;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;  // with an encryption header
    uint64_t uncompressedSize = 0;
    uint64_t offset = 0;
    uint32_t externalAttributes = 0;
    bool zip64 = false;  // the ZIP64 extra field holds the sizes, locally and centrally
    bool hasMtime = false;
    int32_t mtime = 0;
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
  void StartEncryption(const CentralRecord& record);
  void AppendCentralHeader(zipformat::CRecordBuilder& out, const CentralRecord& record) const;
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

  std::vector<uint8_t> m_buffer;
  size_t m_used = 0;
  uint64_t m_written = 0;

  std::vector<CentralRecord> m_records;
  bool m_inEntry = false;
  CentralRecord m_open;
  std::unique_ptr<CPkwareCipher> m_cipher;
  CEntrySink m_sink{*this};
};
