#include "store/store_walk.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/processor_count.hpp"
#include "store/folder_walk.hpp"
#include "store/shard_walks.hpp"

namespace kelvoran {

namespace {

constexpr size_t kMostWalkThreads = 8;

// The root is read on the calling thread; its folders (the shards) are then walked in turn by
// one thread, or side by side by several and joined in the root's order.
StoreWalk walk_for(const std::string& root, WalkPurpose purpose, size_t threads) {
  FolderWalk walk;
  if (threads <= 1) {
    walk_store_folder(root, 0, {}, purpose, walk);
  } else {
    std::vector<std::string> shards;
    walk_store_folder(root, 0, {}, purpose, walk, &shards);
    walk_shards_side_by_side(root, shards, purpose, threads, walk);
  }
  log_walk_warnings(walk);
  return std::move(walk.found);
}

}  // namespace

size_t default_store_walk_threads() { return std::min(usable_processor_count(), kMostWalkThreads); }

StoreWalk walk_object_store(const std::string& root, size_t threads) {
  return walk_for(root, {.measure = true, .list = true}, threads);
}

StoreMeasure measure_object_store(const std::string& root, size_t threads) {
  return walk_for(root, {.measure = true}, threads).measure;
}

std::vector<StoredObjectEntry> list_stored_objects(const std::string& root, size_t threads) {
  return walk_for(root, {.list = true}, threads).objects;
}

uint64_t database_bytes_on_disk(const std::string& database_path) {
  uint64_t total = 0;
  for (const std::string& path : {database_path, database_path + "-wal", database_path + "-shm"}) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
  }
  return total;
}

}  // namespace kelvoran
