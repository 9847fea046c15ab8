#pragma once
// Writes the system makes itself into a watched folder (a restore), so that recording can
// recognise them and not record them a second time.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.hpp"

namespace kelvoran {

struct OwnWriteMarker {
  std::string project_id;
  std::string key;           // project key of the written file
  std::string content_hash;  // hash of the bytes written
  MonotonicInstant at;
};

// A marker absorbs exactly one recording of its key and content, and only within this age.
inline constexpr std::chrono::seconds kOwnWriteLifetime{20};

// The marker list, in insertion order, under its own mutex.
class OwnWriteMarkers {
 public:
  // Drops expired markers, then appends.
  void add(OwnWriteMarker marker, MonotonicInstant now);
  // Drops expired markers, then removes the first marker equal in project, key and hash.
  // True when one was removed.
  bool consume(const std::string& project_id, const std::string& key, const std::string& content_hash,
               MonotonicInstant now);
  size_t size() const;

 private:
  void purge_locked(MonotonicInstant now);

  mutable std::mutex mutex_;
  std::vector<OwnWriteMarker> markers_;
};

}  // namespace kelvoran
