#pragma once
// Applying a restore plan: the one operation that writes into a watched folder. The version's
// stored bytes are proved against their hash, written beside the key and moved over it by one
// rename, proved again, and recorded once as a RESTORE event. An own-write marker left with the
// Recorder first keeps the watcher from recording the write a second time.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/ingest/recorder.hpp"
#include "analysis/ingest/watched_project.hpp"
#include "core/engine_error.hpp"
#include "core/json.hpp"
#include "database/database.hpp"
#include "database/records.hpp"
#include "restore/destination_locks.hpp"
#include "restore/restore_plan.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

struct RestoreOutcome {
  std::string project_id;
  std::string file_id;
  RestoreMode mode = RestoreMode::IN_PLACE;
  std::string written_path;  // the key written
  uint64_t bytes_written = 0;
  std::string verified_hash;
  std::string event_id;                     // empty when nothing was recorded
  std::optional<std::string> snapshot_id;   // the new version; none for a copy
  // Every event the restore wrote, in order: versions of the replaced content recorded first,
  // a retired occupant's deletion, the RESTORE event. Published as activity; not in the reply.
  std::vector<std::string> recorded_event_ids;
};

Json serialize_restore_outcome(const RestoreOutcome& outcome);

// What a restore works with.
struct RestoreContext {
  const Database& db;
  const ObjectStore& store;
  Recorder& recorder;
  DestinationLocks& locks;
};

// The length tests of apply_restore's arguments, in their order.
Status check_restore_arguments(const RestorePlan& plan, const std::optional<std::string>& copy_path);

// Applies the plan in the mode (for COPY under `copy_key`, else the plan's suggested copy key).
// The plan comes from the page and is trusted for nothing but the key to write and the disk
// state it saw: the version, its file and its project are read again and must agree with it.
//
// Before an in-place or forced write replaces a file whose content the archive does not hold,
// that content is recorded first; when it cannot be, nothing is written. Every refusal comes
// before the rename, so a refused restore leaves the disk and the archive as they were.
Result<RestoreOutcome> apply_restore_plan(const RestoreContext& context, const WatchedProject& project,
                                          const RestorePlan& plan, RestoreMode mode,
                                          const std::optional<std::string>& copy_key);

// The stored bytes a restore's new snapshot names, and where to put them back: the snapshot is
// written only in a lock hold that saw the object file present, since garbage collection
// removes unheld objects under that lock.
struct RestoredContent {
  const ObjectStore* store = nullptr;  // none: the presence is not confirmed
  std::string_view bytes{};            // the verified bytes, re-admitted when the file vanished
};

// Records the restore in one transaction and calls `put_in_place` (the rename) inside it, after
// every row was written and before COMMIT, so that a refused row never follows a changed disk.
// In place and forced: a snapshot of the version, the file ACTIVE again, any other live file at
// the key retired with a DELETE event. Then the project touched and the RESTORE event. A copy
// whose key begins with ".." is not recorded.
// `recorded_before` lists events already written for this restore (they lead recorded_event_ids).
Result<RestoreOutcome> commit_restore(const Database& db, const WatchedProject& project, const std::string& file_id,
                                      const SnapshotRecord& version, const std::string& key, RestoreMode mode,
                                      uint64_t bytes_written, const std::string& verified_hash,
                                      const std::function<Status()>& put_in_place,
                                      std::vector<std::string> recorded_before = {},
                                      RestoredContent content = {});

}  // namespace kelvoran
