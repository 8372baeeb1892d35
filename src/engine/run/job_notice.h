// Notices that a run sends to whoever shows it (the main window, the command-line runner).
#pragma once

#include <cstdint>

// Notice codes.
constexpr int NOTICE_RUN = 1;
constexpr int NOTICE_WORKER_START = 3;
constexpr int NOTICE_ALL_IDLE = 4;
constexpr int NOTICE_STATUS = 5;
constexpr int NOTICE_ENTRY = 6;
constexpr int NOTICE_LOGTEXT = 7;

// Values of a NOTICE_STATUS notice: 0..100 is a percentage.
constexpr intptr_t STATUS_RUNNING = 1;
constexpr intptr_t STATUS_PENDING = -1;
constexpr intptr_t STATUS_STOPPED = -2;
constexpr intptr_t STATUS_FAILED = -3;
constexpr intptr_t STATUS_SUCCESS = -4;
constexpr intptr_t STATUS_NOFILES = -5;
constexpr intptr_t STATUS_ABORTED = -6;

// Outcome of a run's job logic.
constexpr int OUTCOME_NOFILES = 0;
constexpr int OUTCOME_ERRORS = 1;
constexpr int OUTCOME_CLEAN = 2;

struct JobNotice {
  int nCode = 0;
  intptr_t nValue = 0;  // a status value, or the address of what the code carries
  uint32_t nJobId = 0;
};
