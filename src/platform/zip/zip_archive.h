// The ZIP archive component: one object serves one archive file at a time, either created new and
// filled with entries (backup) or opened to find and extract entries (restore). Archives are
// standard ZIP: deflate or stored entries, traditional PKWARE or WinZip AES-256 encryption when a
// password is set, ZIP64 where sizes or counts need it, UTF-8 names, Unix permission bits and
// modification times.
//
// Results the caller acts on come back as values (AddFileEntry, FindEntry, ExtractEntry); what the
// operations do not report that way raises CZipException: a missing or damaged archive, a wrong or
// missing password, damaged entry data (a CRC mismatch included), a full disk or another error of
// the system, and calls made in the wrong state. Messages never hold the password.
//
// Not shared between threads; separate objects may work on separate archives at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ctime>
#include <string>
#include <vector>

#include "platform/fs/prepared_file.h"
#include "platform/zip/zip_encryption.h"
#include "platform/zip/zip_exception.h"
#include "platform/zip/zip_file_io.h"

class CZipStreamWriter;
class CZipReader;
class CZipEntryCompressor;
class CZipEntryPreparer;
struct ZipPreparedEntry;
struct ZipReadEntry;
struct ZipEntryInfo;
class IZipBlockPool;
namespace winzipaes {
struct ZipAesKeys;
}

// An entry written out by CZipArchive::PrepareEntry up to its last step.
struct ZipExtraction {
  std::string target;     // the path the entry goes to
  bool isFolder = false;  // a folder entry: nothing was made; MakeEntryFolder makes it
  PreparedFile file;      // a file entry: its data, mode and time, in a temporary file beside the target
};

// An entry read whole into memory by CZipArchive::ReadEntry, to be written out by
// CZipArchive::PrepareReadEntry.
struct ZipEntryInMemory {
  std::string target;     // the path the entry goes to
  bool isFolder = false;
  bool tooLarge = false;  // more than the limit: not read; PrepareEntry writes it out
  std::vector<uint8_t> data;
  time_t mtime = 0;
  bool hasUnixMode = false;
  uint32_t mode = 0;
  bool readOnly = false;
};

class CZipArchive {
 public:
  enum OpenMode {
    ZIP_CREATE_NEW,     // a new, empty archive (what a backup writes)
    ZIP_OPEN_EXISTING,  // an existing archive, read only (what a restore reads)
    // An archive that another object has opened with ZIP_OPEN_EXISTING, read by one more thread:
    // the same, but the central directory that object read is shared instead of read again (as
    // long as the file at the path is the same one), so that more readers cost little memory.
    ZIP_OPEN_EXISTING_AGAIN,
  };
  static constexpr size_t ZIP_BUFFER_SIZE = 65535;

  // `io` is the component's file operations (tests pass one that fails on purpose); it must
  // outlive the object. By default those over the current file system (DefaultZipFileIo).
  CZipArchive();
  explicit CZipArchive(CZipFileIo& io);
  // Closes an open archive as CloseArchive does, but never throws: an archive being written is
  // finished when it can be, and removed when a write to it had failed.
  ~CZipArchive();
  CZipArchive(const CZipArchive&) = delete;
  CZipArchive& operator=(const CZipArchive&) = delete;

  // Closes any archive still open, then opens `path`. ZIP_CREATE_NEW writes to a temporary file in
  // the same folder, which CloseArchive renames to `path` (a file of that name is replaced then).
  // ZIP_OPEN_EXISTING reads the central directory and indexes the names; each entry's local
  // header is checked against the directory when the entry is read (a mismatch raises
  // ZIP_BAD_ARCHIVE then). Raises CZipException when the archive cannot be created, or is
  // missing, unreadable or damaged.
  void OpenArchive(const std::string& path, OpenMode mode);

  // Every entry written or read afterwards is encrypted or decrypted with `password`. An empty
  // password means none. Entries written are encrypted as `encryption` says (OpenArchive sets it
  // back to traditional); entries read are decrypted as each one says, traditional or AES. An AES
  // entry whose password verifier or authentication code does not match raises CZipException
  // (ZIP_BAD_PASSWORD, ZIP_BAD_DATA), so a wrong password or a changed byte never gives a file.
  void UsePassword(const std::string& password, ZipEncryption encryption = ZIP_ENCRYPTION_TRADITIONAL);

