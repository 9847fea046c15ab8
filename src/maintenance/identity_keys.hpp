#pragma once
// Sets and counts over the identities of a whole store, keyed by ContentKey in sorted vectors:
// no allocation per identity and no hashing of 64-character texts. A text that is not a
// ContentHash (a damaged row) can never name a stored file; it is kept as text so that it still
// answers for itself.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/engine_error.hpp"
#include "database/database.hpp"
#include "store/content_key.hpp"

namespace kelvoran {

class IdentitySet {
 public:
  void add(std::string_view text);
  // Sorts and removes duplicates; call once, after the last add and before any look-up.
  void seal();
  bool contains(const ContentKey& key) const;
  bool contains_text(std::string_view text) const;  // any text, a ContentHash or not
  size_t size() const { return keys_.size() + odd_.size(); }

 private:
  std::vector<ContentKey> keys_;
  std::unordered_set<std::string> odd_;
};

// How many snapshot rows name each identity (stored or released).
class SnapshotCounts {
 public:
  void add(std::string_view text, int64_t count);
  void seal();
  int64_t of(const ContentKey& key) const;
  int64_t of_text(std::string_view text) const;  // any text, a ContentHash or not

 private:
  std::vector<std::pair<ContentKey, int64_t>> keyed_;
  std::unordered_map<std::string, int64_t> odd_;
};

// One pass over the snapshots' content-hash index, within the caller's lock hold.
Result<SnapshotCounts> count_snapshot_rows(const DatabaseLock& lock);

}  // namespace kelvoran
