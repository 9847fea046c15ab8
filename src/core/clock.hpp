#pragma once
// Instants are signed milliseconds since 1970 UTC; durations use the monotonic clock.
#include <chrono>
#include <cstdint>
#include <ctime>

namespace kelvoran {

// The real-time clock now.
int64_t unix_millis();
// A wall-clock time; before the epoch the magnitude is truncated, so -0.5 ms gives 0 and -1.5 s
// gives -1500.
int64_t unix_millis(std::chrono::system_clock::time_point t);
// A file time such as struct stat's st_mtim.
int64_t unix_millis(const struct timespec& t);

using MonotonicClock = std::chrono::steady_clock;
using MonotonicInstant = MonotonicClock::time_point;

}  // namespace kelvoran
