/*
 * Routes each identity text to one of two stores: texts that content_key accepts go into a vector
 * sorted for binary search, the rest into a hash container under the text itself. The text
 * look-ups parse again and so reach the store that add chose. Both classes are filled, sealed,
 * then asked, as count_snapshot_rows does with the rows of one query.
 */
#include "maintenance/identity_keys.hpp"

#include <algorithm>
#include <limits>

namespace kelvoran {

void IdentitySet::add(std::string_view text) {
  if (const auto key = content_key(text)) keys_.push_back(*key);
  else odd_.emplace(text);
}

void IdentitySet::seal() {
  std::sort(keys_.begin(), keys_.end());
  // unique drops only equal neighbours, so the sort has to come first.
  keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
}

bool IdentitySet::contains(const ContentKey& key) const { return std::binary_search(keys_.begin(), keys_.end(), key); }

bool IdentitySet::contains_text(std::string_view text) const {
  if (const auto key = content_key(text)) return contains(*key);
  return odd_.contains(std::string(text));
}

void SnapshotCounts::add(std::string_view text, int64_t count) {
  if (const auto key = content_key(text)) keyed_.emplace_back(*key, count);
  else odd_.emplace(std::string(text), count);
}

void SnapshotCounts::seal() { std::sort(keyed_.begin(), keyed_.end()); }

int64_t SnapshotCounts::of(const ContentKey& key) const {
  // Pairs compare by key, then count; the smallest int64_t puts the probe at or before the key's
  // entry, whatever its count.
  const auto at = std::lower_bound(keyed_.begin(), keyed_.end(),
                                   std::pair<ContentKey, int64_t>{key, std::numeric_limits<int64_t>::min()});
  return at != keyed_.end() && at->first == key ? at->second : 0;
}

int64_t SnapshotCounts::of_text(std::string_view text) const {
  if (const auto key = content_key(text)) return of(*key);
  const auto at = odd_.find(std::string(text));
  return at != odd_.end() ? at->second : 0;
}

Result<SnapshotCounts> count_snapshot_rows(const DatabaseLock& lock) {
  SnapshotCounts counts;
  KV_ASSIGN(stmt, lock.prepare("SELECT content_hash, COUNT(*) FROM snapshots GROUP BY content_hash"));
  while (true) {
    KV_ASSIGN(row, stmt.step());
    if (!row) break;
    counts.add(stmt.column_text_view(0), stmt.column_int(1));
  }
  counts.seal();
  return counts;
}

}  // namespace kelvoran
