#include "database/fair_lock.hpp"

namespace kelvoran {

void FairLock::lock() {
  std::unique_lock guard(mutex_);
  const uint64_t ticket = next_ticket_++;
  if (ticket == serving_) return;
  ++waiting_;
  turn_.wait(guard, [&] { return serving_ == ticket; });
  --waiting_;
}

void FairLock::unlock() {
  {
    std::lock_guard guard(mutex_);
    ++serving_;
    if (waiting_ == 0) return;
  }
  // Every waiter wakes and only the next ticket goes on; waiters are few (a handful of threads
  // share the archive), so one condition for all costs less than a queue of them.
  turn_.notify_all();
}

size_t FairLock::waiters() const {
  std::lock_guard guard(mutex_);
  return waiting_;
}

}  // namespace kelvoran