  // Adds the file `sourcePath` as the entry `entryName` (the program's form of a relative path),
  // compressed at `level` (9, -1 the library's default, 1, or 0 for stored; any of -1 to 9 works).
  // The entry keeps the file's modification time and permission bits, and holds the file as far as
  // it reached when it was opened: a file that grows while it is read is not read on without end
  // (SourceGrew tells). Returns true when that much of the file was read and written; false, with LastErrorCode set and the archive as before the call,
  // when the source cannot be opened or read or is not a regular file, or when the name is not a
  // safe relative name (EINVAL). Raises CZipException for errors while writing the archive (with
  // the system's text) and when no archive is open for writing.
  bool AddFileEntry(const std::string& sourcePath, const std::string& entryName, int level,
                    size_t bufferSize = ZIP_BUFFER_SIZE);

  // Adds a file that CZipCompressAhead (or a CZipEntryPreparer) read and compressed ahead, as the
  // entry `entryName`. AES keys it derived ahead (ZipCompressAheadSettings::strAesPassword, which
  // must be this archive's password) are used when the archive encrypts with AES. Gives the same results, the same errors and the same entry as AddFileEntry
  // would have for the file at the time it was read; a file too large to be held in memory is
  // streamed from its source now.
  bool AddPreparedEntry(ZipPreparedEntry& prepared, const std::string& entryName);

  // Finishes an entry left open by a failed AddFileEntry; does nothing otherwise. AddFileEntry
  // leaves no entry open, so this is for callers that follow the documented call order.
  void FinishEntry();

  // Full path of the open archive file (empty when none is open).
  std::string ArchivePath() const;

  // Index of the entry named `entryName` (program's form), compared with ComparePaths; -1 when
  // there is no such entry or no archive is open for reading. Costs O(1).
  int64_t FindEntry(const std::string& entryName) const;

  // Writes the entry `index` out below `destinationFolder` (with or without a trailing "/").
  // The file's name below the folder is `newName` when one is given, else the stored name;
  // keepStoredPath false keeps only its last part. Missing folders on the way are created.
  // The data goes to a temporary file beside the target, whose mode and time are set from the
  // entry before it is renamed over the target, so a failure never leaves a partial target.
  // Returns true when the entry was written out; false when no archive is open for reading, the
  // index is out of range, or (without a new name) the stored name would leave the destination
  // folder ("../", absolute). Raises CZipException for a wrong or missing password, damaged data
  // or a CRC mismatch, and when the target cannot be created or written.
  bool ExtractEntry(int64_t index, const std::string& destinationFolder, bool keepStoredPath = true,
                    const std::string& newName = std::string(), size_t bufferSize = ZIP_BUFFER_SIZE);

  // ExtractEntry but its last step, so that entries can be extracted ahead on other threads (each
  // with its own object) and put in place in order: the same checks, names, password and CRC,
  // missing folders on the way created, and the data with the entry's mode and time written to a
  // temporary file beside `out.target`. The file is left open and unsynced in `out.file`, to be put
  // in place by FileSystem::CommitPreparedFile or a CDurableGroup; dropped, it is removed. A
  // folder entry makes nothing: `out.isFolder` is set and MakeEntryFolder makes it. Same results
  // and exceptions as ExtractEntry.
  bool PrepareEntry(int64_t index, const std::string& destinationFolder, bool keepStoredPath,
                    const std::string& newName, ZipExtraction& out, size_t bufferSize = ZIP_BUFFER_SIZE);
  // PrepareEntry in two steps, so that threads can share one object for the reading alone.
  // ReadEntry resolves the target and reads the entry's data whole into memory, checked as
  // PrepareEntry checks it, unless it holds more than `limit` bytes (`out.tooLarge`: then nothing
  // is read). PrepareReadEntry then writes it out without the archive, as PrepareEntry does.
  // Together they give PrepareEntry's results and exceptions; damaged data or a wrong password is
  // found before any file is made.
  bool ReadEntry(int64_t index, const std::string& destinationFolder, bool keepStoredPath,
                 const std::string& newName, ZipEntryInMemory& out, uint64_t limit);
  void PrepareReadEntry(const ZipEntryInMemory& in, ZipExtraction& out) const;
  // The last step of a folder entry from PrepareEntry: makes the folder with its missing parents.
  // Raises CZipException when it cannot. Needs no open archive.
  void MakeEntryFolder(const ZipExtraction& extraction) const;

