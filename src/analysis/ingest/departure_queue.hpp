#pragma once
// Tracked files that vanished and wait, for the rename-correlation window, to be paired as a
// move by content before they are written as deletions. One queue for all projects.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "database/records.hpp"

namespace kelvoran {

struct Departure {
  std::string project_id;
  std::string file_id;
  std::string key;                          // the file's current_path when it vanished
  std::optional<std::string> snapshot_id;   // its newest snapshot, absent when it has none
  std::optional<std::string> content_hash;  // that snapshot's content
  MonotonicInstant at;                      // when it was queued (ages are measured from here)
  int64_t at_millis = 0;                    // the same moment on the wall clock: the deletion's date
  EventEvidence evidence{};
};

// Every operation holds the queue's mutex only for itself.
class DepartureQueue {
 public:
  void push(Departure departure);

  // Takes out, in queue order, the departures of the project at least `window` old.
  std::vector<Departure> take_due(const std::string& project_id, MonotonicInstant now,
                                  std::chrono::nanoseconds window);

  // Takes out the first departure of the project whose newest snapshot holds this content.
  std::optional<Departure> take_content_match(const std::string& project_id, const std::string& content_hash);

  // Ages every departure of the project to exactly `window`, so the next take_due writes them.
  void make_project_due(const std::string& project_id, MonotonicInstant now, std::chrono::nanoseconds window);

  // Drops every departure of the project (it stopped being watched, or was deleted); the next
  // reconciliation scan finds those files missing again. Returns how many were dropped.
  size_t drop_project(const std::string& project_id);

  // Departures of every project.
  size_t pending() const;

  // The least time any departure (of any project) still has to wait; none when the queue is empty.
  std::optional<std::chrono::nanoseconds> shortest_remaining(MonotonicInstant now,
                                                             std::chrono::nanoseconds window) const;

  // The same two, counting only the departures of one project.
  size_t pending(const std::string& project_id) const;
  std::optional<std::chrono::nanoseconds> shortest_remaining(const std::string& project_id, MonotonicInstant now,
                                                             std::chrono::nanoseconds window) const;

  // A copy of the queue, front first (tests and diagnostics).
  std::vector<Departure> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Departure> queue_;
};

}  // namespace kelvoran
