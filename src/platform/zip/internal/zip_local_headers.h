// Where each entry's local header is, read once from the archive's central directory, so that an
// entry's local header is checked against its central record when the entry is read, instead of
// every local header when the archive is opened: reading one entry of a large archive then costs
// the directory and that entry alone.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/fs/file_system.h"

class CZipLocalHeaders {
 public:
  // Reads the central directory of `file` (an archive of `size` bytes), which must hold `entries`
  // records. False when it cannot be read or does not agree with that count; the object is then
  // empty. `file` is kept to read the local headers from.
  bool Load(std::unique_ptr<ReadableFile> file, uint64_t size, uint64_t entries);
  bool Loaded() const { return m_file != nullptr; }
  void Clear();

  // What the central directory says about an entry, to compare its local header with.
  struct Expected {
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
  };
  // Whether the local header of entry `index` is one, holds the name of its central record and the same CRC and
  // sizes (unless a data descriptor after the data holds them), and whether the entry's data ends
  // before the central directory. False with `err` set when the header cannot be read.
  bool Matches(uint64_t index, const Expected& expected, int& err);

 private:
  struct Place {
    uint64_t offset = 0;    // of the local header
    uint32_t nameHash = 0;  // of the name's bytes in the central record
    uint16_t nameLength = 0;
  };
  bool ReadAt(uint64_t offset, uint8_t* data, size_t size, int& err);

  std::unique_ptr<ReadableFile> m_file;
  std::vector<Place> m_places;  // in the central directory's order
  std::vector<uint8_t> m_header;
  uint64_t m_directoryStart = 0;
};
