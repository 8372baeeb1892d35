#include "platform/threads/executor.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <pthread.h>
#include <system_error>

#include "platform/threads/cpu_count.h"

CExecutor::CExecutor(unsigned budget, const ThreadFactory& factory) : m_budget(budget) {
  m_starting.reserve(budget);
  m_threads.reserve(budget);
  try {
    for (unsigned i = 0; i < budget; ++i) {
      std::function<void()> body = [this] { Serve(); };
      m_threads.push_back(factory ? factory(std::move(body)) : std::thread(std::move(body)));
    }
  } catch (...) {
    Close();
    throw;
  }
}

CExecutor::~CExecutor() { Close(); }

namespace {

// The shared executor of this process. A child made by fork has none of its parent's helpers: it
// makes an executor of its own when it first needs one.
std::mutex g_sharedMutex;  // guards the making of the shared executor
std::atomic<CExecutor*> g_shared{nullptr};
CExecutor* g_parentShared = nullptr;  // a child's view of its parent's, kept so that it is not a leak

void LockShared() { g_sharedMutex.lock(); }
void UnlockShared() { g_sharedMutex.unlock(); }
void ForgetSharedInChild() {
  g_parentShared = g_shared.load(std::memory_order_relaxed);
  g_shared.store(nullptr, std::memory_order_relaxed);
  g_sharedMutex.unlock();
}

}  // namespace

CExecutor& CExecutor::Shared() {
  if (CExecutor* shared = g_shared.load(std::memory_order_acquire)) return *shared;
  std::lock_guard<std::mutex> lock(g_sharedMutex);
  CExecutor* shared = g_shared.load(std::memory_order_relaxed);
  if (!shared) {
    static bool watchingForks = false;
    if (!watchingForks) {
      const int err = pthread_atfork(LockShared, UnlockShared, ForgetSharedInChild);
      if (err != 0) throw std::system_error(err, std::generic_category(), "pthread_atfork");
      watchingForks = true;
    }
    shared = new CExecutor(UsableCores());  // never destroyed: its helpers may still wait at exit
    g_shared.store(shared, std::memory_order_release);
  }
  return *shared;
}

void CExecutor::Close() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closing = true;
  }
  m_wake.notify_all();
  for (std::thread& thread : m_threads) thread.join();
  m_threads.clear();
}

size_t CExecutor::Grant(size_t wanted) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const size_t granted = std::min(wanted, Unclaimed());
  m_reserved += granted;
  return granted;
}

void CExecutor::Begin(CHelpers& helpers) noexcept {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_starting.push_back(&helpers);  // within the capacity: at most one per granted helper
  }
  m_wake.notify_all();
}

void CExecutor::End(CHelpers& helpers) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!helpers.m_started) {  // the grant goes back unused
    m_reserved -= helpers.m_count;
    const bool wakeHelpers = !m_offers.empty();
    lock.unlock();
    if (wakeHelpers) m_wake.notify_all();  // the helpers kept for it may take shared work
    return;
  }
  m_ended.wait(lock, [&] { return helpers.m_begun == helpers.m_count && helpers.m_running == 0; });
}

void CExecutor::Offer(CSharedWork& work) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_offers.push_back(&work);
    work.m_offered = true;
    wake = Unclaimed() > 0;
  }
  if (wake) m_wake.notify_all();
}

void CExecutor::Withdraw(CSharedWork& work) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (work.m_offered) {
    m_offers.erase(std::find(m_offers.begin(), m_offers.end(), &work));
    work.m_offered = false;
  }
  m_ended.wait(lock, [&] { return work.m_helpers == 0; });
}

CSharedWork* CExecutor::OpenWork() const {
  for (CSharedWork* work : m_offers) {
    if (work->m_helpers < work->m_maxHelpers) return work;
  }
  return nullptr;
}

void CExecutor::Serve() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_closing || !m_starting.empty() || (Unclaimed() > 0 && OpenWork()); });
    // A granted task first: a helper is kept for it.
    if (!m_starting.empty()) {
      CHelpers& helpers = *m_starting.front();
      const size_t helper = helpers.m_begun++;
      if (helpers.m_begun == helpers.m_count) m_starting.erase(m_starting.begin());
      --m_reserved;
      ++m_busy;
      ++helpers.m_running;
      lock.unlock();
      helpers.m_task(helper);
      lock.lock();
      --m_busy;
      if (--helpers.m_running == 0) m_ended.notify_all();
      continue;
    }
    if (CSharedWork* work = Unclaimed() > 0 ? OpenWork() : nullptr) {
      ++work->m_helpers;
      ++m_busy;
      lock.unlock();
      work->Share();
      lock.lock();
      --m_busy;
      // Share returned: nothing is left in it for a helper to take.
      if (work->m_offered) {
        m_offers.erase(std::find(m_offers.begin(), m_offers.end(), work));
        work->m_offered = false;
      }
      if (--work->m_helpers == 0) m_ended.notify_all();
      continue;
    }
    if (m_closing) return;
  }
}

CHelpers::CHelpers(CExecutor& executor, size_t wanted)
    : m_executor(&executor), m_count(wanted > 0 ? executor.Grant(wanted) : 0) {}

CHelpers::CHelpers(CHelpers&& other) noexcept
    : m_executor(other.m_executor), m_count(other.m_count), m_task(std::move(other.m_task)) {
  assert(!other.m_started);
  other.m_executor = nullptr;
  other.m_count = 0;
}

void CHelpers::Start(Task task) noexcept {
  if (m_started || m_joined) return;
  m_started = true;
  m_task = std::move(task);
  if (m_count > 0) m_executor->Begin(*this);
}

void CHelpers::Join() {
  if (m_joined) return;
  m_joined = true;
  if (m_count > 0) m_executor->End(*this);
}
