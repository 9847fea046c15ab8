/*
 * Builds a database in a chosen format by replaying the migrations' own SQL up to that format,
 * then adding fixed rows, all through a small class that owns one SQLite handle. Writes throw on
 * failure, so a broken set-up stops the test at once, while reads return a marker value that the
 * caller's expectation then reports. The ids and values inserted here are the ones the migration
 * tests compare against, so the two must change together.
 */
#include "older_format.hpp"

#include <stdexcept>

#include "database/migrations.hpp"

namespace kelvoran::testing {

// The default flags create a missing file but not a missing directory, so the caller makes the
// parent directory first.
RawConnection::RawConnection(const std::string& path, int flags) {
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    throw std::runtime_error("cannot open " + path);
  }
}

RawConnection::~RawConnection() { sqlite3_close_v2(db_); }

// Runs every statement in the text in turn and stops at the first that fails. Rows they return are
// dropped.
void RawConnection::exec(const std::string& sql) const {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The message is copied before it is freed, because SQLite allocated it and the throw below
    // still needs the text.
    std::string text = message ? message : "?";
    sqlite3_free(message);
    throw std::runtime_error(text + " in: " + sql);
  }
}

// Gives the first column of the first row. Both a failed query and an empty result give -1, so a
// caller cannot tell them apart by the value.
long long RawConnection::integer(const std::string& sql) const {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return -1;
  long long value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  return value;
}

// Gives "<error>" when the SQL does not prepare, and an empty string for no row or a NULL.
std::string RawConnection::text(const std::string& sql) const {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return "<error>";
  std::string value;
  if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0)) {
    // Copied now, since the pointer belongs to the statement and dies when it is finalized.
    value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  return value;
}

// The name is placed directly after FROM, so a caller may add a condition, as in "events WHERE
// source_snapshot_id IS NULL".
long long count_rows(sqlite3* db, const std::string& table) {
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = "SELECT COUNT(*) FROM " + table;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return -1;
  long long value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  return value;
}

void build_database_in_format(const std::string& path, int format) {
  RawConnection db(path);
  const auto& migrations = migration_statements();
  // Formats count from 1 and the list from 0, so format 3 runs entries 0, 1 and 2.
  for (int n = 1; n <= format; ++n) db.exec(migrations[static_cast<size_t>(n - 1)]);
  db.exec("PRAGMA user_version = " + std::to_string(format));

  const std::string hash(64, 'a');
  // Parents go in before the rows that refer to them: project, file, object, snapshot, then
  // events. Without a column list each row must fill every column, so a migration that adds one to
  // these tables breaks the insert.
  db.exec("INSERT INTO projects VALUES ('prj_1', 'Paintings', '/home/p', 10, 20, NULL)");
  db.exec("INSERT INTO files VALUES ('fil_1', 'prj_1', 'a/b.png', 'b.png', 'png', 11, 12, 'ACTIVE')");
  db.exec("INSERT INTO objects VALUES ('" + hash + "', 5, 1, 1, 13)");
  db.exec("INSERT INTO snapshots VALUES ('snp_1', 'fil_1', '" + hash + "', 5, 'image/png', 'png', 1, 14, 15)");
  // source_snapshot_id can be named only from format 3 on, hence two forms of the same two events.
  if (format < 3) {
    db.exec("INSERT INTO events (id, project_id, file_id, event_type, timestamp, previous_path, new_path, "
            "previous_snapshot_id, snapshot_id, evidence) VALUES "
            "('evt_1', 'prj_1', 'fil_1', 'CREATE', 16, NULL, 'b.png', NULL, 'snp_1', 'WATCHER'), "
            "('evt_2', 'prj_1', 'fil_1', 'RENAME', 17, 'b.png', 'a/b.png', NULL, NULL, 'SCAN')");
  } else {
    db.exec("INSERT INTO events (id, project_id, file_id, event_type, timestamp, previous_path, new_path, "
            "previous_snapshot_id, snapshot_id, source_snapshot_id, evidence) VALUES "
            "('evt_1', 'prj_1', 'fil_1', 'CREATE', 16, NULL, 'b.png', NULL, 'snp_1', NULL, 'WATCHER'), "
            "('evt_2', 'prj_1', 'fil_1', 'RENAME', 17, 'b.png', 'a/b.png', NULL, NULL, NULL, 'SCAN')");
  }
  // The cache row has six values in formats 2 to 4 and seven from format 5, where 'fam' comes
  // second.
  if (format >= 2 && format < 5) {
    db.exec("INSERT INTO analysis_cache VALUES ('k1', 'h1', 'h2', 1, '{}', 18)");
  }
  if (format >= 5) db.exec("INSERT INTO analysis_cache VALUES ('k1', 'fam', 'h1', 'h2', 1, '{}', 18)");
  if (format >= 3) db.exec("INSERT INTO settings VALUES ('retention.policy', '{}', 19)");
  if (format >= 4) {
    db.exec("INSERT INTO artifacts (id, content_hash, display_name, byte_size, custody, discovered_at, analysed_at, "
            "analysis_version, fingerprint, container) VALUES ('art_1', '" + hash +
            "', 'x.png', 5, 'ARCHIVED', 1, 2, 1, '{}', '{}')");
  }
  if (format >= 5) {
    db.exec("INSERT INTO visual_index VALUES ('" + hash + "', 1, 2, 3, 4, 0.75, 'a', 'd', 'p', 0.5, 0.25, 0.125, '{}')");
  }
  // The set goes in before its member, which refers to it by prs_1.
  if (format >= 6) {
    db.exec("INSERT INTO preservation_sets VALUES ('prs_1', 'Label', 'SNAPSHOT', 1, NULL, '{}', 21)");
    db.exec("INSERT INTO preservation_members VALUES ('prs_1', '" + hash + "', 1, 0)");
  }
}

}  // namespace kelvoran::testing
