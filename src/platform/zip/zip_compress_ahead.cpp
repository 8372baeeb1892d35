#include "platform/zip/zip_compress_ahead.h"

#include <algorithm>
#include <optional>

#include "platform/threads/cpu_count.h"
#include "platform/zip/internal/zip_format.h"

namespace {

unsigned WorkerCount(unsigned requested) {
  if (requested == 0) requested = UsableCores();
  return requested <= 1 ? 0 : requested;
}

CHelpers Workers(const ZipCompressAheadSettings& settings, size_t files) {
  const unsigned wanted = files > 0 ? WorkerCount(settings.nThreads) : 0;
  if (wanted == 0) return CHelpers();
  return CHelpers(settings.pExecutor ? *settings.pExecutor : CExecutor::Shared(), wanted);
}

}  // namespace

CZipCompressAhead::CZipCompressAhead(const std::vector<std::string>& sourcePaths, int level,
                                     const ZipCompressAheadSettings& settings, CZipFileIo& io)
    : m_paths(sourcePaths), m_level(level), m_settings(settings), m_io(io),
      m_workers(Workers(settings, sourcePaths.size())) {
  if (m_workers.Count() == 0) return;
  const size_t window = settings.nWindowFiles ? settings.nWindowFiles : std::max<size_t>(64, 16 * m_workers.Count());
  m_slots.resize(std::min(window, m_paths.size()));
  m_workerCount = m_workers.Count();
  m_workers.Start([this](size_t) { WorkerLoop(); });
}

CZipCompressAhead::~CZipCompressAhead() { Stop(); }

void CZipCompressAhead::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_workAvailable.notify_all();
  m_budgetFreed.notify_all();
  m_workers.Join();
  m_workerCount = 0;
  m_urgent.clear();
  m_tasks.clear();
  m_slots.clear();
}

uint64_t CZipCompressAhead::PeakHeldBytes() const { return m_peakHeld.load(std::memory_order_relaxed); }

void CZipCompressAhead::RaisePeak(uint64_t held) {
  uint64_t peak = m_peakHeld.load(std::memory_order_relaxed);
  while (held > peak && !m_peakHeld.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
  }
}

void CZipCompressAhead::Hold(uint64_t bytes) { RaisePeak(m_held.fetch_add(bytes, std::memory_order_relaxed) + bytes); }

bool CZipCompressAhead::TryHold(uint64_t bytes) {
  uint64_t held = m_held.load(std::memory_order_relaxed);
  do {
    if (held + bytes > m_settings.nBudgetBytes) return false;
  } while (!m_held.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  RaisePeak(held + bytes);
  return true;
}

size_t CZipCompressAhead::Claimable() const {
  const size_t end = std::min(m_paths.size(), m_nextTake + m_slots.size());
  return end > m_nextClaim ? end - m_nextClaim : 0;
}

bool CZipCompressAhead::TakeWakeForFiles() {
  if (m_idleWorkers == 0 || m_wakesPending > 0) return false;
  const size_t claimable = Claimable();
  const size_t batch = std::max<size_t>(1, m_slots.size() / 4);
  // Near the end of the list no batch may gather any more: what is left is worked on at once.
  const bool tail = m_nextClaim + claimable == m_paths.size();
  if (claimable == 0 || (claimable < batch && !tail)) return false;
  ++m_wakesPending;
  return true;
}

size_t CZipCompressAhead::TakeWakes(size_t wanted) {
  const size_t idle = m_idleWorkers > m_wakesPending ? m_idleWorkers - m_wakesPending : 0;
  const size_t count = std::min(wanted, idle);
  m_wakesPending += count;
  return count;
}

void CZipCompressAhead::WakeWorkers(size_t count) {
  for (size_t i = 0; i < count; ++i) m_workAvailable.notify_one();
}

void CZipCompressAhead::RunUrgent(Task task) {
  size_t wakes = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_urgent.push_back(std::move(task));
    wakes = TakeWakes(1);
  }
  WakeWorkers(wakes);
  m_budgetFreed.notify_all();  // a worker waiting for room runs queued blocks meanwhile
}

// Runs the first queued block, without the lock while it deflates.
void CZipCompressAhead::RunTask(std::unique_lock<std::mutex>& lock, CZipBlockDeflater& deflater) {
  std::deque<Task>& queue = m_urgent.empty() ? m_tasks : m_urgent;
  Task task = std::move(queue.front());
  queue.pop_front();
  lock.unlock();
  task(deflater);
  lock.lock();
}

