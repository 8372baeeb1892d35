/*
 * Returns the platform's credential store unless a scoped override has swapped another into a
 * shared atomic pointer.
 */
#include "platform/credentials/credential_store.h"

#include <atomic>

namespace {

std::atomic<CredentialStore*> g_override{nullptr};

}  // namespace

CredentialStore& CurrentCredentialStore() {
  CredentialStore* store = g_override.load(std::memory_order_acquire);
  return store ? *store : SystemCredentialStore();
}

ScopedCredentialStoreOverride::ScopedCredentialStoreOverride(CredentialStore& store)
    : m_previous(g_override.exchange(&store, std::memory_order_acq_rel)) {}

// Nested overrides must end in reverse order, since each restores the pointer it displaced.
ScopedCredentialStoreOverride::~ScopedCredentialStoreOverride() {
  g_override.store(m_previous, std::memory_order_release);
}
