#pragma once
// Pairs the two halves of a rename that the notifier reports separately. Halves with a cookie
// pair by cookie; halves without one, and halves whose partner never comes (a move out of or
// into the project), expire after delete_settle.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/clock.hpp"

namespace kelvoran {

struct RenameHalf {
  std::string key;
  MonotonicInstant at;  // when its event was handled
};

struct ExpiredHalves {
  std::vector<std::string> sources;       // ascending byte order
  std::vector<std::string> destinations;  // ascending byte order
};

// One per watcher thread; never shared.
class RenamePairing {
 public:
  explicit RenamePairing(std::chrono::nanoseconds expiry) : expiry_(expiry) {}

  // Takes the waiting partner with this cookie out of the pairing.
  std::optional<RenameHalf> take_source(uint32_t cookie) { return take(sources_by_cookie_, cookie); }
  std::optional<RenameHalf> take_destination(uint32_t cookie) { return take(destinations_by_cookie_, cookie); }

  // Stores a half to wait for its partner (under its cookie, replacing one stored there before).
  void add_source(RenameHalf half, std::optional<uint32_t> cookie);
  void add_destination(RenameHalf half, std::optional<uint32_t> cookie);

  // Removes every half at least `expiry` old.
  ExpiredHalves expire(MonotonicInstant now);

  // Time until the oldest waiting half expires (zero when one is due); none when empty.
  std::optional<std::chrono::nanoseconds> time_to_next_expiry(MonotonicInstant now) const;

  size_t size() const;

 private:
  static std::optional<RenameHalf> take(std::unordered_map<uint32_t, RenameHalf>& halves, uint32_t cookie);

  std::vector<RenameHalf> sources_;
  std::vector<RenameHalf> destinations_;
  std::chrono::nanoseconds expiry_;
  std::unordered_map<uint32_t, RenameHalf> sources_by_cookie_;
  std::unordered_map<uint32_t, RenameHalf> destinations_by_cookie_;
};

}  // namespace kelvoran
