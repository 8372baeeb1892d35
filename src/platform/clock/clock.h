// The local date and time, behind a seam so that tests can set the clock: whatever reads the
// time is handed a Clock (PlatformServices::Time()).
#pragma once

// Calendar parts of a local date and time. dayOfWeek 0 = Sunday .. 6 = Saturday (filled by
// conversions and by the clock; ignored when a date is made from parts).
struct LocalDateTime {
  int year = 0;
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;
  int second = 0;
  int dayOfWeek = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The current local date and time, to the second.
  virtual LocalDateTime Now() const = 0;
};

// The system's clock. Made on first use.
const Clock& SystemClock();

// A clock that says what it is told.
class FixedClock : public Clock {
 public:
  explicit FixedClock(LocalDateTime now) : m_now(now) {}
  LocalDateTime Now() const override { return m_now; }
  void Set(LocalDateTime now) { m_now = now; }

 private:
  LocalDateTime m_now;
};

// Settles the local time zone for the life of the process: with TZ unset, the C library looks at
// /etc/localtime again at every conversion of a time (a stat each), and reading an archive converts
// the time of every entry. The zone is the same one; a change of the system's zone is seen at the
// next start. Call before any other thread exists (it sets TZ when unset).
void SettleLocalTimeZone();
