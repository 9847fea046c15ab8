#pragma once
// Writers that replace a file through a temporary file beside it (a restore, an export) take the
// destination's lock first: the temporary name holds only the process id, so two writers of one
// destination in this process would otherwise write into the same temporary file. The lock is
// keyed by the destination's folder identity (device and inode) and file name, so two spellings
// of one place share it.
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

namespace kelvoran {

class DestinationLocks {
 public:
  // Held while it lives; blocks until no other holder of the key is left.
  class Guard {
   public:
    Guard(DestinationLocks* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    Guard(Guard&& other) noexcept : owner_(other.owner_), key_(std::move(other.key_)) { other.owner_ = nullptr; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard();

   private:
    DestinationLocks* owner_;
    std::string key_;
  };

  Guard acquire(const std::string& key);
  // Number of keys held now, and of callers waiting for one (tests).
  size_t held() const;
  size_t waiting() const;

 private:
  void release(const std::string& key);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> held_;
  size_t waiting_ = 0;
};

}  // namespace kelvoran
