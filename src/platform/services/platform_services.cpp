/*
 * Looks up the services for code that is handed none: an atomic pointer names the copy inside a
 * live scope object, and while it is null the lookup falls back to function-local statics.
 */
#include "platform/services/platform_services.h"

#include <atomic>
#include <cstdio>

namespace {

class StandardError : public MessageReporter {
 public:
  void ShowMessage(const std::string& text) override {
    // Text and line feed go out in one write, so that messages from different threads do not split
    // each other's lines.
    std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
};

// Constant-initialised: null until a ScopedDefaultServices puts services in place.
std::atomic<const PlatformServices*> g_defaultServices{nullptr};

}  // namespace

MessageReporter& StandardErrorReporter() {
  static StandardError reporter;
  return reporter;
}

const PlatformServices& SystemServices() {
  static const PlatformServices services{SystemFileSystem(), SystemClock(), SystemCredentialStore(),
                                         StandardErrorReporter()};
  return services;
}

const PlatformServices& DefaultServices() {
  const PlatformServices* services = g_defaultServices.load(std::memory_order_acquire);
  return services ? *services : SystemServices();
}

// m_services is copied before its address is published. Nested objects must end in reverse order,
// or the pointer could name a destroyed copy.
ScopedDefaultServices::ScopedDefaultServices(const PlatformServices& services)
    : m_services(services), m_previous(g_defaultServices.exchange(&m_services, std::memory_order_acq_rel)) {}

ScopedDefaultServices::~ScopedDefaultServices() { g_defaultServices.store(m_previous, std::memory_order_release); }
