#pragma once
// The few totals of the object store and the database that the status bar shows.
#include <cstdint>
#include <string>

#include "core/archive_paths.hpp"
#include "core/json.hpp"

namespace kelvoran {

struct StorageStats {
  std::string data_dir;
  uint64_t database_bytes = 0;
  uint64_t object_count = 0;
  uint64_t object_bytes = 0;
};

// Measured afresh from the disk; never fails (what cannot be read counts 0).
StorageStats measure_storage_stats(const ArchivePaths& paths);

// {data_dir, database_bytes, object_count, object_bytes}, in that order.
Json storage_stats_json(const StorageStats& stats);

}  // namespace kelvoran
