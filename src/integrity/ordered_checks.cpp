/*
 * Runs checks on worker threads while one reader takes the results in list order. Workers claim
 * indexes through next_claim_, run the check unlocked and leave the result in ready_; take()
 * empties that slot and advances taken_, which lets the window move on. One mutex guards these
 * fields.
 */
#include "integrity/ordered_checks.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "core/processor_count.hpp"
#include "core/thread_name.hpp"

namespace kelvoran {

size_t default_check_workers() { return std::clamp<size_t>(usable_processor_count(), 1, 8); }

// The list is kept by reference and must outlive this object. With 4 workers and 8 each the window
// is 32: before the first take, indexes 0 to 31 may be claimed.
OrderedChecks::OrderedChecks(const std::vector<std::string>& identities, size_t workers, Check check,
                             const char* thread_name, size_t window_per_worker)
    : identities_(identities),
      check_(std::move(check)),
      window_(std::max<size_t>(1, workers) * std::max<size_t>(1, window_per_worker)),
      thread_name_(thread_name),
      ready_(identities.size()) {
  if (workers <= 1) return;
  const size_t count = std::min(workers, identities.size());
  threads_.reserve(count);
  for (size_t i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
}

OrderedChecks::~OrderedChecks() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a worker about to wait cannot miss it.
    stopping_ = true;
  }
  space_.notify_all();
  for (auto& thread : threads_) thread.join();
}

TimedIntegrity OrderedChecks::run_check(size_t index) const {
  TimedIntegrity out;
  out.state = check_(identities_[index]);
  out.checked_at = unix_millis();
  return out;
}

void OrderedChecks::work() {
  set_current_thread_name(thread_name_);
  std::unique_lock lock(mutex_);
  for (;;) {
    space_.wait(lock, [&] { return stopping_ || next_claim_ >= ready_.size() || next_claim_ < taken_ + window_; });
    if (stopping_ || next_claim_ >= ready_.size()) return;
    const size_t index = next_claim_++;
    lock.unlock();
    TimedIntegrity result = run_check(index);
    lock.lock();
    ready_[index] = std::move(result);
    // Only the result the reader waits for is worth waking it.
    if (index == taken_) arrived_.notify_one();
  }
}

TimedIntegrity OrderedChecks::take(size_t index) {
  std::unique_lock lock(mutex_);
  if (next_claim_ <= index) {
    // Nobody started it (no workers, or they are all busy further back): check it here.
    next_claim_ = index + 1;
    lock.unlock();
    TimedIntegrity result = run_check(index);
    lock.lock();
    taken_ = index + 1;
    space_.notify_one();
    return result;
  }
  arrived_.wait(lock, [&] { return ready_[index].has_value(); });
  TimedIntegrity result = std::move(*ready_[index]);
  // Frees the result early, so finished states do not pile up over a long list.
  ready_[index].reset();
  taken_ = index + 1;
  space_.notify_one();  // one more identity fits in the window
  return result;
}

}  // namespace kelvoran
