#include "core/clock.hpp"

namespace kelvoran {

int64_t unix_millis() { return unix_millis(std::chrono::system_clock::now()); }

int64_t unix_millis(std::chrono::system_clock::time_point t) {
  // duration_cast truncates toward zero, which is the rule on both sides of the epoch.
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

int64_t unix_millis(const struct timespec& t) {
  constexpr int64_t kNanosPerMilli = 1'000'000;
  constexpr int64_t kNanosPerSecond = 1'000'000'000;
  if (t.tv_sec >= 0) return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / kNanosPerMilli;
  // d = epoch - t, split into whole seconds and nanoseconds.
  int64_t seconds = -static_cast<int64_t>(t.tv_sec);
  int64_t nanos = 0;
  if (t.tv_nsec > 0) {
    seconds -= 1;
    nanos = kNanosPerSecond - t.tv_nsec;
  }
  return -(seconds * 1000) - nanos / kNanosPerMilli;
}

}  // namespace kelvoran
