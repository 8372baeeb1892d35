#include "platform/clock/clock.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

class SystemClock : public Clock {
 public:
  LocalDateTime Now() const override {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min,         local.tm_sec,     local.tm_wday};
  }
};

const SystemClock g_systemClock;
std::atomic<const Clock*> g_clock{&g_systemClock};

}  // namespace

const Clock& CurrentClock() { return *g_clock.load(std::memory_order_acquire); }

ScopedClockOverride::ScopedClockOverride(const Clock& clock) : m_previous(g_clock.exchange(&clock)) {}
ScopedClockOverride::~ScopedClockOverride() { g_clock.store(m_previous); }

void SettleLocalTimeZone() {
  if (std::getenv("TZ") == nullptr && ::access("/etc/localtime", R_OK) == 0) ::setenv("TZ", ":/etc/localtime", 0);
  ::tzset();
}
