// Compression ahead of the archive writer: the files that a backup will add, in their order, are
// read and deflated on workers, helpers of an executor (platform/threads/executor.h), while the
// caller writes the earlier ones. The caller takes the results strictly in list order (Next) and
// hands each to CZipArchive::AddPreparedEntry, so the archive, every per-file result and
// everything the caller does between files stay those of adding the files one by one; a caller
// that stops after file k simply takes no more, and the work ahead is discarded.
//
// Memory is bounded: results and work in progress together hold at most the byte budget, plus
// one file's reservation (ZipPrepareReservation) for the oldest file not yet taken, which may
// always start so that the caller never waits on a full budget; and at most a window of files is
// worked on ahead. A file larger than a block is deflated in blocks on several threads at once
// (CZipBlockDeflater), so that one large file does not hold up the files behind it. Files larger
// than the in-memory limit are not read ahead: AddPreparedEntry streams them when their turn comes,
// their blocks deflated by the same threads, before any work ahead (at most BlocksInFlight blocks
// held beside the budget).
//
// Waking a thread costs more than preparing a small file, so idle workers are woken sparingly:
// only once a batch of files (a quarter of the window) waits to be claimed, or the writer waits
// for a file that nobody works on; a worker that finds the files still falling behind wakes the
// next one. At most one such wake is outstanding at a time.
//
// Next, Stop and the destructor are called by one thread, the one that writes the archive.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/threads/executor.h"
#include "platform/zip/internal/zip_block_deflater.h"
#include "platform/zip/zip_file_io.h"
#include "platform/zip/internal/zip_prepared_entry.h"

struct ZipCompressAheadSettings {
  // Workers asked for; 0 means one per usable core. With 1 (or a single core), or when the
  // executor grants none, Next prepares each file itself when it is asked for it.
  unsigned nThreads = 0;
  // Where the workers come from; nullptr for the executor every job shares.
  CExecutor* pExecutor = nullptr;
  uint64_t nBudgetBytes = 64 * 1024 * 1024;
  // Files worked on ahead of the caller at most; 0 means 16 per thread, at least 64.
  size_t nWindowFiles = 0;
  // Files up to this size are read ahead; larger ones are streamed by the writer.
  uint64_t nInMemoryLimit = 16 * 1024 * 1024;
  // Files larger than this are deflated in blocks of this size on several threads.
  size_t nBlockBytes = 256 * 1024;
  // When the archive encrypts with AES (ZIP_ENCRYPTION_AES256): its password, so that the workers
  // derive each entry's keys too. Empty otherwise.
  std::string strAesPassword;
};

class CZipCompressAhead : private IZipBlockPool {
 public:
  // `sourcePaths` is the list of files in archive order; it must outlive the object. Every file
  // is compressed at `level` (as AddFileEntry takes it). `io` is the file-system seam, called
  // from the worker threads at once; it must outlive the object.
  CZipCompressAhead(const std::vector<std::string>& sourcePaths, int level, const ZipCompressAheadSettings& settings,
                    CZipFileIo& io = DefaultZipFileIo());
  ~CZipCompressAhead();  // Stop
  CZipCompressAhead(const CZipCompressAhead&) = delete;
  CZipCompressAhead& operator=(const CZipCompressAhead&) = delete;

  size_t Count() const { return m_paths.size(); }
  // The entry of the next file of the list; waits until it is ready. Call at most Count() times.
  ZipPreparedEntry Next();
  // Ends the work ahead and waits for the workers to leave; what they made is discarded. Next may
  // not be called afterwards.
  void Stop();

  // Workers granted (0 when Next prepares each file itself).
  size_t ThreadCount() const { return m_workerCount; }
  // The most memory that results and work in progress held at once, by their reservations.
  uint64_t PeakHeldBytes() const;

