// Reading archives: the central directory read once when the archive opens (zip_directory.h), and
// each entry's data, its local header checked against its central record first, then decrypted
// (traditional PKWARE or WinZip AES), inflated, and checked against its CRC and size at the end.
// An AES entry's end is only reached once its authentication code was found right.
// Failures raise CZipException. One reader per thread; readers of one archive may share its
// directory (Open with `shareDirectory`), each with a file descriptor of its own.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/zip/internal/zip_directory.h"

class CZipArchiveFile;
class CZipFileIo;

// What an archive says about one entry.
struct ZipReadEntry {
  std::string name;         // as stored, decoded to UTF-8
  bool isFolder = false;
  bool encrypted = false;
  uint64_t size = 0;
  time_t mtime = 0;         // from the extended timestamp, else the DOS time read as local time
  bool hasUnixMode = false;
  mode_t mode = 0;          // permission bits, when hasUnixMode
  bool readOnly = false;    // the DOS read-only attribute, when there is no Unix mode
};

class CZipEntryDecoder;

// The data of one entry, read in order. Read throws CZipException for a wrong password found late,
// damaged data, a read error, or a CRC, size or authentication code mismatch at the end. Reads
// through the reader's file: the reader must outlive it, and reads one entry at a time.
class CZipEntryStream {
 public:
  explicit CZipEntryStream(std::unique_ptr<CZipEntryDecoder> decoder);
  ~CZipEntryStream();
  CZipEntryStream(const CZipEntryStream&) = delete;
  CZipEntryStream& operator=(const CZipEntryStream&) = delete;
  // Fills up to `size` bytes; 0 only at the end of the entry, once its CRC was found right.
  size_t Read(void* data, size_t size);

 private:
  std::unique_ptr<CZipEntryDecoder> m_decoder;
};

class CZipReader {
 public:
  // Archives are opened through the file system behind `io` (CZipFileIo::Files), which must
  // outlive the reader.
  explicit CZipReader(CZipFileIo& io);
  ~CZipReader();
  CZipReader(const CZipReader&) = delete;
  CZipReader& operator=(const CZipReader&) = delete;

  // Opens an existing archive and reads its central directory. With `shareDirectory`, the
  // directory that another reader read for the same archive file (same path, device, inode, size
  // and time) is taken instead, when there is one. Each entry's local header is compared with its
  // central record when OpenEntry opens it (ZIP_BAD_ARCHIVE when they differ). A missing,
  // unreadable, truncated or damaged archive raises CZipException (ZIP_BAD_ARCHIVE).
  void Open(const std::string& path, bool shareDirectory = false);
  void Close();
  bool IsOpen() const { return m_directory != nullptr; }
  const std::string& Path() const { return m_path; }

  // Used for every encrypted entry opened afterwards; empty means none.
  void SetPassword(const std::string& password) { m_password = password; }

  int64_t EntryCount() const { return m_directory ? static_cast<int64_t>(m_directory->Count()) : 0; }
  // Index of the entry whose stored name equals `name` (ComparePaths), or -1. O(1).
  int64_t FindEntry(std::string_view name) const;
  // What the archive says about an entry; its time may come from its local header. Name and
  // IsEncrypted give parts of it from the directory alone.
  ZipReadEntry Entry(int64_t index) const;
  std::string_view Name(int64_t index) const { return m_directory->Name(At(index)); }
  bool IsEncrypted(int64_t index) const;
  // Opens the data of an entry. A wrong or missing password raises ZIP_BAD_PASSWORD; a method of
  // compression or encryption this reader does not read raises ZIP_BAD_ARCHIVE (ZIP_BAD_DATA for
  // an AES entry).
  std::unique_ptr<CZipEntryStream> OpenEntry(int64_t index, const std::string& name) const;
  // Memory the directory holds (shared between the readers that share it).
  uint64_t DirectoryBytes() const { return m_directory ? m_directory->Bytes() : 0; }

 private:
  // Reads the local header of `e` (fixed part, name, extra field) into m_header. False with `err`
  // set when it cannot be read; false with `err` 0 when it lies outside the entries' data.
  bool ReadLocalHeader(const ZipDirectoryEntry& e, int& err) const;
  const ZipDirectoryEntry& At(int64_t index) const;

  CZipFileIo& m_io;
  std::unique_ptr<CZipArchiveFile> m_file;  // mutable state, read by the const calls below
  std::shared_ptr<const CZipDirectory> m_directory;
  std::string m_path;
  std::string m_password;
  mutable std::vector<uint8_t> m_header;
  mutable uint64_t m_headerOffset = UINT64_MAX;  // of the local header in m_header
};
