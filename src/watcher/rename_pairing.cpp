/*
 * Holds rename halves until a partner or their expiry takes them out. Halves with a cookie sit in
 * maps, where take finds them; those without sit in lists that only expire empties. Adding a half
 * does not look for its partner, so the caller has to try taking the opposite half first, or both
 * wait and expire separately. The current time is passed in by the caller.
 */
#include "watcher/rename_pairing.hpp"

#include <algorithm>

namespace kelvoran {
namespace {

// A half stamped later than `now` is not expired. The bound is inclusive, in step with
// time_to_next_expiry, which reports zero from exactly this age on.
bool expired(const RenameHalf& half, MonotonicInstant now, std::chrono::nanoseconds expiry) {
  return half.at <= now && now - half.at >= expiry;
}

void expire_list(std::vector<RenameHalf>& halves, MonotonicInstant now, std::chrono::nanoseconds expiry,
                 std::vector<std::string>& out) {
  std::erase_if(halves, [&](RenameHalf& half) {
    if (!expired(half, now, expiry)) return false;
    out.push_back(std::move(half.key));
    return true;
  });
}

void expire_map(std::unordered_map<uint32_t, RenameHalf>& halves, MonotonicInstant now,
                std::chrono::nanoseconds expiry, std::vector<std::string>& out) {
  for (auto it = halves.begin(); it != halves.end();) {
    if (expired(it->second, now, expiry)) {
      out.push_back(std::move(it->second.key));
      // erase returns the next iterator; the erased one can no longer be advanced.
      it = halves.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

std::optional<RenameHalf> RenamePairing::take(std::unordered_map<uint32_t, RenameHalf>& halves, uint32_t cookie) {
  auto it = halves.find(cookie);
  if (it == halves.end()) return std::nullopt;
  // Moved out first, because erase destroys the stored half.
  RenameHalf half = std::move(it->second);
  halves.erase(it);
  return half;
}

void RenamePairing::add_source(RenameHalf half, std::optional<uint32_t> cookie) {
  if (cookie) {
    sources_by_cookie_.insert_or_assign(*cookie, std::move(half));
  } else {
    sources_.push_back(std::move(half));
  }
}

void RenamePairing::add_destination(RenameHalf half, std::optional<uint32_t> cookie) {
  if (cookie) {
    destinations_by_cookie_.insert_or_assign(*cookie, std::move(half));
  } else {
    destinations_.push_back(std::move(half));
  }
}

ExpiredHalves RenamePairing::expire(MonotonicInstant now) {
  ExpiredHalves out;
  expire_map(sources_by_cookie_, now, expiry_, out.sources);
  expire_list(sources_, now, expiry_, out.sources);
  expire_map(destinations_by_cookie_, now, expiry_, out.destinations);
  expire_list(destinations_, now, expiry_, out.destinations);
  // Hash map order is unspecified, so sorting is what makes the result order repeatable.
  std::sort(out.sources.begin(), out.sources.end());
  std::sort(out.destinations.begin(), out.destinations.end());
  return out;
}

std::optional<std::chrono::nanoseconds> RenamePairing::time_to_next_expiry(MonotonicInstant now) const {
  std::optional<std::chrono::nanoseconds> least;
  auto consider = [&](const RenameHalf& half) {
    const auto age = half.at <= now ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - half.at)
                                    : std::chrono::nanoseconds(0);
    // With an expiry of 600 ms, a half aged 450 ms leaves 150 ms; one aged 700 ms leaves zero, not
    // a negative wait.
    const auto left = age >= expiry_ ? std::chrono::nanoseconds(0) : expiry_ - age;
    if (!least || left < *least) least = left;
  };
  for (const auto& half : sources_) consider(half);
  for (const auto& half : destinations_) consider(half);
  for (const auto& [cookie, half] : sources_by_cookie_) consider(half);
  for (const auto& [cookie, half] : destinations_by_cookie_) consider(half);
  return least;
}

size_t RenamePairing::size() const {
  return sources_.size() + destinations_.size() + sources_by_cookie_.size() + destinations_by_cookie_.size();
}

}  // namespace kelvoran
