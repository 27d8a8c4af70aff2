// Wall-clock time and the local calendar.
#ifndef PLATFORM_CLOCK_H_
#define PLATFORM_CLOCK_H_

#include <cstdint>

namespace platform {

struct LocalTime {
  int year, month, day, hour, minute, second;  // month 1-12
};

// Seconds since 1970 (the runtime's time()).
int64_t NowSeconds();
// A monotonic clock, for measuring intervals.
int64_t MonotonicMs();
int64_t MonotonicUs();
// The calendar of the system time zone for t (seconds since 1970).
LocalTime ToLocalTime(int64_t t);
inline LocalTime LocalNow() { return ToLocalTime(NowSeconds()); }

}  // namespace platform

#endif  // PLATFORM_CLOCK_H_