  // Normal close. For an archive being written: writes the central directory and the end records,
  // flushes to the disk and renames the file to its path; the archive is complete only after it.
  // Raises CZipException when that fails (the temporary file is then removed). Does nothing when
  // no archive is open.
  void CloseArchive();

  // Abandons an archive being written: its temporary file is removed and nothing is put at its
  // path, so a file already there stays as it was. Does nothing when no archive is being written.
  void DiscardArchive();

  // Files up to `bytes` long are compressed into memory before they are written, so that their
  // header holds the CRC and sizes; longer ones are streamed into the archive as they are read, so
  // memory use never grows with a file's size. The default is ZIP_IN_MEMORY_LIMIT.
  static constexpr uint64_t ZIP_IN_MEMORY_LIMIT = 4 * 1024 * 1024;
  void SetInMemoryLimit(uint64_t bytes) { m_inMemoryLimit = bytes; }

  // True when the entry `index` of an archive open for reading is encrypted. Its data then cannot
  // tell a wrong password (the traditional check lets one in 256 through, AES's verifier one in
  // 65536) from damage. False for no such entry.
  bool IsEncryptedEntry(int64_t index) const;

  // The stored name of entry `index` of an archive open for reading, decoded to UTF-8; empty for
  // no such entry.
  std::string EntryName(int64_t index) const;
  // Reads the data of entry `index` through to its end without writing it anywhere: decrypted,
  // decompressed and checked against its CRC and size. Returns false (LastErrorCode ENOENT) when no
  // archive is open for reading or the index is out of range; a folder entry has no data and
  // passes. Raises CZipException as ExtractEntry does for a wrong or missing password and for
  // damaged data or a CRC mismatch.
  bool TestEntry(int64_t index, size_t bufferSize = ZIP_BUFFER_SIZE);

  bool IsOpen() const;
  // Entries in the archive: written so far, or found when it was opened.
  int64_t EntryCount() const;
  // After AddFileEntry or AddPreparedEntry gave true: the file held more than its size when it was
  // opened, and the entry holds only that size.
  bool SourceGrew() const { return m_sourceGrew; }
  // The errno value behind the last false result of AddFileEntry or ExtractEntry, and its text.
  int LastErrorCode() const { return m_lastError; }
  std::string LastErrorText() const;

 private:
  bool Fail(int err);
  void CheckAddable(int level) const;
  bool AddFile(const std::string& sourcePath, const std::string& entryName, int level, size_t bufferSize,
               IZipBlockPool* pool, const ZipPreparedEntry* prepared = nullptr);
  bool WritePrepared(ZipEntryInfo& info, const ZipPreparedEntry& prepared);
  bool AddStreamed(ReadableFile& source, ZipEntryInfo info, uint64_t size, IZipBlockPool* pool,
                   const ZipPreparedEntry* prepared);
  // The AES keys that `prepared` brings for the writer, or nullptr.
  const winzipaes::ZipAesKeys* KeysAhead(const ZipPreparedEntry* prepared) const;
  std::string TargetPath(const ZipReadEntry& entry, const std::string& destinationFolder, bool keepStoredPath,
                         const std::string& newName) const;
  // The entry `index` and the path it is written to; false (with LastErrorCode) as ExtractEntry.
  bool ResolveTarget(int64_t index, const std::string& destinationFolder, bool keepStoredPath,
                     const std::string& newName, ZipReadEntry& entry, std::string& target);
  void MakeFolders(const std::string& folder) const;
  // Writes the entry to a temporary file beside `target`, then either puts it in place (synced)
  // or, when `prepared` is given, hands it over unsynced.
  void WriteTarget(int64_t index, const ZipReadEntry& entry, const std::string& target, size_t bufferSize,
                   PreparedFile* prepared);
  // The file part of WriteTarget: the data comes from `next`, which gives 0 at its end.
  template <typename Next>
  void WriteTargetFile(const ZipReadEntry& entry, const std::string& target, Next&& next, PreparedFile* prepared) const;

  CZipFileIo& m_io;
  std::string m_password;
  std::unique_ptr<CZipStreamWriter> m_writer;
  std::unique_ptr<CZipReader> m_reader;
  std::unique_ptr<CZipEntryCompressor> m_compressor;
  std::unique_ptr<CZipEntryPreparer> m_preparer;
  size_t m_compressorBuffer = 0;
  int m_lastError = 0;
  bool m_sourceGrew = false;
  uint64_t m_inMemoryLimit = ZIP_IN_MEMORY_LIMIT;
};
