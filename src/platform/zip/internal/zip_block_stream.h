// Streaming a file too large for memory as the blocks of one deflate stream (CZipBlockDeflater):
// the calling thread reads block after block and hands each to the pool's threads, and passes the
// deflated blocks to the sink in file order as they come back, so that a large file uses every
// core while memory holds only the pool's blocks in flight.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/zip/internal/zip_block_deflater.h"
#include "platform/zip/internal/zip_entry_compressor.h"
#include "platform/zip/zip_file_io.h"

class CZipBlockStream {
 public:
  CZipBlockStream(CZipFileIo& io, IZipBlockPool& pool);
  ~CZipBlockStream();  // waits for the blocks still in flight
  CZipBlockStream(const CZipBlockStream&) = delete;
  CZipBlockStream& operator=(const CZipBlockStream&) = delete;

  // As CZipEntryCompressor::Compress, for a deflating `level`: reads `source` from its current
  // position to its end (at most `limit` bytes), deflated. A deflater's failure is raised again
  // here (std::bad_alloc).
  ZipCompressResult Compress(ReadableFile& source, int level, uint64_t limit, IZipDataSink& sink, ZipEntrySizes& sizes, bool& grew,
                             int& err);

 private:
  struct Block {
    std::vector<uint8_t> in;  // the dictionary, then the block's bytes
    size_t dictSize = 0;
    std::vector<uint8_t> out;
    bool done = false;
    std::exception_ptr failure;
  };

  bool ReadBlock(ReadableFile& source, size_t want, Block& block, size_t& got, int& err);
  void Submit(Block& block, int level);
  void WaitFor(Block& block);
  void WaitForAll();

  CZipFileIo& m_io;
  IZipBlockPool& m_pool;
  std::vector<Block> m_ring;
  std::vector<uint8_t> m_tail;  // the last bytes read, the next block's dictionary
  std::mutex m_mutex;           // guards `done`, `failure` and m_inFlight
  std::condition_variable m_blockDone;
  size_t m_inFlight = 0;
};
