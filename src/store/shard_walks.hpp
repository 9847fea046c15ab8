#pragma once
// The shard folders of the object store walked on a few threads side by side. Each shard is a
// walk of its own; the walks are joined in the order of the list of shards, so the totals, the
// listed objects and the warnings are those of one thread walking the shards in turn.
#include <cstddef>
#include <string>
#include <vector>

#include "store/folder_walk.hpp"

namespace kelvoran {

// Walks root/<shard> (depth 1 and below) for each of `shards` on up to `threads` threads, the
// calling thread one of them (and the only one when no other can be started), then appends each
// shard's walk to `walk` in the order of `shards`.
void walk_shards_side_by_side(const std::string& root, const std::vector<std::string>& shards, WalkPurpose purpose,
                              size_t threads, FolderWalk& walk);

}  // namespace kelvoran
