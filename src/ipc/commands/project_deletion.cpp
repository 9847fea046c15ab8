#include "ipc/commands/project_deletion.hpp"

#include <fmt/format.h>

namespace kelvoran {
namespace {

// Switches foreign-key enforcement off for the life of the guard. The pragma is ignored inside
// a transaction, so the guard must be made before BEGIN and end after COMMIT or ROLLBACK.
class ForeignKeysOff {
 public:
  static Result<ForeignKeysOff> engage(const DatabaseLock& lock) {
    KV_ASSIGN(was_on, query_int(lock.connection(), "PRAGMA foreign_keys"));
    KV_TRY(lock.execute("PRAGMA foreign_keys = OFF"));
    return ForeignKeysOff(lock.connection(), was_on != 0);
  }
  ForeignKeysOff(ForeignKeysOff&& other) noexcept : connection_(other.connection_), restore_(other.restore_) {
    other.restore_ = false;
  }
  ForeignKeysOff(const ForeignKeysOff&) = delete;
  ~ForeignKeysOff() {
    if (restore_) sqlite3_exec(connection_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  }

 private:
  ForeignKeysOff(sqlite3* connection, bool restore) : connection_(connection), restore_(restore) {}
  sqlite3* connection_;
  bool restore_;
};

Status run_with_project(const DatabaseLock& lock, const char* sql, const std::string& project_id) {
  KV_ASSIGN(stmt, lock.prepare(sql));
  KV_TRY(stmt.bind_text(1, project_id));
  KV_TRY(stmt.execute());
  return {};
}

// The first row PRAGMA foreign_key_check reports, as "{table} row {rowid} -> {parent}".
Result<std::optional<std::string>> first_broken_reference(const DatabaseLock& lock) {
  KV_ASSIGN(check, lock.prepare("PRAGMA foreign_key_check"));
  KV_ASSIGN(row, check.step());
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(
      fmt::format("{} row {} -> {}", check.column_text(0), check.column_text(1), check.column_text(2)));
}

}  // namespace

Result<bool> delete_project_rows(const DatabaseLock& lock, const std::string& project_id) {
  KV_ASSIGN(keys_off, ForeignKeysOff::engage(lock));
  KV_ASSIGN(tx, Transaction::begin(lock));

  {
    KV_ASSIGN(exists, lock.prepare("SELECT 1 FROM projects WHERE id = ?1"));
    KV_TRY(exists.bind_text(1, project_id));
    KV_ASSIGN(found, exists.step());
    if (!found) return false;
  }

  KV_TRY(lock.execute("CREATE TEMP TABLE IF NOT EXISTS deleted_snapshots (id TEXT PRIMARY KEY) WITHOUT ROWID"));
  KV_TRY(lock.execute("DELETE FROM temp.deleted_snapshots"));
  KV_TRY(run_with_project(lock,
                          "INSERT INTO temp.deleted_snapshots (id) SELECT s.id FROM snapshots s "
                          "JOIN files f ON f.id = s.file_id WHERE f.project_id = ?1",
                          project_id));

  // The project's events, and any event tied to one of its files (both cascade).
  KV_TRY(run_with_project(lock, "DELETE FROM events WHERE project_id = ?1", project_id));
  KV_TRY(run_with_project(lock, "DELETE FROM events WHERE file_id IN (SELECT id FROM files WHERE project_id = ?1)",
                          project_id));
  // References to the deleted snapshots from rows that stay (ON DELETE SET NULL): one pass each.
  KV_TRY(lock.execute(
      "UPDATE events SET "
      "previous_snapshot_id = CASE WHEN previous_snapshot_id IN temp.deleted_snapshots THEN NULL "
      "ELSE previous_snapshot_id END, "
      "snapshot_id = CASE WHEN snapshot_id IN temp.deleted_snapshots THEN NULL ELSE snapshot_id END, "
      "source_snapshot_id = CASE WHEN source_snapshot_id IN temp.deleted_snapshots THEN NULL "
      "ELSE source_snapshot_id END "
      "WHERE previous_snapshot_id IN temp.deleted_snapshots OR snapshot_id IN temp.deleted_snapshots "
      "OR source_snapshot_id IN temp.deleted_snapshots"));
  KV_TRY(lock.execute("UPDATE artifacts SET snapshot_id = NULL WHERE snapshot_id IN temp.deleted_snapshots"));

  KV_TRY(run_with_project(lock, "DELETE FROM snapshots WHERE file_id IN (SELECT id FROM files WHERE project_id = ?1)",
                          project_id));
  KV_TRY(run_with_project(lock, "DELETE FROM files WHERE project_id = ?1", project_id));
  KV_TRY(run_with_project(lock, "DELETE FROM projects WHERE id = ?1", project_id));
  KV_TRY(lock.execute("DELETE FROM temp.deleted_snapshots"));

  KV_ASSIGN(broken, first_broken_reference(lock));
  if (broken) {
    return fail(internal_error(fmt::format(
        "deleting project {} would leave a reference to a missing row ({}); nothing was deleted", project_id, *broken)));
  }
  KV_TRY(tx.commit());
  return true;
}

}  // namespace kelvoran
