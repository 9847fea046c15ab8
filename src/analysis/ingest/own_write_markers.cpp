/*
 * Keeps a mutex-guarded list of expected writes, expired by the callers' own clock readings during
 * add and consume, without a timer.
 */
#include "analysis/ingest/own_write_markers.hpp"

#include <algorithm>

namespace kelvoran {

// The caller must hold mutex_; a marker aged exactly 20 s is dropped.
void OwnWriteMarkers::purge_locked(MonotonicInstant now) {
  // A marker dated after now (its age cannot be computed) stays.
  std::erase_if(markers_, [now](const OwnWriteMarker& m) { return m.at <= now && now - m.at >= kOwnWriteLifetime; });
}

void OwnWriteMarkers::add(OwnWriteMarker marker, MonotonicInstant now) {
  std::lock_guard lock(mutex_);
  purge_locked(now);
  markers_.push_back(std::move(marker));
}

bool OwnWriteMarkers::consume(const std::string& project_id, const std::string& key, const std::string& content_hash,
                              MonotonicInstant now) {
  std::lock_guard lock(mutex_);
  purge_locked(now);
  const auto found = std::find_if(markers_.begin(), markers_.end(), [&](const OwnWriteMarker& m) {
    return m.project_id == project_id && m.key == key && m.content_hash == content_hash;
  });
  if (found == markers_.end()) return false;
  // Duplicates stay: two equal markers absorb two recordings.
  markers_.erase(found);
  return true;
}

// Purges nothing, so expired markers count until the next add or consume.
size_t OwnWriteMarkers::size() const {
  std::lock_guard lock(mutex_);
  return markers_.size();
}

}  // namespace kelvoran