 private:
  enum SlotState { SLOT_FREE, SLOT_WORKING, SLOT_READY };
  using Task = std::function<void(CZipBlockDeflater&)>;
  struct Slot {
    SlotState state = SLOT_FREE;
    ZipPreparedEntry entry;
    uint64_t held = 0;
    // While its blocks are deflated: the file, the deflated blocks and their CRCs, and how many
    // are still to be done (guarded by m_mutex; each block's own output by its task alone).
    std::vector<uint8_t> raw;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint32_t> crcs;
    std::exception_ptr failure;
    size_t blocksLeft = 0;
  };
  // What a worker has to prepare a file.
  struct Worker {
    CZipEntryPreparer preparer;
    CZipBlockDeflater deflater;
    std::vector<uint8_t> raw;  // the file being prepared, its room kept for the next (see the preparer)
  };

  size_t BlockBytes() const override { return m_settings.nBlockBytes; }
  size_t BlocksInFlight() const override { return 2 * m_workerCount; }
  void RunUrgent(Task task) override;

  void WorkerLoop();
  void WaitForWork(std::unique_lock<std::mutex>& lock);
  ZipPreparedEntry PrepareFile(size_t index, Worker& worker, bool ahead, uint64_t& reserved, bool& inBlocks);
  bool StartBlocks(size_t index, ZipPreparedEntry& entry, std::vector<uint8_t>& raw, uint64_t reservation);
  void DeflateBlock(size_t index, size_t block, CZipBlockDeflater& deflater);
  // Makes the entry of file `index` ready for the caller, under the held lock. It held `reserved`
  // of the budget while it was prepared and holds its data from now on.
  void PublishLocked(size_t index, ZipPreparedEntry entry, uint64_t reserved);
  bool HasTask() const { return !m_urgent.empty() || !m_tasks.empty(); }
  void RunTask(std::unique_lock<std::mutex>& lock, CZipBlockDeflater& deflater);
  bool Reserve(size_t index, uint64_t bytes, CZipBlockDeflater* deflater);
  // Takes `bytes` of the budget when they fit in it, without the lock.
  bool TryHold(uint64_t bytes);
  void Hold(uint64_t bytes);
  void RaisePeak(uint64_t held);
  void Release(uint64_t bytes) { m_held.fetch_sub(bytes, std::memory_order_relaxed); }
  // Files within the window that no worker has claimed yet.
  size_t Claimable() const;
  // True when an idle worker is to be woken for the files ahead (see the header's comment); it
  // then counts as woken. Under the lock.
  bool TakeWakeForFiles();
  // Counts up to `wanted` idle workers as woken, for queued blocks; gives how many. Under the lock.
  size_t TakeWakes(size_t wanted);
  void WakeWorkers(size_t count);

  const std::vector<std::string>& m_paths;
  const int m_level;
  const ZipCompressAheadSettings m_settings;
  CZipFileIo& m_io;

  // The budget held: taken by a worker without the lock when it fits (TryHold); given back only
  // under m_mutex, so that a worker waiting for room (m_budgetFreed) misses no release.
  std::atomic<uint64_t> m_held{0};
  std::atomic<uint64_t> m_peakHeld{0};

  mutable std::mutex m_mutex;  // guards everything below
  std::condition_variable m_workAvailable;  // a block queued or a slot free: for idle workers
  std::condition_variable m_budgetFreed;    // for workers waiting in Reserve
  std::condition_variable m_resultReady;
  std::vector<Slot> m_slots;  // a ring: file i lives in slot i % size while it is worked on
  std::deque<Task> m_urgent;  // blocks of the file the caller streams
  std::deque<Task> m_tasks;   // blocks of files ahead
  size_t m_nextClaim = 0;     // the next file a worker takes
  size_t m_nextTake = 0;      // the next file the caller takes
  size_t m_idleWorkers = 0;   // workers waiting on m_workAvailable
  size_t m_wakesPending = 0;  // of those, woken but not yet running
  bool m_stopping = false;

  CHelpers m_workers;
  size_t m_workerCount = 0;  // 0: Next prepares each file itself
  Worker m_own;  // the caller's, when no worker runs
};
