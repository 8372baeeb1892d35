// An archive file open for reading through the file-system seam, read at given offsets: a seek
// is made only when the read does not follow the previous one. One object per reader (per
// thread); each has a file descriptor of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/fs/file_system.h"

class CZipArchiveFile {
 public:
  CZipArchiveFile(std::unique_ptr<ReadableFile> file, uint64_t size) : m_file(std::move(file)), m_size(size) {}

  uint64_t Size() const { return m_size; }
  // Reads all of `size` bytes at `offset`. False with `err` set (an errno value) when the system
  // refuses; false with `err` 0 when the file ends first.
  bool ReadAt(uint64_t offset, void* data, size_t size, int& err);

 private:
  std::unique_ptr<ReadableFile> m_file;
  uint64_t m_size;
  uint64_t m_position = 0;  // of the file's next Read
  bool m_positionKnown = false;
};
