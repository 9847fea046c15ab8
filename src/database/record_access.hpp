#pragma once
// Shared readers and writers of the history rows. Each is a plain function over a connection the
// caller already holds through lock_database: none takes the lock, opens a transaction or commits.
// Every SQLite failure comes back unchanged as the Database error.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.hpp"
#include "database/records.hpp"

namespace kelvoran {

// NotFound "project {id}" / "file {id}" / "snapshot {id}" when there is no such row.
Result<ProjectRecord> load_project(const DatabaseLock& db, std::string_view project_id);
Result<FileRecord> load_file(const DatabaseLock& db, std::string_view file_id);
Result<SnapshotRecord> load_snapshot(const DatabaseLock& db, std::string_view snapshot_id);

// The live (ACTIVE) file at a key, if any.
Result<std::optional<FileRecord>> find_live_file_at_path(const DatabaseLock& db, std::string_view project_id,
                                                         std::string_view key);
// The newest snapshot by created_at, then rowid.
Result<std::optional<SnapshotRecord>> latest_snapshot_of_file(const DatabaseLock& db, std::string_view file_id);

// Every live file at any depth below a directory key, matched byte for byte (never the
// directory's own key, never a sibling sharing its prefix, never another letter case), in byte
// order of current_path.
Result<std::vector<FileRecord>> list_files_under(const DatabaseLock& db, std::string_view project_id,
                                                 std::string_view directory_key);
// All files of a project, or those with one status, ordered by current_path COLLATE NOCASE.
Result<std::vector<FileRecord>> list_project_files(const DatabaseLock& db, std::string_view project_id,
                                                   std::optional<FileStatus> status = std::nullopt);
// The events with these ids in time order (timestamp, rowid); unknown ids are absent. An empty
// list runs no query.
Result<std::vector<HistoryEvent>> load_events_by_ids(const DatabaseLock& db, const std::vector<std::string>& ids);

// updated_at = now. An unknown id changes nothing and is no error.
Status touch_project(const DatabaseLock& db, std::string_view project_id);
// last_seen_at = instant, status = ACTIVE.
Status mark_file_seen(const DatabaseLock& db, std::string_view file_id, int64_t instant);

// Writes the event under a new "evt" id. Read it back with load_events_by_ids for the full record.
Result<InsertedEvent> insert_event(const DatabaseLock& db, const NewEvent& event);
// Upserts the objects row (size = stored_size when present, else size), inserts the snapshot under
// a new "snp" id, then counts the reference on the objects row.
Result<SnapshotRecord> insert_snapshot(const DatabaseLock& db, const NewSnapshot& snapshot);

}  // namespace kelvoran
