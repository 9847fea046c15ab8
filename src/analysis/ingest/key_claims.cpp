/*
 * Keeps the set of keys being recorded, guarded by one mutex. A Claim stands for one entry in the
 * set, and its destructor removes that entry and wakes the waiters.
 */
#include "analysis/ingest/key_claims.hpp"

namespace kelvoran {

namespace {

std::string claim_name(const std::string& project_id, const std::string& key) {
  std::string name;
  name.reserve(project_id.size() + 1 + key.size());
  // The NUL separator keeps pairs apart: without it, "ab" with "c" and "a" with "bc" would share a
  // name.
  name.append(project_id).push_back('\0');
  name.append(key);
  return name;
}

}  // namespace

std::optional<KeyClaims::Claim> KeyClaims::try_claim(const std::string& project_id, const std::string& key) {
  std::string name = claim_name(project_id, key);
  std::lock_guard lock(mutex_);
  if (busy_.contains(name)) return std::nullopt;
  busy_.insert(name);
  return std::optional<Claim>(std::in_place, *this, std::move(name));
}

KeyClaims::Claim KeyClaims::claim(const std::string& project_id, const std::string& key) {
  std::string name = claim_name(project_id, key);
  std::unique_lock lock(mutex_);
  released_.wait(lock, [&] { return !busy_.contains(name); });
  busy_.insert(name);
  return Claim(*this, std::move(name));
}

void KeyClaims::release(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    busy_.erase(name);
  }
  // Waiters for different keys share this condition variable, so waking just one could pick a
  // thread whose key is still busy.
  released_.notify_all();
}

}  // namespace kelvoran
