// The first half of adding a file to an archive: reading the source file and turning it into the
// entry's data (raw deflate, or the bytes as they are for "stored"), with the CRC-32 computed while
// reading. It knows nothing of headers or of the archive file, so it can run on another thread
// than the writer: the data goes to a sink, which keeps it in memory up to a bound or passes it
// straight on to the archive writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

#include "platform/zip/zip_file_io.h"
#include "platform/zip/internal/zip_raw_deflate.h"

// What the writer needs to know of an entry's data once it is complete.
struct ZipEntrySizes {
  uint32_t crc = 0;
  uint64_t uncompressedSize = 0;
  uint64_t compressedSize = 0;  // without an encryption header
};

// Receives the entry's data in order. Put returns false to refuse further data (a memory bound was
// reached); it may throw CZipException when it writes to a disk that fails.
class IZipDataSink {
 public:
  virtual ~IZipDataSink() = default;
  virtual bool Put(const uint8_t* data, size_t size) = 0;
};

// Keeps the data in memory, refusing it once more than `limit` bytes would be held.
class CZipMemorySink : public IZipDataSink {
 public:
  explicit CZipMemorySink(size_t limit) : m_limit(limit) {}
  bool Put(const uint8_t* data, size_t size) override;
  const std::vector<uint8_t>& bytes() const { return m_bytes; }
  void Clear() { m_bytes.clear(); }

 private:
  size_t m_limit;
  std::vector<uint8_t> m_bytes;
};

// Whether the open source holds more after the bytes read so far: one more byte is read.
bool ZipSourceHoldsMore(CZipFileIo& io, ReadableFile& source, bool& more, int& err);

// A modification time in whole seconds, as an archive keeps it (rounded down, as the system
// counts the seconds of a time before 1970).
time_t ZipSeconds(int64_t mtimeNs);

enum class ZipCompressResult {
  ZIP_COMPRESS_DONE,          // the whole file was read and its data given to the sink
  ZIP_COMPRESS_READ_FAILED,   // reading the source failed; `err` says why
  ZIP_COMPRESS_SINK_REFUSED,  // the sink took no more
};

// The compression method an entry gets for a level: 0 stores, -1 and 1 to 9 deflate.
uint16_t ZipMethodForLevel(int level);
bool IsValidZipLevel(int level);

// True when data made at `level` came out of deflate no smaller than the file: the entry is then
// stored instead, as Info-ZIP does, so that it costs no inflate and no bytes beyond the file's.
// The one rule for every entry, whether compressed in memory or streamed.
bool ZipStoresInstead(int level, const ZipEntrySizes& sizes);

// One compressor serves many entries, one at a time; not shared between threads.
class CZipEntryCompressor {
 public:
  // `bufferSize` is the size of each read from the source.
  CZipEntryCompressor(CZipFileIo& io, size_t bufferSize);
  ~CZipEntryCompressor();
  CZipEntryCompressor(const CZipEntryCompressor&) = delete;
  CZipEntryCompressor& operator=(const CZipEntryCompressor&) = delete;

  // Reads `source` from its current position to its end at `level` (see ZipMethodForLevel), but
  // no more than `limit` bytes; `grew` tells that the file held more, which was left out.
  ZipCompressResult Compress(ReadableFile& source, int level, uint64_t limit, IZipDataSink& sink, ZipEntrySizes& sizes, bool& grew,
                             int& err);

 private:
  bool Deflate(int flush, IZipDataSink& sink, ZipEntrySizes& sizes);

  CZipFileIo& m_io;
  std::vector<uint8_t> m_in;
  std::vector<uint8_t> m_out;
  CRawDeflateStream m_deflate;
};
