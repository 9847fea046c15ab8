/*
 * Lets one holder at a time have each key by keeping the held keys in a set, from which a guard's
 * destructor removes its own.
 */
#include "restore/destination_locks.hpp"

namespace kelvoran {

DestinationLocks::Guard::~Guard() {
  if (owner_) owner_->release(key_);
}

DestinationLocks::Guard DestinationLocks::acquire(const std::string& key) {
  std::unique_lock lock(mutex_);
  ++waiting_;
  released_.wait(lock, [&] { return !held_.contains(key); });
  --waiting_;
  held_.insert(key);
  return Guard(this, key);
}

size_t DestinationLocks::held() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

size_t DestinationLocks::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void DestinationLocks::release(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    held_.erase(key);
  }
  // All keys share one condition, so waking a single waiter might pick one whose key is still
  // held.
  released_.notify_all();
}

}  // namespace kelvoran
