#pragma once
// One recording at a time per project key: the watcher, a rescan and a restore may all record
// the same key at once, and without this both could find it untracked and record its first
// version twice. A claim is not a lock held over other locks: it is taken and released under a
// mutex of its own, and waits only for another recording of the same key to finish.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

namespace kelvoran {

class KeyClaims {
 public:
  class Claim {
   public:
    Claim(KeyClaims& owner, std::string name) : owner_(&owner), name_(std::move(name)) {}
    // A recording batch keeps the claims of its versions until their rows are written.
    Claim(Claim&& other) noexcept : owner_(other.owner_), name_(std::move(other.name_)) { other.owner_ = nullptr; }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    Claim& operator=(Claim&& other) noexcept {
      if (this != &other) {
        if (owner_) owner_->release(name_);
        owner_ = other.owner_;
        name_ = std::move(other.name_);
        other.owner_ = nullptr;
      }
      return *this;
    }
    ~Claim() {
      if (owner_) owner_->release(name_);
    }

   private:
    KeyClaims* owner_;
    std::string name_;
  };

  // Waits until no other thread records this key of this project, then claims it.
  Claim claim(const std::string& project_id, const std::string& key);
  // The claim when no other thread holds the key now; none (and nothing claimed) otherwise.
  std::optional<Claim> try_claim(const std::string& project_id, const std::string& key);

 private:
  void release(const std::string& name);

  std::mutex mutex_;
  std::condition_variable released_;
  std::unordered_set<std::string> busy_;
};

}  // namespace kelvoran
