#pragma once
// Garbage collection: deletes from the object store the bytes that nothing holds any more and
// the residue of writes that never reached the objects table, then brings objects.ref_count
// back in line with the snapshot rows. What holds content is read from the holders themselves
// at the moment of asking, never from ref_count. A dry run walks the same way and only counts.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"
#include "database/database.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

// An unrecorded file younger than this may be a write in progress (the store places a file
// before its objects row is written), so it is left alone.
inline constexpr int64_t kOrphanAgeLimitSeconds = 900;

struct GarbageCollectionResult {
  int64_t objects_deleted = 0;
  int64_t bytes_freed = 0;
  int64_t orphans_deleted = 0;
  int64_t orphans_retained = 0;
  int64_t ledger_repaired = 0;
  std::vector<std::string> failures{};  // "{12 hex}: {error}", in walk order
  bool dry_run = false;
};

// Seams for tests.
struct CollectionHooks {
  // Called just before the held re-check of each removal (outside the lock).
  std::function<void(std::string_view content_hash)> before_removal{};
  // Called within each removal batch's lock hold, before its first removal, with the batch's
  // number (from 0).
  std::function<void(size_t batch)> in_batch_hold{};
};

// Walk, held set, recorded set, then each stored file in walk order, then the rows that say
// their bytes are kept while no file is there and nothing holds them. Every removal re-checks
// the live holders, commits its row change and then unlinks the file within one lock_database
// hold, so a holder committed by a writer that saw the file present is never left without its
// bytes, and a kill leaves no row claiming bytes that are gone.
Result<GarbageCollectionResult> run_garbage_collection(const Database& database, const ObjectStore& store,
                                                       bool dry_run, const CollectionHooks& hooks = {});

// "DELETE FROM objects WHERE content_hash = ?1": the number of rows changed. Refused by the
// foreign key while a snapshot row (stored or released) still names the content.
Result<int64_t> delete_object_row(const Database& database, std::string_view content_hash);

// Removes the shard folders below the objects folder that are empty (rmdir only; never ".tmp",
// never a symbolic link) and answers how many. Whatever cannot be read or removed is skipped.
int64_t remove_empty_shard_folders(const std::string& objects_root);

// {objects_deleted, bytes_freed, orphans_deleted, orphans_retained, ledger_repaired, failures, dry_run}.
std::string write_garbage_collection_result(const GarbageCollectionResult& result);

}  // namespace kelvoran
