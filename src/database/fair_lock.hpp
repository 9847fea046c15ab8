#pragma once
// A mutual-exclusion lock that serves its takers in the order they asked (a ticket lock). A
// thread that asks while another holds it is served before that holder can take it again, so a
// loop that takes the lock batch after batch lets every waiter in between two of its batches,
// where a plain mutex lets whoever grabs first win (usually the loop itself, still on its CPU).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace kelvoran {

class FairLock {
 public:
  FairLock() = default;
  FairLock(const FairLock&) = delete;
  FairLock& operator=(const FairLock&) = delete;

  // Blocks until every thread that asked earlier has had its turn and released it.
  void lock();
  void unlock();

  // The threads waiting for their turn now (the holder is not counted).
  size_t waiters() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t next_ticket_ = 0;
  uint64_t serving_ = 0;
  size_t waiting_ = 0;
};

}  // namespace kelvoran
