#include "ipc/commands/project_deletion.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kelvoran {
namespace {

// Below this many rows, editing the indexes is cheap whatever the share.
constexpr int64_t kRebuildFromRows = 10000;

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

// Gives the connection a page cache large enough for the deletion's working set for the life of
// the guard: with random record ids, every index the deleted rows sit in is touched at random
// places, and SQLite's default cache of 2 MiB turns that into re-reads of the same pages.
class DeletionCache {
 public:
  static Result<DeletionCache> engage(const DatabaseLock& lock) {
    KV_ASSIGN(was, query_int(lock.connection(), "PRAGMA cache_size"));
    KV_TRY(lock.execute(fmt::format("PRAGMA cache_size = {}", kDeletionCacheKib)));
    return DeletionCache(lock.connection(), was);
  }
  DeletionCache(DeletionCache&& other) noexcept : connection_(other.connection_), previous_(other.previous_) {
    other.connection_ = nullptr;
  }
  DeletionCache(const DeletionCache&) = delete;
  ~DeletionCache() {
    if (!connection_) return;
    const std::string restore = fmt::format("PRAGMA cache_size = {}", previous_);
    sqlite3_exec(connection_, restore.c_str(), nullptr, nullptr, nullptr);
    sqlite3_db_release_memory(connection_);
  }

 private:
  static constexpr int64_t kDeletionCacheKib = -262144;  // negative: KiB, here 256 MiB at most
  DeletionCache(sqlite3* connection, int64_t previous) : connection_(connection), previous_(previous) {}
  sqlite3* connection_;
  int64_t previous_;
};

Result<int64_t> count_with_project(const DatabaseLock& lock, const char* sql, const std::string& project_id) {
  KV_ASSIGN(stmt, lock.prepare(sql));
  KV_TRY(stmt.bind_text(1, project_id));
  KV_ASSIGN(row, stmt.step());
  return row ? stmt.column_int(0) : 0;
}

// The secondary indexes of a table, dropped for a deletion that removes most of its rows and
// made again from their own stored definitions once the rows are gone: rebuilding an index over
// what stays is far cheaper than taking a million scattered entries out of it one by one. Runs
// inside the deletion's transaction, so a failure leaves every index as it was.
class IndexesSetAside {
 public:
  static Result<IndexesSetAside> drop(const DatabaseLock& lock, const std::string& table) {
    IndexesSetAside aside;
    {
      KV_ASSIGN(stmt, lock.prepare("SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND tbl_name = ?1 "
                                   "AND sql IS NOT NULL ORDER BY name"));
      KV_TRY(stmt.bind_text(1, table));
      for (;;) {
        KV_ASSIGN(row, stmt.step());
        if (!row) break;
        aside.indexes_.emplace_back(stmt.column_text(0), stmt.column_text(1));
      }
    }
    for (const auto& [name, sql] : aside.indexes_) KV_TRY(lock.execute("DROP INDEX \"" + name + "\""));
    return aside;
  }
  Status rebuild(const DatabaseLock& lock) const {
    for (const auto& [name, sql] : indexes_) KV_TRY(lock.execute(sql));
    return {};
  }

 private:
  std::vector<std::pair<std::string, std::string>> indexes_;
};

// Whether `doomed` rows are most of the table's (then its indexes are rebuilt, not edited).
Result<bool> most_of(const DatabaseLock& lock, const char* table, int64_t doomed) {
  KV_ASSIGN(total, query_int(lock.connection(), std::string("SELECT COUNT(*) FROM ") + table));
  return doomed >= kRebuildFromRows && doomed * 2 > total;
}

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
  KV_ASSIGN(cache, DeletionCache::engage(lock));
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

  KV_ASSIGN(doomed_events, count_with_project(lock, "SELECT COUNT(*) FROM events WHERE project_id = ?1", project_id));
  KV_ASSIGN(doomed_snapshots, query_int(lock.connection(), "SELECT COUNT(*) FROM temp.deleted_snapshots"));
  KV_ASSIGN(most_events, most_of(lock, "events", doomed_events));
  KV_ASSIGN(most_snapshots, most_of(lock, "snapshots", doomed_snapshots));
  std::optional<IndexesSetAside> event_indexes;
  if (most_events) {
    KV_ASSIGN(aside, IndexesSetAside::drop(lock, "events"));
    event_indexes.emplace(std::move(aside));
  }
  // The project's events, and any event tied to one of its files (both cascade).
  KV_TRY(run_with_project(lock, "DELETE FROM events WHERE project_id = ?1", project_id));
  KV_TRY(run_with_project(lock, "DELETE FROM events WHERE file_id IN (SELECT id FROM files WHERE project_id = ?1)",
                          project_id));
  if (event_indexes) KV_TRY(event_indexes->rebuild(lock));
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

  std::optional<IndexesSetAside> snapshot_indexes;
  std::optional<IndexesSetAside> file_indexes;
  if (most_snapshots) {
    KV_ASSIGN(aside, IndexesSetAside::drop(lock, "snapshots"));
    snapshot_indexes.emplace(std::move(aside));
    KV_ASSIGN(files_aside, IndexesSetAside::drop(lock, "files"));
    file_indexes.emplace(std::move(files_aside));
  }
  KV_TRY(run_with_project(lock, "DELETE FROM snapshots WHERE file_id IN (SELECT id FROM files WHERE project_id = ?1)",
                          project_id));
  KV_TRY(run_with_project(lock, "DELETE FROM files WHERE project_id = ?1", project_id));
  if (snapshot_indexes) KV_TRY(snapshot_indexes->rebuild(lock));
  if (file_indexes) KV_TRY(file_indexes->rebuild(lock));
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
