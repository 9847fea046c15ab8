#pragma once
// Walks of the object store's folders: measuring it, listing its objects, and the database's
// own size on disk.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/content_hash.hpp"

namespace kelvoran {

// The threads a walk of the store reads its shard folders on: the processors this process may
// run on, at most 8. Every walk below answers, and logs, exactly what one thread walking the
// store would (threads == 1, which reads every folder on the calling thread in turn).
size_t default_store_walk_threads();

// Every regular file below the root except inside ".tmp": (count, total bytes). Never fails;
// unreadable entries are logged and skipped.
struct StoreMeasure {
  uint64_t count = 0;
  uint64_t bytes = 0;
};
StoreMeasure measure_object_store(const std::string& root, size_t threads = default_store_walk_threads());

// The files exactly two levels below the root whose folder and name form a ContentHash, with
// their sizes, in walk order. Never fails.
struct StoredObjectEntry {
  ContentHash content_hash{};
  uint64_t size = 0;
};
std::vector<StoredObjectEntry> list_stored_objects(const std::string& root,
                                                   size_t threads = default_store_walk_threads());

// Both of the above from one walk, each by its own rule (and with its own log line for what
// cannot be read): every regular file at any depth measured (entries named ".tmp" passed over at
// every depth, as the measure does), and those exactly two levels down whose folder and name form
// a ContentHash listed.
struct StoreWalk {
  StoreMeasure measure{};
  std::vector<StoredObjectEntry> objects{};
};
StoreWalk walk_object_store(const std::string& root, size_t threads = default_store_walk_threads());

// Sizes of the database file and its "-wal" and "-shm" files; a file that cannot be stat-ed counts 0.
uint64_t database_bytes_on_disk(const std::string& database_path);

}  // namespace kelvoran