// Waits until `bytes` fit in the budget, or `index` is the oldest file not yet taken (so the
// caller never waits on work that cannot start); a worker deflates queued blocks meanwhile. False
// when the object is stopping.
bool CZipCompressAhead::Reserve(size_t index, uint64_t bytes, CZipBlockDeflater* deflater) {
  if (TryHold(bytes)) return true;  // a stop is seen when the file is published
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    if (m_stopping) return false;
    if (TryHold(bytes)) return true;
    if (index == m_nextTake) break;
    if (deflater && HasTask()) {
      RunTask(lock, *deflater);
      continue;
    }
    m_budgetFreed.wait(lock);
  }
  Hold(bytes);
  return true;
}

// Queues the blocks of file `index`, read whole into `raw`, for the workers. False when the file
// is small enough to be deflated in one piece.
bool CZipCompressAhead::StartBlocks(size_t index, ZipPreparedEntry& entry, std::vector<uint8_t>& raw,
                                    uint64_t reservation) {
  const size_t blockBytes = m_settings.nBlockBytes;
  if (blockBytes == 0 || raw.size() <= blockBytes || ZipMethodForLevel(entry.level) != zipformat::kMethodDeflated)
    return false;
  const size_t count = (raw.size() + blockBytes - 1) / blockBytes;
  size_t wakes = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    Slot& slot = m_slots[index % m_slots.size()];
    slot.entry = std::move(entry);
    slot.raw = std::move(raw);
    slot.blocks.assign(count, std::vector<uint8_t>());
    slot.crcs.assign(count, 0);
    slot.failure = nullptr;
    slot.blocksLeft = count;
    slot.held = reservation;
    for (size_t k = 0; k < count; ++k)
      m_tasks.push_back([this, index, k](CZipBlockDeflater& deflater) { DeflateBlock(index, k, deflater); });
    wakes = TakeWakes(count - 1);  // this worker takes blocks too
  }
  WakeWorkers(wakes);
  m_budgetFreed.notify_all();
  return true;
}

// Deflates block `block` of file `index`; the one that finishes the last block joins them.
void CZipCompressAhead::DeflateBlock(size_t index, size_t block, CZipBlockDeflater& deflater) {
  Slot& slot = m_slots[index % m_slots.size()];
  const size_t blockBytes = m_settings.nBlockBytes;
  const size_t begin = block * blockBytes;
  const size_t size = std::min(blockBytes, slot.raw.size() - begin);
  const size_t dictSize = std::min(begin, kZipDictionaryBytes);
  const uint8_t* data = slot.raw.data() + begin;
  std::exception_ptr failure;
  try {
    slot.crcs[block] = static_cast<uint32_t>(crc32_z(crc32(0L, Z_NULL, 0), data, size));
    deflater.Deflate(slot.entry.level, data - dictSize, dictSize, data, size, begin + size == slot.raw.size(),
                     slot.blocks[block]);
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (failure) slot.failure = failure;
    if (--slot.blocksLeft > 0 || m_stopping) return;
  }
  ZipPreparedEntry entry = std::move(slot.entry);
  if (slot.failure) {
    entry = ZipPreparedEntry();
    entry.failure = slot.failure;
  } else {
    try {
      ZipJoinBlocks(entry, slot.raw, slot.blocks, slot.crcs, blockBytes);
    } catch (...) {
      entry = ZipPreparedEntry();
      entry.failure = std::current_exception();
    }
  }
  entry.source.strSourcePath = m_paths[index];
  entry.source.nLevel = m_level;
  slot.raw = std::vector<uint8_t>();
  slot.blocks.clear();
  std::lock_guard<std::mutex> lock(m_mutex);
  PublishLocked(index, std::move(entry), slot.held);
}

void CZipCompressAhead::PublishLocked(size_t index, ZipPreparedEntry entry, uint64_t reserved) {
  if (m_stopping) return;
  const uint64_t held = entry.data.capacity();
  Slot& slot = m_slots[index % m_slots.size()];
  if (held > reserved) Hold(held - reserved);
  else Release(reserved - held);
  slot.entry = std::move(entry);
  slot.held = held;
  slot.state = SLOT_READY;
  // Only the threads that can go on are woken: the caller waits for no other file than the
  // oldest, and without waiters a notice costs nothing.
  if (index == m_nextTake) m_resultReady.notify_one();
  if (held < reserved) m_budgetFreed.notify_all();
}

