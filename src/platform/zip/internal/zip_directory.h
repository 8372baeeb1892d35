// The central directory of an archive, read once when the archive is opened: a compact table of
// what each entry's central record says, one block holding every name, and an index of the names
// (open addressing over entry numbers, 8 to 16 bytes per entry). Immutable once read, so that the
// readers of several threads can share one (CZipReader).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CZipArchiveFile;

// One entry's central record, as far as reading the entry needs it (56 bytes). Sizes and the
// offset are the ZIP64 values where the record's own fields are full.
struct ZipDirectoryEntry {
  uint64_t localOffset = 0;      // of the local header
  uint64_t compressedSize = 0;   // of the data as stored (encryption header and AES fields included)
  uint64_t size = 0;
  uint64_t nameAt = 0;           // in the name block: the stored bytes, then (kNameConverted) the
                                 // UTF-8 name's length (4 bytes) and the UTF-8 name
  uint32_t crc = 0;
  uint32_t externalAttributes = 0;
  int32_t extendedMtime = 0;     // of the extended-timestamp field, when kHasExtendedMtime
  uint16_t storedNameLength = 0;
  uint16_t method = 0;           // of compression: for an AES entry (stored as 99) its real one
  uint16_t flags = 0;            // general purpose flags
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint8_t host = 0;              // the system that made the entry (high byte of "version made by")
  uint8_t bits = 0;

  static constexpr uint8_t kHasExtendedMtime = 0x01;
  static constexpr uint8_t kNameConverted = 0x02;    // the UTF-8 name differs from the stored bytes
  static constexpr uint8_t kStoredNameFound = 0x04;  // the stored bytes find the entry too
  static constexpr uint8_t kAes = 0x08;              // WinZip AES, of the strength in the top bits
  static constexpr int kAesStrengthShift = 4;

  bool IsAes() const { return bits & kAes; }
  // 1, 2, 3: AES-128, -192, -256.
  uint8_t AesStrength() const { return static_cast<uint8_t>(bits >> kAesStrengthShift); }
};
static_assert(sizeof(ZipDirectoryEntry) == 56, "the table costs 56 bytes per entry");

class CZipDirectory {
 public:
  // Reads the directory of `file`. Raises CZipException (ZIP_BAD_ARCHIVE, naming `path`) when it
  // cannot be read or is damaged: no end record, counts or sizes that disagree, a directory or a
  // local header offset outside the file, records that do not fit.
  CZipDirectory(CZipArchiveFile& file, const std::string& path);

  uint64_t Count() const { return m_entries.size(); }
  const ZipDirectoryEntry& Entry(uint64_t index) const { return m_entries[index]; }
  // The name of an entry decoded to UTF-8, and the bytes its local header must hold.
  std::string_view Name(const ZipDirectoryEntry& e) const;
  std::string_view StoredName(const ZipDirectoryEntry& e) const;
  // Where the central directory begins: every entry's data ends before it.
  uint64_t DirectoryStart() const { return m_directoryStart; }
  // Index of the first entry whose name is `name` (exact, as PathsEqual compares on this
  // platform), or -1. Names are found in their UTF-8 form and, for names read as code page 437,
  // in their stored form too.
  int64_t Find(std::string_view name) const;
  // Memory held, for the reader's budget.
  uint64_t Bytes() const;

 private:
  struct Bounds {
    uint64_t count = 0;
    uint64_t start = 0;
    uint64_t size = 0;
  };
  Bounds ReadEnd(CZipArchiveFile& file, const std::string& path) const;
  void ReadRecords(CZipArchiveFile& file, const std::string& path, const Bounds& bounds);
  // Adds the record `r` (fixed part, name, extra field and comment, all in memory). False when it
  // is damaged.
  bool AddRecord(const uint8_t* r);
  void BuildIndex();
  // Adds `key` (whose NameHash is `hash`) for the entry `index`, unless an earlier entry has it.
  void Insert(uint32_t index, std::string_view key, uint64_t hash);
  bool Matches(const ZipDirectoryEntry& e, std::string_view name) const;

  std::vector<ZipDirectoryEntry> m_entries;
  std::string m_names;          // the name block
  std::vector<uint64_t> m_slots;  // hash tag and entry number + 1, 0 for a free slot; a power of two long
  uint64_t m_directoryStart = 0;
};
