#include "ipc/commands/project_deletion.hpp"

#include "database/id_set.hpp"
#include "database/reference_check.hpp"

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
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

// Holds off the connection's automatic write-back of the write-ahead log for the life of the
// guard. A deletion of most of an archive leaves about the archive's size in the log (every
// freed page is written as zeros: secure delete keeps the deleted rows out of the file's free
// pages); written back inside the commit, that would double the deletion's time under the lock.
// The caller hands it to Database::write_back_log once the lock is released.
class AutomaticWriteBackHeld {
 public:
  static Result<AutomaticWriteBackHeld> engage(const DatabaseLock& lock) {
    KV_ASSIGN(was, query_int(lock.connection(), "PRAGMA wal_autocheckpoint"));
    KV_TRY(lock.execute("PRAGMA wal_autocheckpoint = 0"));
    return AutomaticWriteBackHeld(lock.connection(), was);
  }
  AutomaticWriteBackHeld(AutomaticWriteBackHeld&& other) noexcept
      : connection_(other.connection_), pages_(other.pages_) {
    other.connection_ = nullptr;
  }
  AutomaticWriteBackHeld(const AutomaticWriteBackHeld&) = delete;
  ~AutomaticWriteBackHeld() {
    if (!connection_) return;
    const std::string restore = fmt::format("PRAGMA wal_autocheckpoint = {}", pages_);
    sqlite3_exec(connection_, restore.c_str(), nullptr, nullptr, nullptr);
  }

 private:
  AutomaticWriteBackHeld(sqlite3* connection, int64_t pages) : connection_(connection), pages_(pages) {}
  sqlite3* connection_;
  int64_t pages_;
};

// Gives the connection a page cache large enough for the deletion's working set for the life of
// the guard: with random record ids, every index the deleted rows sit in is touched at random
// places, and SQLite's default cache of 2 MiB turns that into re-reads of the same pages. The
// database file is also mapped for the same time: the deletion reads every page of the tables
// it edits, many more than once once the cache turns over, and a mapped page is read in place
// instead of copied out of the file by a system call (a quarter less time for the deletion of
// a million interleaved events). Writes still go through the cache and the log.
class DeletionCache {
 public:
  static Result<DeletionCache> engage(const DatabaseLock& lock) {
    KV_ASSIGN(was, query_int(lock.connection(), "PRAGMA cache_size"));
    KV_ASSIGN(temp_was, query_int(lock.connection(), "PRAGMA temp.cache_size"));
    KV_ASSIGN(mapped_was, query_int(lock.connection(), "PRAGMA mmap_size"));
    DeletionCache cache(lock.connection(), was, temp_was, mapped_was);
    KV_TRY(lock.execute(fmt::format("PRAGMA cache_size = {0}; PRAGMA temp.cache_size = {0}; PRAGMA mmap_size = {1}",
                                    kDeletionCacheKib, kDeletionMapBytes)));
    return cache;
  }
  DeletionCache(DeletionCache&& other) noexcept
      : connection_(other.connection_),
        previous_(other.previous_),
        temp_previous_(other.temp_previous_),
        mapped_previous_(other.mapped_previous_) {
    other.connection_ = nullptr;
  }
  DeletionCache(const DeletionCache&) = delete;
  ~DeletionCache() {
    if (!connection_) return;
    const std::string restore = fmt::format("PRAGMA cache_size = {}; PRAGMA temp.cache_size = {}; PRAGMA mmap_size = {}",
                                            previous_, temp_previous_, mapped_previous_);
    sqlite3_exec(connection_, restore.c_str(), nullptr, nullptr, nullptr);
    sqlite3_db_release_memory(connection_);
  }

 private:
  static constexpr int64_t kDeletionCacheKib = -262144;  // negative: KiB, here 256 MiB at most
  // Address space only; SQLite maps no more than the file and no more than its own build limit.
  static constexpr int64_t kDeletionMapBytes = int64_t{4} << 30;
  DeletionCache(sqlite3* connection, int64_t previous, int64_t temp_previous, int64_t mapped_previous)
      : connection_(connection),
        previous_(previous),
        temp_previous_(temp_previous),
        mapped_previous_(mapped_previous) {}
  sqlite3* connection_;
  int64_t previous_;
  int64_t temp_previous_;  // the kept rows are set aside in the temporary schema, which has its own cache
  int64_t mapped_previous_;
};

