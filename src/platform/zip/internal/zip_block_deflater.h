// Deflating a file in blocks that separate threads can work on at once, whose outputs joined in
// order make one raw deflate stream: each block is deflated with the 32 KiB of the file before it
// as the dictionary, so the ratio stays close to that of one pass; every block but the last ends
// on a byte boundary with a sync flush (an empty stored block), and the last one ends the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/zip/internal/zip_raw_deflate.h"

// The most of a file before a block that deflate can refer to.
constexpr size_t kZipDictionaryBytes = 32 * 1024;

// What ends a stream whose blocks all ended with a sync flush: a last, empty block.
constexpr uint8_t kZipDeflateEnd[2] = {0x03, 0x00};

// One deflater serves many blocks, one at a time; not shared between threads.
class CZipBlockDeflater {
 public:
  CZipBlockDeflater() = default;
  CZipBlockDeflater(const CZipBlockDeflater&) = delete;
  CZipBlockDeflater& operator=(const CZipBlockDeflater&) = delete;

  // Appends the deflated form of `size` bytes at `data` to `out`. `dict` holds the `dictSize`
  // bytes (at most kZipDictionaryBytes) just before them in the file, none for the first block.
  // `last` ends the stream; otherwise the block ends with a sync flush. Throws std::bad_alloc when
  // zlib has no memory.
  void Deflate(int level, const uint8_t* dict, size_t dictSize, const uint8_t* data, size_t size, bool last,
               std::vector<uint8_t>& out);

 private:
  CRawDeflateStream m_deflate;
};

// Worker threads that deflate blocks for the thread that writes the archive.
class IZipBlockPool {
 public:
  virtual ~IZipBlockPool() = default;
  // The bytes of a block, and the blocks one streamed file may have in flight at most.
  virtual size_t BlockBytes() const = 0;
  virtual size_t BlocksInFlight() const = 0;
  // Runs `task` once on a worker thread, before the work that is further ahead in the archive.
  // The task is given that thread's deflater.
  virtual void RunUrgent(std::function<void(CZipBlockDeflater&)> task) = 0;
};
