#include "database/connection.hpp"

#include <sys/stat.h>

#include <utility>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "database/archive_agreement.hpp"
#include "database/backup.hpp"
#include "database/migrations.hpp"
#include "logging/logger.hpp"

namespace kelvoran {
namespace {

struct ConnectionCloser {
  sqlite3* db;
  ~ConnectionCloser() {
    if (db) sqlite3_close_v2(db);
  }
  sqlite3* release() { return std::exchange(db, nullptr); }
};

// Set before any statement: the journal mode change already waits for another process's lock.
Status set_busy_timeout(sqlite3* db) {
  const int rc = sqlite3_busy_timeout(db, 5000);
  if (rc != SQLITE_OK) return fail(sqlite_error(db));
  return {};
}

Status configure(sqlite3* db) {
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL", "PRAGMA foreign_keys = ON"}) {
    KV_ASSIGN(stmt, Statement::prepare(db, pragma));
    KV_TRY(stmt.execute());
  }
  return {};
}

// Reads every page of the database once, before anything writes to it, so that damage inside
// it stops the start with the database's own words instead of surfacing as empty views later.
Status check_pages_readable(sqlite3* db) {
  KV_ASSIGN(stmt, Statement::prepare(db, "PRAGMA quick_check"));
  KV_ASSIGN(row, stmt.step());
  if (!row) return fail(sqlite_error_code(SQLITE_CORRUPT));
  const std::string verdict = stmt.column_text(0);
  if (verdict == "ok") return {};
  return fail(database_error(std::string(sqlite3_errstr(SQLITE_CORRUPT)) + ": " + verdict));
}

bool has_content(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace

Result<DatabaseHandle> open_database(const ArchivePaths& paths) {
  KV_TRY(create_archive_folders(paths));
  KV_TRY(create_folder_all(paths.data_dir));
  KV_TRY(check_database_matches_store(paths));
  const bool existing = has_content(paths.database);

  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(paths.database.c_str(), &raw, flags, nullptr);
  ConnectionCloser connection{raw};
  if (rc != SQLITE_OK) return fail(raw ? sqlite_error(raw) : sqlite_error_code(rc));

  KV_TRY(set_busy_timeout(raw));
  if (existing) KV_TRY(check_pages_readable(raw));
  KV_TRY(configure(raw));
  KV_ASSIGN(version, query_int(raw, "PRAGMA user_version"));
  if (version >= 1 && version <= 6) {
    auto backup = backup_before_upgrade(raw, paths.database, version, unix_millis());
    if (!backup) {
      return fail(invalid(fmt::format(
          "this archive's database needs upgrading from format {} to {}, and KELVORAN backs it up before upgrading, "
          "but the backup could not be made, so nothing was changed: {}",
          version, kSchemaVersion, backup.error().display())));
    }
  }
  KV_TRY(apply_migrations(raw));
  log_info("kelvoran_lib::database::connection", "opened temporal index", {{"path", paths.database}});
  return std::make_shared<Database>(connection.release(), paths.database);
}

}  // namespace kelvoran