// The ids of the project's files and of their snapshots, held in memory and asked through the
// SQL functions deleted_file(id) and deleted_snapshot(id) for the life of the guard: the rows
// that stay and the references to deleted rows are found with one pass over the rows that stay,
// each question a hash lookup. (A temporary table of the ids costs more to fill than the whole
// deletion of the rows themselves, and an IN (SELECT ...) builds and searches a B-tree of them.)
class DeletedRows {
 public:
  static Result<std::unique_ptr<DeletedRows>> load(const DatabaseLock& lock, const std::string& project_id) {
    auto rows = std::unique_ptr<DeletedRows>(new DeletedRows());
    KV_TRY(rows->read_files(lock, project_id));
    KV_ASSIGN(all_files, query_int(lock.connection(), "SELECT COUNT(*) FROM files"));
    const int64_t project_files = rows->files_.size();
    if (project_files >= kRebuildFromRows && project_files * 2 > all_files) {
      KV_TRY(rows->read_snapshots_by_scan(lock));
    } else {
      KV_TRY(rows->read_snapshots_by_file(lock, project_id));
    }
    KV_ASSIGN(file_function, IdSetFunction::define(lock.connection(), "deleted_file", rows->files_));
    KV_ASSIGN(snapshot_function, IdSetFunction::define(lock.connection(), "deleted_snapshot", rows->snapshots_));
    rows->file_function_ = std::move(file_function);
    rows->snapshot_function_ = std::move(snapshot_function);
    return rows;
  }
  DeletedRows(const DeletedRows&) = delete;
  DeletedRows& operator=(const DeletedRows&) = delete;
  int64_t snapshot_count() const { return snapshots_.size(); }

 private:
  DeletedRows() = default;

  Status read_files(const DatabaseLock& lock, const std::string& project_id) {
    KV_ASSIGN(stmt, lock.prepare("SELECT id FROM files WHERE project_id = ?1"));
    KV_TRY(stmt.bind_text(1, project_id));
    for (;;) {
      KV_ASSIGN(row, stmt.step());
      if (!row) break;
      files_.add(stmt.column_text_view(0));
    }
    return {};
  }

  // A few files: through the file index, each file's snapshots one index range apart.
  Status read_snapshots_by_file(const DatabaseLock& lock, const std::string& project_id) {
    KV_ASSIGN(stmt, lock.prepare("SELECT s.id FROM snapshots s JOIN files f ON f.id = s.file_id "
                                 "WHERE f.project_id = ?1"));
    KV_TRY(stmt.bind_text(1, project_id));
    for (;;) {
      KV_ASSIGN(row, stmt.step());
      if (!row) break;
      snapshots_.add(stmt.column_text_view(0));
    }
    return {};
  }

  // Most of the files: one pass over the snapshots in table order, each row's file asked of the
  // set. With random record ids the index path above visits the table's pages at random, once
  // per snapshot, which costs several times this read of every page once.
  Status read_snapshots_by_scan(const DatabaseLock& lock) {
    KV_ASSIGN(stmt, lock.prepare("SELECT id, file_id FROM snapshots"));
    for (;;) {
      KV_ASSIGN(row, stmt.step());
      if (!row) break;
      if (files_.contains(stmt.column_text_view(1))) snapshots_.add(stmt.column_text_view(0));
    }
    return {};
  }

  IdSet files_;
  IdSet snapshots_;
  std::unique_ptr<IdSetFunction> file_function_;  // after the sets: ends before them
  std::unique_ptr<IdSetFunction> snapshot_function_;
};

Result<int64_t> count_with_project(const DatabaseLock& lock, const char* sql, const std::string& project_id) {
  KV_ASSIGN(stmt, lock.prepare(sql));
  KV_TRY(stmt.bind_text(1, project_id));
  KV_ASSIGN(row, stmt.step());
  return row ? stmt.column_int(0) : 0;
}

