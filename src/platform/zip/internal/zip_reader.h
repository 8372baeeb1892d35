// Reading archives through libzip: the entries of an archive, an index of their names built once
// when the archive opens, and each entry's data decrypted, decompressed and checked against its CRC.
// AES entries (WinZip's format, winzip_aes.h) are read as stored through libzip and decrypted,
// authenticated and inflated here, so that the end of an entry is only reached once its
// authentication code was found right.
// Failures raise CZipException. One reader per thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>

#include "platform/fs/path_compare.h"
#include "platform/zip/internal/zip_local_headers.h"

typedef struct zip zip_t;
typedef struct zip_file zip_file_t;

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

// The data of one entry, read in order. Read throws CZipException for a wrong password found late,
// damaged data, or a CRC or authentication code mismatch at the end.
class CZipAesDecoder;

class CZipEntryStream {
 public:
  CZipEntryStream(zip_file_t* file, std::string name, uint64_t size);
  // An AES entry: `file` gives its data as stored (salt, verifier, encrypted data, code), which
  // `decoder` turns into the entry's content.
  CZipEntryStream(zip_file_t* file, std::string name, uint64_t size, std::unique_ptr<CZipAesDecoder> decoder);
  ~CZipEntryStream();
  CZipEntryStream(const CZipEntryStream&) = delete;
  CZipEntryStream& operator=(const CZipEntryStream&) = delete;
  // Fills up to `size` bytes; 0 only at the end of the entry, once its CRC was found right.
  size_t Read(void* data, size_t size);

 private:
  zip_file_t* m_file;
  std::string m_name;
  uint64_t m_size;
  uint64_t m_read = 0;
  std::unique_ptr<CZipAesDecoder> m_aes;
};

class CZipFileIo;

class CZipReader {
 public:
  // Archives are opened through the file system behind `io` (CZipFileIo::Files), which must
  // outlive the reader.
  explicit CZipReader(CZipFileIo& io) : m_io(io) {}
  ~CZipReader();
  CZipReader(const CZipReader&) = delete;
  CZipReader& operator=(const CZipReader&) = delete;

  // Opens an existing archive and indexes its names. With `checkConsistency`, each entry's local
  // header is compared with its central record when OpenEntry opens it (ZIP_BAD_ARCHIVE when they
  // differ). A missing, unreadable, truncated or damaged archive raises CZipException
  // (ZIP_BAD_ARCHIVE).
  void Open(const std::string& path, bool checkConsistency = true);
  void Close();
  bool IsOpen() const { return m_zip != nullptr; }
  const std::string& Path() const { return m_path; }

  // Used for every encrypted entry opened afterwards; empty means none.
  void SetPassword(const std::string& password) { m_password = password; }

  int64_t EntryCount() const { return m_count; }
  // Index of the entry whose stored name equals `name` (ComparePaths), or -1. O(1).
  int64_t FindEntry(std::string_view name) const;
  ZipReadEntry Entry(int64_t index) const;
  // Opens the data of an entry. A wrong or missing password raises ZIP_BAD_PASSWORD.
  std::unique_ptr<CZipEntryStream> OpenEntry(int64_t index, const std::string& name) const;

 private:
  struct NameHash {
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
  };
  // The hash must agree with the comparison: both are exact on this platform.
  struct NameEqual {
    bool operator()(std::string_view a, std::string_view b) const { return PathsEqual(a, b); }
  };

  void BuildIndex();

  CZipFileIo& m_io;
  zip_t* m_zip = nullptr;
  std::string m_path;
  std::string m_password;
  int64_t m_count = 0;
  mutable CZipLocalHeaders m_headers;  // read from by OpenEntry
  // Keys point into libzip's own copies of the names, which live until the archive is closed.
  std::unordered_map<std::string_view, int64_t, NameHash, NameEqual> m_index;
};
