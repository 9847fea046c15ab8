#pragma once
// Holds back the paths of one watcher until they stop changing. Only size and modification time
// are compared, never content: a path is recorded once its fingerprint has held for the
// stability window, and a path that vanished is believed gone only after the delete-settle time.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/clock.hpp"

namespace kelvoran {

// What the loop compares instead of content. Only a regular file has one.
struct PathFingerprint {
  uint64_t size = 0;
  int64_t modified_ms = 0;
  bool operator==(const PathFingerprint&) const = default;
};

struct DebounceEntry {
  std::optional<PathFingerprint> fingerprint;  // as seen at the entry's last change
  MonotonicInstant deadline;                   // when the entry is examined next
  uint32_t resets = 0;                         // re-arms, saturating
  bool probe = false;                          // waiting to confirm that the path is gone
};

// What examining a due entry with the path's current fingerprint decided.
enum class SettleOutcome {
  Gone,      // a probe found the path still gone: the entry left, handle the removal
  Settled,   // unchanged for the whole window: the entry left, record the path
  Waiting,   // re-armed (changed, came back, or began probing)
};

// One per watcher thread; never shared.
class Debouncer {
 public:
  Debouncer(std::chrono::nanoseconds stability_window, std::chrono::nanoseconds delete_settle)
      : stability_window_(stability_window), delete_settle_(delete_settle) {}

  // The path changed. Arms a new entry, ends a probe, or re-arms when the fingerprint differs;
  // an unchanged fingerprint leaves the deadline where it is.
  void change(const std::string& key, std::optional<PathFingerprint> fingerprint, MonotonicInstant now);

  // The path may be gone: wait delete_settle to confirm.
  void probe(const std::string& key, MonotonicInstant now);

  // Examines one entry whose deadline has come. `resets` receives the entry's re-arm count.
  SettleOutcome settle(const std::string& key, std::optional<PathFingerprint> current, MonotonicInstant now,
                       uint32_t* resets = nullptr);

  // Keys whose deadline is not later than `now`.
  std::vector<std::string> due(MonotonicInstant now) const;

  // Time until the earliest deadline (zero when one has passed); none when empty.
  std::optional<std::chrono::nanoseconds> time_to_next_deadline(MonotonicInstant now) const;

  void erase(const std::string& key) { entries_.erase(key); }

  // Entries below folder `from` move below folder `to` (the folder was renamed while its files
  // were still being held back).
  void move_folder(const std::string& from, const std::string& to);

  const DebounceEntry* find(const std::string& key) const;
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  static void count_reset(DebounceEntry& entry);

  std::chrono::nanoseconds stability_window_;
  std::chrono::nanoseconds delete_settle_;
  std::unordered_map<std::string, DebounceEntry> entries_;
};

}  // namespace kelvoran
