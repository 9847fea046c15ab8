#include "database/connection.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/clock.hpp"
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

Status configure(sqlite3* db) {
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL", "PRAGMA foreign_keys = ON"}) {
    KV_ASSIGN(stmt, Statement::prepare(db, pragma));
    KV_TRY(stmt.execute());
  }
  const int rc = sqlite3_busy_timeout(db, 5000);
  if (rc != SQLITE_OK) return fail(sqlite_error(db));
  return {};
}

}  // namespace

Result<DatabaseHandle> open_database(const ArchivePaths& paths) {
  KV_TRY(create_archive_folders(paths));
  KV_TRY(create_folder_all(paths.data_dir));

  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(paths.database.c_str(), &raw, flags, nullptr);
  ConnectionCloser connection{raw};
  if (rc != SQLITE_OK) return fail(raw ? sqlite_error(raw) : sqlite_error_code(rc));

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
