// The two ways a budget of bytes admits requests: strictly in turn, or whatever fits while a
// larger request waits, with the guard that keeps the larger one from waiting for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/byte_budget.hpp"

namespace kelvoran {
namespace {

using namespace std::chrono_literals;

// Waits (a few seconds at most) until `count` callers wait inside acquire().
bool waiters_reach(const ByteBudget& budget, std::size_t count) {
  for (int i = 0; i < 5000 && budget.waiting() < count; ++i) std::this_thread::sleep_for(1ms);
  // The loop also ends once its 5000 sleeps are used up, so the count is read again to tell
  // success from giving up.
  return budget.waiting() >= count;
}

TEST(ByteBudget, ASmallRequestBehindAWaitingLargeOneWaitsOnlyWhenServedInTurn) {
  const struct {
    ByteBudget::Admission admission;
    bool small_goes_on;
  } cases[] = {{ByteBudget::Admission::InTurn, false}, {ByteBudget::Admission::WhateverFits, true}};
  for (const auto& c : cases) {
    ByteBudget budget(100, c.admission);
    ByteBudget::Hold running = budget.acquire(60);
    auto large = std::async(std::launch::async, [&] { return budget.acquire(80); });
    // The large request must already be waiting before the small one starts; otherwise the small
    // one could get in first and the two admissions would look alike.
    ASSERT_TRUE(waiters_reach(budget, 1));
    auto small = std::async(std::launch::async, [&] { return budget.acquire(10); });
    // 60 + 10 fits in 100, so only the order of service can hold the small request back.
    EXPECT_EQ(small.wait_for(300ms) == std::future_status::ready, c.small_goes_on);
    EXPECT_EQ(large.wait_for(0ms), std::future_status::timeout) << "60 + 80 never fit in 100";
    if (c.small_goes_on) {
      EXPECT_EQ(budget.held(), 70u);
      small.get().release();
    }
    running.release();
    EXPECT_EQ(large.get().bytes(), 80u);
    // Served in turn, the small request stays queued until the running hold ends, so its result is
    // collected only now; 80 + 10 fit together.
    if (!c.small_goes_on) {
      EXPECT_EQ(small.get().bytes(), 10u);
    }
  }
}

TEST(ByteBudget, OnceABudgetsWorthWentPastAWaiterLaterRequestsQueueBehindIt) {
  ByteBudget budget(100, ByteBudget::Admission::WhateverFits);
  ByteBudget::Hold running = budget.acquire(60);
  auto large = std::async(std::launch::async, [&] { return budget.acquire(80); });
  ASSERT_TRUE(waiters_reach(budget, 1));
  // Each hold is released at once, so these grants never bring the bytes held above 70; what
  // reaches 100 is their sum while the large request waits.
  for (int i = 0; i < 10; ++i) budget.acquire(10).release();  // 100 bytes went past the waiter
  auto late = std::async(std::launch::async, [&] { return budget.acquire(10); });
  ASSERT_TRUE(waiters_reach(budget, 2)) << "10 more would fit, but the large request is first now";
  EXPECT_EQ(late.wait_for(100ms), std::future_status::timeout);
  running.release();
  // Kept in a variable so that 80 bytes stay held while the late 10 are granted.
  ByteBudget::Hold large_hold = large.get();
  EXPECT_EQ(late.get().bytes(), 10u) << "fits beside the large one once it is served";
  EXPECT_EQ(large_hold.bytes(), 80u);
}

TEST(ByteBudget, ARequestBeyondTheWholeBudgetIsServedAloneWhicheverTheAdmission) {
  for (const auto admission : {ByteBudget::Admission::InTurn, ByteBudget::Admission::WhateverFits}) {
    ByteBudget budget(100, admission);
    // One held byte is enough to make the huge request wait, since it is served alone.
    ByteBudget::Hold running = budget.acquire(1);
    auto huge = std::async(std::launch::async, [&] { return budget.acquire(1000); });
    ASSERT_TRUE(waiters_reach(budget, 1));
    running.release();
    ByteBudget::Hold alone = huge.get();
    // The 1000 bytes are charged as 100, the whole budget, so even 1 more byte must wait for the
    // release.
    EXPECT_EQ(alone.bytes(), 100u);
    auto next = std::async(std::launch::async, [&] { return budget.acquire(1); });
    EXPECT_EQ(next.wait_for(100ms), std::future_status::timeout);
    alone.release();
    EXPECT_EQ(next.get().bytes(), 1u);
  }
}

}  // namespace
}  // namespace kelvoran
