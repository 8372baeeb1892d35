#include "platform/threads/parallel_for.h"

#include <algorithm>
#include <atomic>

#include "platform/threads/cpu_count.h"
#include "platform/threads/executor.h"

namespace {

// Helpers that join one run at most: beyond this a loop gains nothing from more.
unsigned MaxHelpersPerRun() {
  static const unsigned helpers = [] {
    const unsigned cores = UsableCores();
    return cores > 1 ? std::min(cores, 16u) - 1 : 0u;
  }();
  return helpers;
}

}  // namespace

// One run of ParallelFor or CParallelRun, offered to the executor's idle helpers. It lives until
// its caller has withdrawn it, which waits for the helpers in it.
struct CParallelRun::Batch : CSharedWork {
  Batch(const std::function<void(size_t, size_t)>& work, size_t count, size_t grain)
      : CSharedWork(MaxHelpersPerRun()), work(work), count(count), grain(grain) {}

  void Share() override { RunRanges(); }

  void RunRanges() {
    for (;;) {
      size_t begin = next.fetch_add(grain);
      if (begin >= count) return;
      work(begin, std::min(begin + grain, count));
    }
  }

  const std::function<void(size_t, size_t)>& work;
  const size_t count;
  const size_t grain;
  std::atomic<size_t> next{0};
};

CParallelRun::CParallelRun(size_t count, size_t grain, const std::function<void(size_t begin, size_t end)>& work,
                           CExecutor* executor)
    : m_batch(std::make_unique<Batch>(work, count, std::max<size_t>(grain, 1))) {
  if (count <= m_batch->grain || MaxHelpersPerRun() == 0) return;
  m_executor = executor ? executor : &CExecutor::Shared();
  m_onHelpers = m_executor->Budget() > 0;
  if (m_onHelpers) m_executor->Offer(*m_batch);
}

CParallelRun::~CParallelRun() { Wait(); }

void CParallelRun::Wait() {
  if (m_done) return;
  m_done = true;
  m_batch->RunRanges();
  if (m_onHelpers) m_executor->Withdraw(*m_batch);
}

void ParallelFor(size_t count, size_t grain, const std::function<void(size_t begin, size_t end)>& work,
                 CExecutor* executor) {
  if (count == 0) return;
  CParallelRun(count, grain, work, executor).Wait();
}
