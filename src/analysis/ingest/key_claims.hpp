#pragma once
// One recording at a time per project key: the watcher, a rescan and a restore may all record
// the same key at once, and without this both could find it untracked and record its first
// version twice. A claim is not a lock held over other locks: it is taken and released under a
// mutex of its own, and waits only for another recording of the same key to finish.
#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_set>

namespace kelvoran {

class KeyClaims {
 public:
  class Claim {
   public:
    Claim(KeyClaims& owner, std::string name) : owner_(&owner), name_(std::move(name)) {}
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() { owner_->release(name_); }

   private:
    KeyClaims* owner_;
    std::string name_;
  };

  // Waits until no other thread records this key of this project, then claims it.
  Claim claim(const std::string& project_id, const std::string& key);

 private:
  void release(const std::string& name);

  std::mutex mutex_;
  std::condition_variable released_;
  std::unordered_set<std::string> busy_;
};

}  // namespace kelvoran
