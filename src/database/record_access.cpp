/*
 * Reads and writes the projects, files, snapshots, events and objects rows through statements
 * prepared on the caller's locked connection. Readers share one path: prepare_with_id binds the
 * main id as ?1, the function binds what remains, and first_row or collect_rows steps the
 * statement and maps each row. Writers run one statement each, except insert_snapshot, which
 * changes two tables in three steps. Those steps become one unit only inside a transaction held by
 * the caller.
 */
#include "database/record_access.hpp"

#include <fmt/format.h>

#include "core/clock.hpp"
#include "database/object_rows.hpp"
#include "database/record_id.hpp"

namespace kelvoran {
namespace {

// map reads the row the statement stands on, so it must run before the next step. A failed step
// discards the rows gathered so far and returns the error.
template <class Record, class Mapper>
Result<std::vector<Record>> collect_rows(Statement& stmt, Mapper map) {
  std::vector<Record> rows;
  for (;;) {
    KV_ASSIGN(has_row, stmt.step());
    if (!has_row) break;
    rows.push_back(map(stmt));
  }
  return rows;
}

// Steps once and ignores any further rows, so a query that can match several needs its own ORDER
// BY to decide which one comes back.
template <class Record, class Mapper>
Result<std::optional<Record>> first_row(Statement& stmt, Mapper map) {
  KV_ASSIGN(has_row, stmt.step());
  if (!has_row) return std::optional<Record>();
  return std::optional<Record>(map(stmt));
}

// The sql must use ?1 for the id. The statement is returned unstepped, so callers can still bind
// ?2 and above.
Result<Statement> prepare_with_id(const DatabaseLock& db, const std::string& sql, std::string_view id) {
  KV_ASSIGN(stmt, db.prepare(sql));
  KV_TRY(stmt.bind_text(1, id));
  return stmt;
}

}  // namespace

Result<ProjectRecord> load_project(const DatabaseLock& db, std::string_view project_id) {
  KV_ASSIGN(stmt, prepare_with_id(db, fmt::format("SELECT {} FROM projects WHERE id = ?1", PROJECT_COLUMNS), project_id));
  KV_ASSIGN(row, first_row<ProjectRecord>(stmt, map_project_row));
  // A missing row is an error here, unlike in find_live_file_at_path and latest_snapshot_of_file,
  // where an empty optional is a normal answer.
  if (!row) return fail(not_found(fmt::format("project {}", project_id)));
  return std::move(*row);
}

Result<FileRecord> load_file(const DatabaseLock& db, std::string_view file_id) {
  KV_ASSIGN(stmt, prepare_with_id(db, fmt::format("SELECT {} FROM files WHERE id = ?1", FILE_COLUMNS), file_id));
  KV_ASSIGN(row, first_row<FileRecord>(stmt, map_file_row));
  if (!row) return fail(not_found(fmt::format("file {}", file_id)));
  return std::move(*row);
}

Result<SnapshotRecord> load_snapshot(const DatabaseLock& db, std::string_view snapshot_id) {
  KV_ASSIGN(stmt,
            prepare_with_id(db, fmt::format("SELECT {} FROM snapshots WHERE id = ?1", SNAPSHOT_COLUMNS), snapshot_id));
  KV_ASSIGN(row, first_row<SnapshotRecord>(stmt, map_snapshot_row));
  if (!row) return fail(not_found(fmt::format("snapshot {}", snapshot_id)));
  return std::move(*row);
}

Result<std::optional<FileRecord>> find_live_file_at_path(const DatabaseLock& db, std::string_view project_id,
                                                         std::string_view key) {
  KV_ASSIGN(stmt, prepare_with_id(db,
                                  fmt::format("SELECT {} FROM files WHERE project_id = ?1 AND current_path = ?2 "
                                              "AND status = 'ACTIVE'",
                                              FILE_COLUMNS),
                                  project_id));
  KV_TRY(stmt.bind_text(2, key));
  return first_row<FileRecord>(stmt, map_file_row);
}

// rowid breaks ties: of two snapshots created in the same millisecond, the one with the higher
// rowid is returned.
Result<std::optional<SnapshotRecord>> latest_snapshot_of_file(const DatabaseLock& db, std::string_view file_id) {
  KV_ASSIGN(stmt, prepare_with_id(db,
                                  fmt::format("SELECT {} FROM snapshots WHERE file_id = ?1 "
                                              "ORDER BY created_at DESC, rowid DESC LIMIT 1",
                                              SNAPSHOT_COLUMNS),
                                  file_id));
  return first_row<SnapshotRecord>(stmt, map_snapshot_row);
}

Result<std::vector<FileRecord>> list_files_under(const DatabaseLock& db, std::string_view project_id,
                                                 std::string_view directory_key) {
  // A byte range instead of LIKE: LIKE ignores ASCII case, so the folder "Art" would also claim
  // the files of "art/". Every key below the folder starts with key + "/", and '0' is the byte
  // after '/', so [key + "/", key + "0") is exactly that set, read from the live-path index.
  const std::string low = std::string(directory_key) + "/";
  const std::string high = std::string(directory_key) + "0";
  KV_ASSIGN(stmt, prepare_with_id(db,
                                  fmt::format("SELECT {} FROM files WHERE project_id = ?1 AND status = 'ACTIVE' "
                                              "AND current_path >= ?2 AND current_path < ?3 ORDER BY current_path",
                                              FILE_COLUMNS),
                                  project_id));
  KV_TRY(stmt.bind_text(2, low));
  KV_TRY(stmt.bind_text(3, high));
  return collect_rows<FileRecord>(stmt, map_file_row);
}

Result<std::vector<FileRecord>> list_project_files(const DatabaseLock& db, std::string_view project_id,
                                                   std::optional<FileStatus> status) {
  // The two texts differ because ?2 may exist only when a status is given; binding a parameter the
  // statement lacks is an error in SQLite.
  const std::string sql =
      status ? fmt::format("SELECT {} FROM files WHERE project_id = ?1 AND status = ?2 "
                           "ORDER BY current_path COLLATE NOCASE",
                           FILE_COLUMNS)
             : fmt::format("SELECT {} FROM files WHERE project_id = ?1 ORDER BY current_path COLLATE NOCASE",
                           FILE_COLUMNS);
  KV_ASSIGN(stmt, prepare_with_id(db, sql, project_id));
  if (status) KV_TRY(stmt.bind_text(2, file_status_text(*status)));
  return collect_rows<FileRecord>(stmt, map_file_row);
}

// An id given twice still yields one event, and the order follows time, not the list, so results
// cannot be matched to ids by position.
Result<std::vector<HistoryEvent>> load_events_by_ids(const DatabaseLock& db, const std::vector<std::string>& ids) {
  if (ids.empty()) return std::vector<HistoryEvent>();
  std::string placeholders;
  // Bare question marks are numbered from 1 from left to right, which is why ids[i] is bound at i
  // + 1 below.
  for (size_t i = 0; i < ids.size(); ++i) placeholders += i == 0 ? "?" : ",?";
  KV_ASSIGN(stmt, db.prepare(fmt::format("{} WHERE e.id IN ({}) ORDER BY e.timestamp ASC, e.rowid ASC", EVENT_SELECT,
                                         placeholders)));
  for (size_t i = 0; i < ids.size(); ++i) KV_TRY(stmt.bind_text(static_cast<int>(i + 1), ids[i]));
  return collect_rows<HistoryEvent>(stmt, map_event_row);
}

Status touch_project(const DatabaseLock& db, std::string_view project_id) {
  KV_ASSIGN(stmt, prepare_with_id(db, "UPDATE projects SET updated_at = ?2 WHERE id = ?1", project_id));
  KV_TRY(stmt.bind_int(2, unix_millis()));
  KV_TRY(stmt.execute());
  return {};
}

// Sets the status whatever it was before, so a file marked deleted becomes live again at the
// current_path its row still holds. The instant is written as given, even when it is earlier than
// the stored one.
Status mark_file_seen(const DatabaseLock& db, std::string_view file_id, int64_t instant) {
  KV_ASSIGN(stmt, prepare_with_id(db, "UPDATE files SET last_seen_at = ?2, status = 'ACTIVE' WHERE id = ?1", file_id));
  KV_TRY(stmt.bind_int(2, instant));
  KV_TRY(stmt.execute());
  return {};
}

Result<InsertedEvent> insert_event(const DatabaseLock& db, const NewEvent& event) {
  // The id is made before the insert so that the row and the returned value carry the same one.
  // The result is a copy of the input, not a row read back.
  InsertedEvent inserted{new_record_id("evt"), event};
  KV_ASSIGN(stmt, db.prepare("INSERT INTO events (id, project_id, file_id, event_type, timestamp, previous_path, "
                             "new_path, previous_snapshot_id, snapshot_id, source_snapshot_id, evidence) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
  KV_TRY(stmt.bind_text(1, inserted.id));
  KV_TRY(stmt.bind_text(2, event.project_id));
  KV_TRY(stmt.bind_optional_text(3, event.file_id));
  KV_TRY(stmt.bind_text(4, event_type_text(event.event_type)));
  KV_TRY(stmt.bind_int(5, event.timestamp));
  KV_TRY(stmt.bind_optional_text(6, event.previous_path));
  KV_TRY(stmt.bind_optional_text(7, event.new_path));
  KV_TRY(stmt.bind_optional_text(8, event.previous_snapshot_id));
  KV_TRY(stmt.bind_optional_text(9, event.snapshot_id));
  KV_TRY(stmt.bind_optional_text(10, event.source_snapshot_id));
  KV_TRY(stmt.bind_text(11, event_evidence_text(event.evidence)));
  KV_TRY(stmt.execute());
  return inserted;
}

// The order matters: the objects row must exist before the last step, because an UPDATE that
// matches no row succeeds silently and the reference would go uncounted. If a later step fails,
// the earlier writes stay in place until the caller rolls back.
Result<SnapshotRecord> insert_snapshot(const DatabaseLock& db, const NewSnapshot& snapshot) {
  // The two sizes can differ: with size 1000 and stored_size 300, a new objects row records 300
  // while the snapshot row keeps 1000.
  KV_TRY(upsert_object_row(db, snapshot.content_hash, snapshot.stored_size.value_or(snapshot.size), snapshot.stored,
                           snapshot.created_at));
  SnapshotRecord record{
      .id = new_record_id("snp"),
      .file_id = snapshot.file_id,
      .content_hash = snapshot.content_hash,
      .size = snapshot.size,
      .mime_type = snapshot.mime_type,
      .extension = snapshot.extension,
      .stored = snapshot.stored,
      .captured_at = snapshot.captured_at,
      .created_at = snapshot.created_at,
  };
  {
    KV_ASSIGN(stmt, db.prepare("INSERT INTO snapshots (id, file_id, content_hash, size, mime_type, extension, stored, "
                               "captured_at, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
    KV_TRY(stmt.bind_text(1, record.id));
    KV_TRY(stmt.bind_text(2, record.file_id));
    KV_TRY(stmt.bind_text(3, record.content_hash));
    KV_TRY(stmt.bind_int(4, record.size));
    KV_TRY(stmt.bind_optional_text(5, record.mime_type));
    KV_TRY(stmt.bind_optional_text(6, record.extension));
    KV_TRY(stmt.bind_int(7, record.stored ? 1 : 0));
    KV_TRY(stmt.bind_int(8, record.captured_at));
    KV_TRY(stmt.bind_int(9, record.created_at));
    KV_TRY(stmt.execute());
  }
  // A new objects row starts at 0, so its first snapshot brings it to 1 and a second one with the
  // same hash to 2. Snapshots whose bytes were not stored are counted as well.
  KV_ASSIGN(count, db.prepare("UPDATE objects SET ref_count = ref_count + 1 WHERE content_hash = ?1"));
  KV_TRY(count.bind_text(1, record.content_hash));
  KV_TRY(count.execute());
  return record;
}

}  // namespace kelvoran
