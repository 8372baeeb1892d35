// Reading a whole source file into memory and turning it into its entry's data, before the archive
// writer needs it: the CRC, the sizes, the method and the bytes, plus the file's time and mode.
// This is the in-memory half of CZipArchive::AddFileEntry, kept apart so that the same code runs
// on the thread that writes the archive and on the threads that compress ahead of it
// (CZipCompressAhead), and both give the same entry for the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "platform/zip/internal/zip_block_deflater.h"
#include "platform/zip/internal/zip_entry_compressor.h"
#include "platform/zip/zip_file_io.h"
#include "platform/zip/internal/winzip_aes.h"
#include "platform/zip/internal/zip_raw_deflate.h"

// One file of an archive as its caller names it.
struct ZipSourceFile {
  std::string strSourcePath;
  int nLevel = -1;  // as AddFileEntry takes it
};

struct ZipPreparedEntry {
  enum Kind {
    ZIP_PREPARED_DATA,    // `data` holds the entry's data, described by the fields below
    ZIP_PREPARED_FAILED,  // the source could not be opened or read: `err` says why
    ZIP_PREPARED_STREAM,  // too large for memory: the writer streams it itself
  };
  ZipSourceFile source;
  Kind kind = ZIP_PREPARED_STREAM;
  int err = 0;
  time_t mtime = 0;  // whole seconds
  mode_t mode = 0;   // st_mode
  int level = 0;  // the level the data was made with: 0 when it is stored
  ZipEntrySizes sizes;
  std::vector<uint8_t> data;
  // The file held more than its size when it was opened: the entry holds only that size.
  bool sourceGrew = false;
  // The state of the source when it was opened for this entry's data (ZIP_PREPARED_DATA): what
  // the entry holds is the file as it was then.
  std::optional<FileStamp> sourceState;
  // An unexpected failure (out of memory) while it was prepared on another thread; the caller
  // raises it again when it takes the entry.
  std::exception_ptr failure;
  // For ZIP_PREPARED_STREAM: the threads that deflate its blocks while the writer streams it, or
  // nullptr to stream it on the writer's thread alone. Owned by whoever prepared the entry.
  IZipBlockPool* pool = nullptr;
  // Keys derived ahead for an AES entry (ZipCompressAheadSettings::strAesPassword), whatever kind.
  std::optional<winzipaes::ZipAesKeys> aesKeys;
};

// The most memory that preparing a file of `size` bytes holds at once: the file itself, and room
// for its deflated form when `level` deflates.
uint64_t ZipPrepareReservation(uint64_t size, int level);

// Fills the entry that Read gave from its file `raw` deflated in blocks of `blockBytes`
// (CZipBlockDeflater): `blocks` holds the deflated blocks in order, `crcs` the CRC-32 of each. The
// entry is stored instead when the blocks together are not smaller than the file.
void ZipJoinBlocks(ZipPreparedEntry& entry, std::vector<uint8_t>& raw, std::vector<std::vector<uint8_t>>& blocks,
                   const std::vector<uint32_t>& crcs, size_t blockBytes);

// One preparer serves many files, one at a time; not shared between threads. It keeps its
// buffers between files up to kZipKeptBufferBytes each, so that small files cost no allocation
// beyond their entry's data and touch no fresh memory.
constexpr size_t kZipKeptBufferBytes = 256 * 1024;

class CZipEntryPreparer {
 public:
  CZipEntryPreparer() = default;
  ~CZipEntryPreparer();
  CZipEntryPreparer(const CZipEntryPreparer&) = delete;
  CZipEntryPreparer& operator=(const CZipEntryPreparer&) = delete;

  // Reads the open source `source` (whose attributes OpenSource gave) from its start, up to the
  // size they give at most, and makes its entry at `level`; `sourceGrew` tells that the file
  // held more, which was left out. An empty file is stored; so is a file whose deflated form is
  // not smaller than the file (ZipStoresInstead).
  ZipPreparedEntry Prepare(CZipFileIo& io, ReadableFile& source, const FileAttributes& attributes, int level);

  // The two halves of Prepare. Read gives ZIP_PREPARED_DATA with the file in `raw` (and `data`
  // still empty), ZIP_PREPARED_FAILED, or ZIP_PREPARED_STREAM when the file is too large to be
  // held in memory at all. `raw` may be a buffer kept from an earlier file: its room is reused.
  static ZipPreparedEntry Read(CZipFileIo& io, ReadableFile& source, const FileAttributes& attributes, int level,
                               std::vector<uint8_t>& raw);
  // Fills the entry's sizes and data from what Read gave. `raw` keeps its room when it is no
  // larger than kZipKeptBufferBytes (the entry gets a copy of what it holds), else it is moved
  // to the entry or freed.
  void Finish(ZipPreparedEntry& entry, std::vector<uint8_t>& raw);

 private:
  // Deflates `raw` into m_out; gives the size of the deflated form.
  bool Deflate(int level, const std::vector<uint8_t>& raw, size_t& produced);

  std::vector<uint8_t> m_raw;  // Prepare's file
  std::vector<uint8_t> m_out;  // the deflated form, before it is copied to its entry

  CRawDeflateStream m_deflate;
};
