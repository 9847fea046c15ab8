/*
 * Puts the store's file count and bytes together with the database's size on disk, then turns them
 * into JSON; nothing is kept between calls.
 */
#include "maintenance/storage_stats.hpp"

#include "store/object_store.hpp"

namespace kelvoran {

StorageStats measure_storage_stats(const ArchivePaths& paths) {
  // Count and bytes come from one measuring call, so both describe the same look at the store.
  const StoreMeasure store = measure_object_store(paths.objects);
  return StorageStats{
      .data_dir = paths.data_dir,
      .database_bytes = database_bytes_on_disk(paths.database),
      .object_count = store.count,
      .object_bytes = store.bytes,
  };
}

Json storage_stats_json(const StorageStats& stats) {
  Json json = Json::object();
  json["data_dir"] = stats.data_dir;
  json["database_bytes"] = static_cast<int64_t>(stats.database_bytes);
  json["object_count"] = static_cast<int64_t>(stats.object_count);
  json["object_bytes"] = static_cast<int64_t>(stats.object_bytes);
  return json;
}

}  // namespace kelvoran
