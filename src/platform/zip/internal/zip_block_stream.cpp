/*
 * Compresses a file in parallel while keeping its output in order. Compress reads blocks on the
 * calling thread into a ring of slots, Submit hands each to the pool, and the oldest is waited
 * for, written to the sink and its slot reused. A block belongs to its worker from Submit until
 * `done` is set under the mutex, and to the calling thread otherwise. The bytes that end one block
 * are carried in m_tail as the next one's dictionary.
 */
#include "platform/zip/internal/zip_block_stream.h"

#include <algorithm>
#include <cstring>

// At least one slot, since block numbers are taken modulo the ring's size. The ring is never
// resized, so the references held by tasks stay valid.
CZipBlockStream::CZipBlockStream(CZipFileIo& io, IZipBlockPool& pool)
    : m_io(io), m_pool(pool), m_ring(std::max<size_t>(1, pool.BlocksInFlight())) {}

CZipBlockStream::~CZipBlockStream() { WaitForAll(); }

// Fills the block with the next bytes of the file, up to `want`; `got` 0 at the end.
bool CZipBlockStream::ReadBlock(ReadableFile& source, size_t want, Block& block, size_t& got, int& err) {
  block.dictSize = m_tail.size();
  block.in.resize(block.dictSize + want);
  if (!m_tail.empty()) std::memcpy(block.in.data(), m_tail.data(), m_tail.size());
  got = 0;
  while (got < want) {
    size_t n = 0;
    if (!m_io.Read(source, block.in.data() + block.dictSize + got, want - got, n, err)) return false;
    if (n == 0) break;
    got += n;
  }
  block.in.resize(block.dictSize + got);
  // Taken from dictionary and block together, so a short block still leaves a full window: 32 KiB
  // of dictionary and 10 KiB read keep the last 22 KiB of the former and all of the latter.
  const size_t keep = std::min(block.in.size(), kZipDictionaryBytes);
  m_tail.assign(block.in.end() - static_cast<ptrdiff_t>(keep), block.in.end());
  return true;
}

void CZipBlockStream::Submit(Block& block, int level) {
  {
    // Set before the task is handed over, because a worker may finish it before RunUrgent returns.
    std::lock_guard<std::mutex> lock(m_mutex);
    block.done = false;
    block.failure = nullptr;
    ++m_inFlight;
  }
  block.out.clear();
  m_pool.RunUrgent([this, &block, level](CZipBlockDeflater& deflater) {
    std::exception_ptr failure;
    // An exception must not escape into the pool's thread; it is kept for Compress to rethrow when
    // this block's turn comes.
    try {
      deflater.Deflate(level, block.in.data(), block.dictSize, block.in.data() + block.dictSize,
                       block.in.size() - block.dictSize, false, block.out);
    } catch (...) {
      failure = std::current_exception();
    }
    // Notifying under the lock keeps a thread in WaitForAll from returning, and the stream from
    // being destroyed, before notify_all is done.
    std::lock_guard<std::mutex> lock(m_mutex);
    block.failure = failure;
    block.done = true;
    --m_inFlight;
    m_blockDone.notify_all();
  });
}

void CZipBlockStream::WaitFor(Block& block) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_blockDone.wait(lock, [&] { return block.done; });
}

void CZipBlockStream::WaitForAll() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_blockDone.wait(lock, [&] { return m_inFlight == 0; });
}

ZipCompressResult CZipBlockStream::Compress(ReadableFile& source, int level, uint64_t limit, IZipDataSink& sink,
                                            ZipEntrySizes& sizes, bool& grew, int& err) {
  sizes = ZipEntrySizes{};
  grew = false;
  // The previous file's last bytes must not become the dictionary of this file's first block.
  m_tail.clear();
  uLong crc = crc32(0L, Z_NULL, 0);
  const size_t slots = m_ring.size();
  size_t read = 0;     // blocks read and submitted
  size_t written = 0;  // blocks given to the sink
  bool atEnd = false;
  // Every exit waits for the blocks in flight first: they point into the ring.
  struct CWaitGuard {
    CZipBlockStream& s;
    ~CWaitGuard() { s.WaitForAll(); }
  } guard{*this};
  // With 4 slots, blocks 0 to 3 are submitted, block 0 is awaited and written, and block 4 then
  // goes into slot 0.
  while (!atEnd || written < read) {
    while (!atEnd && read - written < slots) {
      Block& block = m_ring[read % slots];
      const uint64_t left = limit - sizes.uncompressedSize;
      if (left == 0) {
        if (!ZipSourceHoldsMore(m_io, source, grew, err)) return ZipCompressResult::ZIP_COMPRESS_READ_FAILED;
        atEnd = true;
        break;
      }
      const size_t want = static_cast<size_t>(std::min<uint64_t>(m_pool.BlockBytes(), left));
      size_t got = 0;
      if (!ReadBlock(source, want, block, got, err)) return ZipCompressResult::ZIP_COMPRESS_READ_FAILED;
      if (got == 0) {
        atEnd = true;
        break;
      }
      // Only the new bytes count: the dictionary part was already included with the block before.
      crc = crc32_z(crc, block.in.data() + block.dictSize, got);
      sizes.uncompressedSize += got;
      Submit(block, level);
      ++read;
      // A short block is the file's end; a full one at the limit is looked past for growth next.
      if (got < want) atEnd = true;
    }
    // Nothing is outstanding, as with an empty file; going on would wait on a slot that holds no
    // submitted block.
    if (written == read) break;
    Block& block = m_ring[written % slots];
    WaitFor(block);
    if (block.failure) std::rethrow_exception(block.failure);
    if (!sink.Put(block.out.data(), block.out.size())) return ZipCompressResult::ZIP_COMPRESS_SINK_REFUSED;
    sizes.compressedSize += block.out.size();
    ++written;
  }
  // No block was marked as last, since the file's end may show only after it was submitted. An
  // empty file thus becomes just these 2 bytes.
  if (!sink.Put(kZipDeflateEnd, sizeof kZipDeflateEnd)) return ZipCompressResult::ZIP_COMPRESS_SINK_REFUSED;
  sizes.compressedSize += sizeof kZipDeflateEnd;
  sizes.crc = static_cast<uint32_t>(crc);
  return ZipCompressResult::ZIP_COMPRESS_DONE;
}
