/*
 * Breaks the system time into local calendar parts with the C library, whose zone
 * SettleLocalTimeZone can pin beforehand.
 */
#include "platform/clock/clock.h"

#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

class PosixClock : public Clock {
 public:
  LocalDateTime Now() const override {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 becomes January
    // 2024.
    return LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min,         local.tm_sec,     local.tm_wday};
  }
};

}  // namespace

const Clock& SystemClock() {
  static const PosixClock clock;
  return clock;
}

void SettleLocalTimeZone() {
  if (std::getenv("TZ") == nullptr && ::access("/etc/localtime", R_OK) == 0) ::setenv("TZ", ":/etc/localtime", 0);
  ::tzset();
}
