#pragma once
// Instants are signed milliseconds since 1970 UTC; durations use the monotonic clock.
#include <chrono>
#include <cstdint>

namespace kelvoran {

int64_t unix_millis();
using MonotonicClock = std::chrono::steady_clock;
using MonotonicInstant = MonotonicClock::time_point;

}  // namespace kelvoran
