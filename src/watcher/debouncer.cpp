/*
 * Each held-back path has one entry with one deadline, and that deadline ends either a stability
 * check or a probe for removal. The caller asks time_to_next_deadline how long to sleep, takes the
 * expired keys from due, and passes each to settle with the path's current fingerprint. Settled
 * and Gone remove the entry, while an entry that is still Waiting gets a new deadline. Neither the
 * clock nor the disk is read here: times and fingerprints come in as arguments.
 */
#include "watcher/debouncer.hpp"

#include <limits>

namespace kelvoran {

void Debouncer::count_reset(DebounceEntry& entry) {
  // Stops at the maximum, since wrapping to 0 would make a path that changes endlessly look newly
  // armed.
  if (entry.resets < std::numeric_limits<uint32_t>::max()) ++entry.resets;
}

void Debouncer::change(const std::string& key, std::optional<PathFingerprint> fingerprint, MonotonicInstant now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    entries_.emplace(key, DebounceEntry{fingerprint, now + stability_window_, 0, false});
    return;
  }
  DebounceEntry& entry = it->second;
  // With a 2 s window, a change at 10 s sets the deadline to 12 s. The same fingerprint at 11 s
  // leaves it at 12 s, a different one moves it to 13 s. A probing entry is re-armed even by an
  // equal fingerprint, because its deadline was set for a removal.
  if (!entry.probe && entry.fingerprint == fingerprint) return;  // the deadline does not move
  entry.probe = false;
  entry.fingerprint = fingerprint;
  entry.deadline = now + stability_window_;
  count_reset(entry);
}

void Debouncer::probe(const std::string& key, MonotonicInstant now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    entries_.emplace(key, DebounceEntry{std::nullopt, now + delete_settle_, 0, true});
    return;
  }
  it->second.probe = true;
  it->second.deadline = now + delete_settle_;
  count_reset(it->second);
}

SettleOutcome Debouncer::settle(const std::string& key, std::optional<PathFingerprint> current, MonotonicInstant now,
                                uint32_t* resets) {
  auto it = entries_.find(key);
  // An unknown key also answers Waiting, and `resets` is then left unwritten.
  if (it == entries_.end()) return SettleOutcome::Waiting;
  DebounceEntry& entry = it->second;
  if (resets) *resets = entry.resets;
  if (entry.probe) {
    if (!current) {
      entries_.erase(it);
      return SettleOutcome::Gone;
    }
    // The path came back during the probe, so it must now hold still for a full stability window.
    entry.probe = false;
    entry.fingerprint = current;
    entry.deadline = now + stability_window_;
    count_reset(entry);
    return SettleOutcome::Waiting;
  }
  // One missing look is not proof of removal, as a file being replaced is absent for a moment.
  // Only a second miss, after delete_settle_, gives Gone.
  if (!current) {
    entry.probe = true;
    entry.deadline = now + delete_settle_;
    return SettleOutcome::Waiting;
  }
  // An entry armed without a fingerprint has nothing to compare, so it takes the current one and
  // waits another window.
  if (entry.fingerprint && *entry.fingerprint == *current) {
    entries_.erase(it);
    return SettleOutcome::Settled;
  }
  entry.fingerprint = current;
  entry.deadline = now + stability_window_;
  count_reset(entry);
  return SettleOutcome::Waiting;
}

std::vector<std::string> Debouncer::due(MonotonicInstant now) const {
  std::vector<std::string> keys;
  for (const auto& [key, entry] : entries_) {
    if (entry.deadline <= now) keys.push_back(key);
  }
  return keys;
}

std::optional<std::chrono::nanoseconds> Debouncer::time_to_next_deadline(MonotonicInstant now) const {
  std::optional<std::chrono::nanoseconds> least;
  for (const auto& [key, entry] : entries_) {
    const auto left = entry.deadline <= now ? std::chrono::nanoseconds(0)
                                            : std::chrono::duration_cast<std::chrono::nanoseconds>(entry.deadline - now);
    if (!least || left < *least) least = left;
  }
  return least;
}

void Debouncer::move_folder(const std::string& from, const std::string& to) {
  const std::string prefix = from + "/";
  std::vector<std::string> moved;
  for (const auto& [key, entry] : entries_) {
    if (key.starts_with(prefix)) moved.push_back(key);
  }
  // The keys were collected first because inserting into the map while iterating could rehash it
  // and invalidate the iterator.
  for (const std::string& key : moved) {
    auto node = entries_.extract(key);
    node.key() = to + "/" + key.substr(prefix.size());
    auto placed = entries_.insert(std::move(node));
    // When the target key already exists, insert hands the node back and the moved entry replaces
    // the one there.
    if (!placed.inserted) placed.position->second = std::move(placed.node.mapped());
  }
}

const DebounceEntry* Debouncer::find(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace kelvoran
