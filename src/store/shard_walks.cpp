/*
 * Spreads the shard walks over threads that draw indexes from a shared counter, keeps each result
 * in a slot of its own, and merges the slots once the threads are done.
 */
#include "store/shard_walks.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/parallel_parts.hpp"
#include "core/thread_name.hpp"

namespace kelvoran {

void walk_shards_side_by_side(const std::string& root, const std::vector<std::string>& shards, WalkPurpose purpose,
                              size_t threads, FolderWalk& walk) {
  // std::clamp below needs an upper bound of at least 1.
  if (shards.empty()) return;
  std::vector<FolderWalk> parts(shards.size());
  // Shards differ in size, so each thread takes the next shard no one has started.
  std::atomic<size_t> next{0};
  run_parts_at_once(std::clamp<size_t>(threads, 1, shards.size()), [&](size_t part) {
    if (part > 0) set_current_thread_name("kelvoran-walk");
    for (size_t at = next++; at < shards.size(); at = next++) {
      // The counter gives out each index once, so parts[at] has a single writer and needs no lock.
      walk_store_folder(root + "/" + shards[at], 1, shards[at], purpose, parts[at]);
    }
  });
  size_t listed = walk.found.objects.size();
  for (const FolderWalk& part : parts) listed += part.found.objects.size();
  walk.found.objects.reserve(listed);
  for (FolderWalk& part : parts) append_walk(walk, std::move(part));
}

}  // namespace kelvoran