// Opens and prepares file `index`. `reserved` is what it holds of the budget afterwards (its
// reservation, until it is published); `inBlocks` tells that its blocks were queued instead, and
// the entry comes through the one that deflates the last of them.
ZipPreparedEntry CZipCompressAhead::PrepareFile(size_t index, Worker& worker, bool ahead, uint64_t& reserved,
                                                bool& inBlocks) {
  reserved = 0;
  inBlocks = false;
  ZipPreparedEntry entry;
  // The AES keys of the entry, derived here because their 1000 iterations cost more than
  // deflating a small file.
  std::optional<winzipaes::ZipAesKeys> aesKeys;
  if (!m_settings.strAesPassword.empty()) {
    aesKeys.emplace();
    if (!winzipaes::MakeAesKeys(m_settings.strAesPassword, *aesKeys)) aesKeys.reset();  // the writer tries again
  }
  std::unique_ptr<ReadableFile> source;
  FileAttributes attributes;
  int err = 0;
  if (!m_io.OpenSource(m_paths[index], source, attributes, err)) {
    entry.kind = ZipPreparedEntry::ZIP_PREPARED_FAILED;
    entry.err = err;
  } else {
    CZipSourceGuard guard(m_io, source);
    const uint64_t size = attributes.size;
    if (size <= m_settings.nInMemoryLimit) {
      const uint64_t reservation = ZipPrepareReservation(size, m_level);
      if (ahead && !Reserve(index, reservation, &worker.deflater)) return entry;
      if (!ahead) Hold(reservation);
      reserved = reservation;
      std::vector<uint8_t>& raw = worker.raw;
      try {
        entry = CZipEntryPreparer::Read(m_io, *source, attributes, m_level, raw);
        if (entry.kind == ZipPreparedEntry::ZIP_PREPARED_DATA) {
          entry.aesKeys = aesKeys;
          if (ahead && StartBlocks(index, entry, raw, reservation)) {
            inBlocks = true;
            return entry;
          }
          worker.preparer.Finish(entry, raw);
        }
      } catch (...) {
        raw = std::vector<uint8_t>();
        entry = ZipPreparedEntry();
        entry.failure = std::current_exception();
      }
    }
  }
  entry.source.strSourcePath = m_paths[index];
  entry.source.nLevel = m_level;
  entry.aesKeys = aesKeys;
  if (ahead && entry.kind == ZipPreparedEntry::ZIP_PREPARED_STREAM) entry.pool = this;
  return entry;
}

// Waits, counted as idle, until there is something to do or the object stops.
void CZipCompressAhead::WaitForWork(std::unique_lock<std::mutex>& lock) {
  while (!m_stopping && !HasTask() && Claimable() == 0) {
    ++m_idleWorkers;
    m_workAvailable.wait(lock);
    --m_idleWorkers;
    if (m_wakesPending > 0) --m_wakesPending;
  }
}

void CZipCompressAhead::WorkerLoop() {
  Worker worker;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    WaitForWork(lock);
    if (m_stopping) return;
    if (HasTask()) {
      RunTask(lock, worker.deflater);
      continue;
    }
    const size_t index = m_nextClaim++;
    m_slots[index % m_slots.size()].state = SLOT_WORKING;
    // Still a batch behind after this claim: one more worker joins in.
    if (TakeWakeForFiles()) m_workAvailable.notify_one();
    lock.unlock();

    uint64_t reserved = 0;
    bool inBlocks = false;
    ZipPreparedEntry entry = PrepareFile(index, worker, true, reserved, inBlocks);
    lock.lock();
    if (!inBlocks) PublishLocked(index, std::move(entry), reserved);
  }
}

ZipPreparedEntry CZipCompressAhead::Next() {
  if (m_workerCount == 0) {
    uint64_t reserved = 0;
    bool inBlocks = false;
    ZipPreparedEntry entry = PrepareFile(m_nextTake++, m_own, false, reserved, inBlocks);
    Release(reserved);
    return entry;
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  Slot& slot = m_slots[m_nextTake % m_slots.size()];
  if (slot.state != SLOT_READY) {
    // Nobody works on the file yet (the idle workers wait for a batch): one is woken for it.
    if (slot.state == SLOT_FREE && TakeWakes(1) > 0) m_workAvailable.notify_one();
    m_resultReady.wait(lock, [&] { return slot.state == SLOT_READY; });
  }
  ZipPreparedEntry entry = std::move(slot.entry);
  slot.entry = ZipPreparedEntry();
  slot.state = SLOT_FREE;
  Release(slot.held);
  ++m_nextTake;
  const bool wake = TakeWakeForFiles();
  lock.unlock();
  if (wake) m_workAvailable.notify_one();
  // The budget has room again and the oldest file changed, which may let a worker waiting for
  // room go on (without waiters this costs nothing).
  m_budgetFreed.notify_all();
  return entry;
}
