/*
 * Pins how unix_millis() rounds and which clock it reads, feeding the same instants to its
 * time_point and timespec overloads, which must agree.
 */
#include "core/clock.hpp"

#include <gtest/gtest.h>

namespace kelvoran {
namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

TEST(UnixMillis, TruncatesTowardTheEpochOnBothSides) {
  struct Case {
    int64_t nanos_since_epoch;
    int64_t millis;
  };
  for (const Case c : {Case{500'000, 0}, Case{-500'000, 0}, Case{-1'500'000'000, -1500}, Case{1'500'000'000, 1500},
                       Case{1'999'999, 1}, Case{-1'999'999, -1}, Case{0, 0}}) {
    const system_clock::time_point t{std::chrono::duration_cast<system_clock::duration>(nanoseconds(c.nanos_since_epoch))};
    EXPECT_EQ(unix_millis(t), c.millis) << c.nanos_since_epoch;
    // The same instant as a file time: tv_nsec is always in [0, 1e9).
    int64_t seconds = c.nanos_since_epoch / 1'000'000'000;
    int64_t nanos = c.nanos_since_epoch % 1'000'000'000;
    // % keeps the sign of the dividend, so -1'500'000'000 splits into -1 s and -500'000'000 ns;
    // borrowing a second gives -2 s and 500'000'000 ns, still -1500 ms.
    if (nanos < 0) {
      seconds -= 1;
      nanos += 1'000'000'000;
    }
    EXPECT_EQ(unix_millis(timespec{static_cast<time_t>(seconds), static_cast<long>(nanos)}), c.millis)
        << c.nanos_since_epoch;
  }
}

TEST(UnixMillis, NowIsTheRealTimeClock) {
  const int64_t before = unix_millis(system_clock::now());
  const int64_t now = unix_millis();
  EXPECT_GE(now, before);
  // The wide bound tolerates a slow run but catches a result in a finer unit.
  EXPECT_LT(now - before, 60'000);
}

}  // namespace
}  // namespace kelvoran
