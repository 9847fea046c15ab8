#include "analysis/ingest/key_claims.hpp"

namespace kelvoran {

KeyClaims::Claim KeyClaims::claim(const std::string& project_id, const std::string& key) {
  std::string name;
  name.reserve(project_id.size() + 1 + key.size());
  name.append(project_id).push_back('\0');
  name.append(key);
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
  released_.notify_all();
}

}  // namespace kelvoran
