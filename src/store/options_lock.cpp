/*
 * Hands out one mutex for the whole process, built on first use.
 */
#include "store/options_lock.h"

std::mutex& OptionsLock() {
  static std::mutex lock;
  return lock;
}
