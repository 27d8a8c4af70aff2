/*
 * Reads the system's wall clock and monotonic clock, and turns seconds since 1970 into the local
 * calendar through time, clock_gettime and localtime_r.
 */
#include "platform/clock.h"

#include <time.h>

namespace platform {

int64_t NowSeconds() { return static_cast<int64_t>(::time(nullptr)); }

int64_t MonotonicMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Nanoseconds are cut down, not rounded: tv_sec 5 with tv_nsec 999999999 gives 5999 ms.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t MonotonicUs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

LocalTime ToLocalTime(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm{};
  ::localtime_r(&tt, &tm);
  // struct tm counts years from 1900 and months from 0, so both are shifted.
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                   tm.tm_hour,        tm.tm_min,     tm.tm_sec};
}

}  // namespace platform
