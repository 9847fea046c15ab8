// The database lock serves threads in the order they ask. Threads are ordered by the lock's own
// count of waiters, never by a clock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "database/database.hpp"
#include "support/test_archive.hpp"

namespace kelvoran {
namespace {

using testing::TestArchive;

void wait_for_waiters(const Database& db, size_t n) {
  while (db.lock_waiters() < n) std::this_thread::yield();
}

// The holder lets go and asks again at once, as a loop of batches does; the thread that asked
// meanwhile goes first. A plain mutex usually hands it straight back to the holder.
TEST(DatabaseLock, AThreadThatAskedMeanwhileGoesBeforeTheHolderTakesItAgain) {
  TestArchive archive;
  const Database& db = archive.db();
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> waiter_served{false};
    std::optional<DatabaseLock> held;
    held.emplace(db);
    std::thread waiter([&] {
      const DatabaseLock lock = lock_database(db);
      waiter_served = true;
    });
    wait_for_waiters(db, 1);
    held.reset();
    bool served_first = false;
    {
      const DatabaseLock again = lock_database(db);
      served_first = waiter_served;
    }
    waiter.join();
    EXPECT_TRUE(served_first) << "round " << round;
  }
}

TEST(DatabaseLock, ServesWaitersInTheOrderTheyAskedAndCountsOnlyThem) {
  TestArchive archive;
  const Database& db = archive.db();
  constexpr size_t kWaiters = 5;
  std::mutex order_mutex;
  std::vector<size_t> order;
  std::vector<std::thread> waiters;
  {
    const DatabaseLock held = lock_database(db);
    EXPECT_EQ(db.lock_waiters(), 0u);  // the holder is not waiting
    for (size_t i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&, i] {
        const DatabaseLock lock = lock_database(db);
        std::lock_guard guard(order_mutex);
        order.push_back(i);
      });
      wait_for_waiters(db, i + 1);  // each asks only once the one before it is queued
    }
    EXPECT_EQ(db.lock_waiters(), kWaiters);
  }
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(db.lock_waiters(), 0u);
  // Nobody holds it now: it is taken without waiting.
  const DatabaseLock free_again = lock_database(db);
  EXPECT_EQ(db.lock_waiters(), 0u);
}

}  // namespace
}  // namespace kelvoran
