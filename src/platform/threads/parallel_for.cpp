#include "platform/threads/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/threads/cpu_count.h"

// One run of ParallelFor or CParallelRun. It lives until its caller has waited; helpers hold it
// only while counted in `helpers`, and the caller returns only once that is 0 and it has left the
// queue.
struct CParallelRun::Batch {
  const std::function<void(size_t, size_t)>* work = nullptr;
  size_t count = 0;
  size_t grain = 1;
  std::atomic<size_t> next{0};
  int helpers = 0;  // guarded by the pool's mutex
};

namespace {

using Batch = CParallelRun::Batch;

void RunRanges(Batch& batch) {
  for (;;) {
    size_t begin = batch.next.fetch_add(batch.grain);
    if (begin >= batch.count) return;
    (*batch.work)(begin, std::min(begin + batch.grain, batch.count));
  }
}

// Helper threads started on first use; they wait for batches for the life of the process.
class HelperPool {
 public:
  static HelperPool& Instance() {
    static HelperPool* pool = new HelperPool();  // never destroyed: helpers may wait at exit
    return *pool;
  }

  size_t Size() const { return m_size; }

  // Hands `batch` to the helpers.
  void Start(Batch& batch) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back(&batch);
    }
    m_wake.notify_all();
  }

  // Runs what is left of a started batch on the calling thread and waits for the helpers on it.
  void Finish(Batch& batch) {
    RunRanges(batch);
    std::unique_lock<std::mutex> lock(m_mutex);
    auto it = std::find(m_queue.begin(), m_queue.end(), &batch);
    if (it != m_queue.end()) m_queue.erase(it);
    m_done.wait(lock, [&] { return batch.helpers == 0; });
  }

 private:
  HelperPool() {
    unsigned cores = UsableCores();
    m_size = cores > 1 ? std::min(cores, 16u) - 1 : 0;
    for (size_t i = 0; i < m_size; ++i) std::thread([this] { Serve(); }).detach();
  }

  void Serve() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [&] { return !m_queue.empty(); });
      Batch& batch = *m_queue.front();
      ++batch.helpers;
      lock.unlock();
      RunRanges(batch);
      lock.lock();
      // Every range is taken: no one else needs to look at this batch.
      if (!m_queue.empty() && m_queue.front() == &batch) m_queue.pop_front();
      if (--batch.helpers == 0) m_done.notify_all();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  std::deque<Batch*> m_queue;
  size_t m_size = 0;
};

}  // namespace

CParallelRun::CParallelRun(size_t count, size_t grain, const std::function<void(size_t begin, size_t end)>& work)
    : m_batch(std::make_unique<Batch>()) {
  m_batch->work = &work;
  m_batch->count = count;
  m_batch->grain = std::max<size_t>(grain, 1);
  m_onHelpers = count > m_batch->grain && HelperPool::Instance().Size() > 0;
  if (m_onHelpers) HelperPool::Instance().Start(*m_batch);
}

CParallelRun::~CParallelRun() { Wait(); }

void CParallelRun::Wait() {
  if (m_done) return;
  m_done = true;
  if (m_onHelpers)
    HelperPool::Instance().Finish(*m_batch);
  else
    RunRanges(*m_batch);
}

void ParallelFor(size_t count, size_t grain, const std::function<void(size_t begin, size_t end)>& work) {
  if (count == 0) return;
  CParallelRun(count, grain, work).Wait();
}
