/*
 * Keeps departures in arrival order in one deque and takes them out either by age or by matching
 * content. Each public method locks the mutex once and calls no other locking method, which
 * matters because the mutex is not recursive. Ages are computed from the caller's now at each
 * call, so nothing expires by itself: an entry stays until a take or a drop removes it.
 */
#include "analysis/ingest/departure_queue.hpp"

#include <algorithm>

namespace kelvoran {
namespace {

// A departure dated after now (the clock cannot go backwards, but a test clock can) is age zero.
std::chrono::nanoseconds age_of(const Departure& d, MonotonicInstant now) {
  return d.at <= now ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - d.at) : std::chrono::nanoseconds(0);
}

}  // namespace

void DepartureQueue::push(Departure departure) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(departure));
}

std::vector<Departure> DepartureQueue::take_due(const std::string& project_id, MonotonicInstant now,
                                                std::chrono::nanoseconds window) {
  std::vector<Departure> due;
  std::lock_guard lock(mutex_);
  for (auto it = queue_.begin(); it != queue_.end();) {
    // The bound is inclusive: with a window of 5 s, an entry aged exactly 5 s is taken.
    if (it->project_id == project_id && age_of(*it, now) >= window) {
      due.push_back(std::move(*it));
      // Erasing from a deque invalidates iterators, so the loop goes on from the one erase returns
      // and advances by hand only when it keeps an entry.
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
  return due;
}

std::optional<Departure> DepartureQueue::take_content_match(const std::string& project_id,
                                                            const std::string& content_hash) {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(queue_.begin(), queue_.end(), [&](const Departure& d) {
    // A departure without a snapshot or a hash can never match; testing content_hash first also
    // guards the dereference after it.
    return d.project_id == project_id && d.snapshot_id && d.content_hash && *d.content_hash == content_hash;
  });
  if (found == queue_.end()) return std::nullopt;
  // Moved out before the erase, which destroys the element.
  Departure taken = std::move(*found);
  queue_.erase(found);
  return taken;
}

void DepartureQueue::make_project_due(const std::string& project_id, MonotonicInstant now,
                                      std::chrono::nanoseconds window) {
  // When now - window would fall before the clock's epoch, now itself is used.
  const bool representable = now.time_since_epoch() >= window;
  // With now at 10 s and a window of 2 s, at becomes 8 s, an age of exactly 2 s. Only at changes;
  // the wall-clock at_millis keeps the original moment.
  const MonotonicInstant due_at =
      representable ? now - std::chrono::duration_cast<MonotonicClock::duration>(window) : now;
  std::lock_guard lock(mutex_);
  for (auto& d : queue_) {
    if (d.project_id == project_id) d.at = due_at;
  }
}

size_t DepartureQueue::drop_project(const std::string& project_id) {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(
      std::erase_if(queue_, [&](const Departure& d) { return d.project_id == project_id; }));
}

size_t DepartureQueue::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Scans the whole queue because its order is not an order of age: make_project_due rewrites at
// without moving entries.
std::optional<std::chrono::nanoseconds> DepartureQueue::shortest_remaining(MonotonicInstant now,
                                                                           std::chrono::nanoseconds window) const {
  std::lock_guard lock(mutex_);
  std::optional<std::chrono::nanoseconds> least;
  for (const auto& d : queue_) {
    // Clamped at zero for overdue entries: with a window of 5 s, an age of 2 s leaves 3 s, and an
    // age of 9 s leaves 0 rather than -4 s.
    const auto remaining = std::max(window - age_of(d, now), std::chrono::nanoseconds(0));
    if (!least || remaining < *least) least = remaining;
  }
  return least;
}

size_t DepartureQueue::pending(const std::string& project_id) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(
      std::count_if(queue_.begin(), queue_.end(), [&](const Departure& d) { return d.project_id == project_id; }));
}

std::optional<std::chrono::nanoseconds> DepartureQueue::shortest_remaining(const std::string& project_id,
                                                                           MonotonicInstant now,
                                                                           std::chrono::nanoseconds window) const {
  std::lock_guard lock(mutex_);
  std::optional<std::chrono::nanoseconds> least;
  for (const auto& d : queue_) {
    // Skipping other projects means the result is empty when this project has no departures, even
    // if the queue holds some.
    if (d.project_id != project_id) continue;
    const auto remaining = std::max(window - age_of(d, now), std::chrono::nanoseconds(0));
    if (!least || remaining < *least) least = remaining;
  }
  return least;
}

std::vector<Departure> DepartureQueue::snapshot() const {
  std::lock_guard lock(mutex_);
  return {queue_.begin(), queue_.end()};
}

}  // namespace kelvoran
