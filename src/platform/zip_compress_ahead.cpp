/*
 * Prepares source files for a ZIP on worker threads and hands the results out in path order.
 * Workers claim the next index, open and compress that file, and put the entry in a ring of slots;
 * Next waits for the slot of the oldest file not yet taken and frees it. One mutex guards the
 * indexes, the slots and the count of held bytes, which Reserve weighs against a budget. With no
 * workers, Next does the same preparation on the caller's thread.
 */
#include "platform/zip_compress_ahead.h"

#include <algorithm>

namespace {

// Closes a source descriptor through the seam when it goes out of scope.
class CSourceGuard {
 public:
  CSourceGuard(CZipFileIo& io, int fd) : m_io(io), m_fd(fd) {}
  ~CSourceGuard() {
    int err = 0;
    if (m_fd >= 0) m_io.Close(m_fd, err);
  }
  CSourceGuard(const CSourceGuard&) = delete;
  CSourceGuard& operator=(const CSourceGuard&) = delete;

 private:
  CZipFileIo& m_io;
  int m_fd;
};

unsigned WorkerCount(unsigned requested) {
  if (requested == 0) requested = std::max(1u, std::thread::hardware_concurrency());
  // 0 means no threads: a request for one, or a machine that reports a single core or none, is
  // served on the caller's thread by Next.
  return requested <= 1 ? 0 : requested;
}

}  // namespace

CZipCompressAhead::CZipCompressAhead(const std::vector<std::string>& sourcePaths, int level,
                                     const ZipCompressAheadSettings& settings, CZipFileIo& io)
    : m_paths(sourcePaths), m_level(level), m_settings(settings), m_io(io) {
  const unsigned workers = WorkerCount(settings.nThreads);
  if (workers == 0 || m_paths.empty()) return;
  // With 4 workers the default is 64 slots, with 8 it is 128; a list of 10 files gets only 10.
  size_t window = settings.nWindowFiles ? settings.nWindowFiles : std::max<size_t>(64, 16 * size_t{workers});
  m_slots.resize(std::min(window, m_paths.size()));
  m_workers.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) m_workers.emplace_back([this] { WorkerLoop(); });
}

CZipCompressAhead::~CZipCompressAhead() { Stop(); }

void CZipCompressAhead::Stop() {
  {
    // Set under the mutex, so that a worker between testing its condition and going to sleep
    // cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_workAvailable.notify_all();
  for (std::thread& worker : m_workers) worker.join();
  m_workers.clear();
  m_slots.clear();
}

uint64_t CZipCompressAhead::PeakHeldBytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_peakHeld;
}

// The caller holds m_mutex.
void CZipCompressAhead::Hold(uint64_t bytes) {
  m_held += bytes;
  m_peakHeld = std::max(m_peakHeld, m_held);
}

// Waits until `bytes` fit in the budget, or `index` is the oldest file not yet taken (so the
// caller never waits on work that cannot start). False when the object is stopping.
bool CZipCompressAhead::Reserve(size_t index, uint64_t bytes) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_workAvailable.wait(lock, [&] {
    // The oldest file may go past the budget: with 90 of 100 bytes held, a request for 20 waits
    // unless index equals m_nextTake.
    return m_stopping || m_held + bytes <= m_settings.nBudgetBytes || index == m_nextTake;
  });
  if (m_stopping) return false;
  Hold(bytes);
  return true;
}

// Opens and prepares file `index`. `held` is what the result holds of the budget afterwards.
ZipPreparedEntry CZipCompressAhead::PrepareFile(size_t index, CZipEntryPreparer& preparer, bool ahead,
                                                uint64_t& held) {
  held = 0;
  ZipPreparedEntry entry;
  int fd = -1;
  int err = 0;
  struct stat st;
  if (!m_io.OpenSource(m_paths[index], fd, st, err)) {
    entry.kind = ZipPreparedEntry::ZIP_PREPARED_FAILED;
    entry.err = err;
  } else {
    CSourceGuard guard(m_io, fd);
    const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    if (size <= m_settings.nInMemoryLimit) {
      const uint64_t reservation = ZipPrepareReservation(size, m_level);
      if (ahead && !Reserve(index, reservation)) return entry;
      if (!ahead) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Hold(reservation);
      }
      try {
        entry = preparer.Prepare(m_io, fd, st, m_level);
      } catch (...) {
        entry = ZipPreparedEntry();
        // Carried in the entry, since an exception that left a worker thread would end the
        // program.
        entry.failure = std::current_exception();
      }
      held = entry.data.capacity();
      std::lock_guard<std::mutex> lock(m_mutex);
      // Swaps the worst-case reservation for the capacity the result really keeps: 40 held, 20 of
      // it reserved here, becomes 25 when the result keeps 5.
      m_held = m_held - reservation + held;
    }
  }
  entry.source.strSourcePath = m_paths[index];
  entry.source.nLevel = m_level;
  return entry;
}

void CZipCompressAhead::WorkerLoop() {
  CZipEntryPreparer preparer;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    // Outstanding files stay within one ring, so no two share a slot: with 64 slots, file 67 waits
    // until file 3 is taken.
    m_workAvailable.wait(lock, [&] {
      return m_stopping || m_nextClaim >= m_paths.size() || m_nextClaim < m_nextTake + m_slots.size();
    });
    if (m_stopping || m_nextClaim >= m_paths.size()) return;
    const size_t index = m_nextClaim++;
    m_slots[index % m_slots.size()].state = SLOT_WORKING;
    lock.unlock();

    uint64_t held = 0;
    ZipPreparedEntry entry = PrepareFile(index, preparer, true, held);

    lock.lock();
    if (m_stopping) return;
    Slot& slot = m_slots[index % m_slots.size()];
    slot.entry = std::move(entry);
    slot.held = held;
    slot.state = SLOT_READY;
    m_resultReady.notify_one();
  }
}

ZipPreparedEntry CZipCompressAhead::Next() {
  if (m_workers.empty()) {
    uint64_t held = 0;
    ZipPreparedEntry entry = PrepareFile(m_nextTake++, m_ownPreparer, false, held);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held -= held;
    return entry;
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  Slot& slot = m_slots[m_nextTake % m_slots.size()];
  m_resultReady.wait(lock, [&] { return slot.state == SLOT_READY; });
  ZipPreparedEntry entry = std::move(slot.entry);
  // A moved-from entry has no defined content, so the slot gets a new one.
  slot.entry = ZipPreparedEntry();
  slot.state = SLOT_FREE;
  m_held -= slot.held;
  ++m_nextTake;
  lock.unlock();
  // A slot is free and the oldest file changed: waiting workers may go on.
  m_workAvailable.notify_all();
  return entry;
}