// Runs `sql` with the project id as ?1, where the statement asks for it.
Status run_with_project(const DatabaseLock& lock, const std::string& sql, const std::string& project_id) {
  KV_ASSIGN(stmt, lock.prepare(sql));
  if (sqlite3_bind_parameter_count(stmt.raw()) > 0) KV_TRY(stmt.bind_text(1, project_id));
  KV_TRY(stmt.execute());
  return {};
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

// The rows of `table` that `kept_where` selects, everything else gone, for a deletion that
// removes most of a table: the kept rows are copied aside, the table is emptied in one step
// (SQLite frees its pages whole instead of taking each row and each index entry out, and the
// freed pages need not be written back), and the kept rows go back under their own rowids.
// The table's secondary indexes are set aside meanwhile and made again over what stays. Runs
// inside the deletion's transaction with foreign-key enforcement off (the one-step emptying is
// only taken then), so a failure leaves the table as it was.
//
// The emptying reports no row to the connection's update hook; the deletion of the project's
// own row, which follows, is what tells row followers (the history mirror) to start again.
Status keep_only(const DatabaseLock& lock, const std::string& table, const std::string& kept_where,
                 const std::string& project_id) {
  std::string columns;
  {
    KV_ASSIGN(info, lock.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid"));
    KV_TRY(info.bind_text(1, table));
    for (;;) {
      KV_ASSIGN(row, info.step());
      if (!row) break;
      if (!columns.empty()) columns += ", ";
      fmt::format_to(std::back_inserter(columns), "\"{}\"", info.column_text(0));
    }
  }
  if (columns.empty()) return fail(internal_error(fmt::format("table {} has no columns", table)));
  KV_TRY(lock.execute("DROP TABLE IF EXISTS temp.kept_rows"));
  KV_TRY(run_with_project(lock,
                          fmt::format("CREATE TEMP TABLE kept_rows AS SELECT rowid AS kept_rowid, {} FROM main.\"{}\" "
                                      "WHERE {}",
                                      columns, table, kept_where),
                          project_id));
  KV_ASSIGN(indexes, IndexesSetAside::drop(lock, table));
  KV_TRY(lock.execute(fmt::format("DELETE FROM main.\"{}\"", table)));
  KV_TRY(lock.execute(fmt::format("INSERT INTO main.\"{0}\" (rowid, {1}) SELECT kept_rowid, {1} FROM temp.kept_rows "
                                  "ORDER BY kept_rowid",
                                  table, columns)));
  KV_TRY(lock.execute("DROP TABLE temp.kept_rows"));
  return indexes.rebuild(lock);
}

// Whether `doomed` rows are most of the table's (then its indexes are rebuilt, not edited).
Result<bool> most_of(const DatabaseLock& lock, const char* table, int64_t doomed) {
  KV_ASSIGN(total, query_int(lock.connection(), std::string("SELECT COUNT(*) FROM ") + table));
  return doomed >= kRebuildFromRows && doomed * 2 > total;
}

}  // namespace

Result<bool> delete_project_rows(const DatabaseLock& lock, const std::string& project_id) {
  KV_ASSIGN(cache, DeletionCache::engage(lock));
  KV_ASSIGN(keys_off, ForeignKeysOff::engage(lock));
  KV_ASSIGN(write_back_held, AutomaticWriteBackHeld::engage(lock));
  KV_ASSIGN(tx, Transaction::begin(lock));

  {
    KV_ASSIGN(exists, lock.prepare("SELECT 1 FROM projects WHERE id = ?1"));
    KV_TRY(exists.bind_text(1, project_id));
    KV_ASSIGN(found, exists.step());
    if (!found) return false;
  }

  KV_ASSIGN(deleted, DeletedRows::load(lock, project_id));
  KV_ASSIGN(doomed_events, count_with_project(lock, "SELECT COUNT(*) FROM events WHERE project_id = ?1", project_id));
  const int64_t doomed_snapshots = deleted->snapshot_count();
  KV_ASSIGN(most_events, most_of(lock, "events", doomed_events));
  KV_ASSIGN(most_snapshots, most_of(lock, "snapshots", doomed_snapshots));
  // The project's events, and any event tied to one of its files (both cascade). What stays is
  // found through the project index (the two ranges beside the project), not a read of every row.
  if (most_events) {
    KV_TRY(keep_only(lock, "events",
                     "(project_id < ?1 OR project_id > ?1) AND NOT deleted_file(file_id)",
                     project_id));
  } else {
    KV_TRY(run_with_project(lock, "DELETE FROM events WHERE project_id = ?1", project_id));
    KV_TRY(run_with_project(lock,
                            "DELETE FROM events WHERE file_id IN (SELECT id FROM files WHERE project_id = ?1)",
                            project_id));
  }
  // References to the deleted snapshots from rows that stay (ON DELETE SET NULL): one pass each.
  KV_TRY(lock.execute(
      "UPDATE events SET "
      "previous_snapshot_id = CASE WHEN deleted_snapshot(previous_snapshot_id) THEN NULL "
      "ELSE previous_snapshot_id END, "
      "snapshot_id = CASE WHEN deleted_snapshot(snapshot_id) THEN NULL ELSE snapshot_id END, "
      "source_snapshot_id = CASE WHEN deleted_snapshot(source_snapshot_id) THEN NULL ELSE source_snapshot_id END "
      "WHERE deleted_snapshot(previous_snapshot_id) OR deleted_snapshot(snapshot_id) "
      "OR deleted_snapshot(source_snapshot_id)"));
  KV_TRY(lock.execute("UPDATE artifacts SET snapshot_id = NULL WHERE deleted_snapshot(snapshot_id)"));
  if (most_snapshots) {
    KV_TRY(keep_only(lock, "snapshots", "NOT deleted_file(file_id)", project_id));
    KV_TRY(keep_only(lock, "files", "project_id < ?1 OR project_id > ?1", project_id));
  } else {
    KV_TRY(run_with_project(lock,
                            "DELETE FROM snapshots WHERE file_id IN (SELECT id FROM files WHERE project_id = ?1)",
                            project_id));
    KV_TRY(run_with_project(lock, "DELETE FROM files WHERE project_id = ?1", project_id));
  }
  KV_TRY(run_with_project(lock, "DELETE FROM projects WHERE id = ?1", project_id));

  KV_ASSIGN(broken, first_broken_reference(lock));
  if (broken) {
    return fail(internal_error(fmt::format(
        "deleting project {} would leave a reference to a missing row ({}); nothing was deleted", project_id, *broken)));
  }
  KV_TRY(tx.commit());
  return true;
}

}  // namespace kelvoran
