#include "database/connection.hpp"

#include <sys/stat.h>

#include <future>
#include <system_error>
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
// On a million events this is over a second of reading; see PageCheck.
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

Status check_pages_apart(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  ConnectionCloser connection{raw};
  if (rc != SQLITE_OK) return fail(raw ? sqlite_error(raw) : sqlite_error_code(rc));
  KV_TRY(set_busy_timeout(raw));
  return check_pages_readable(raw);
}

// Whether opening writes nothing to this database: it is in the current format (no backup, no
// migration) and already in WAL (configure's journal mode is then no change).
Result<bool> opens_without_writing(sqlite3* db) {
  KV_ASSIGN(version, query_int(db, "PRAGMA user_version"));
  if (version != kSchemaVersion) return false;
  KV_ASSIGN(mode, Statement::prepare(db, "PRAGMA journal_mode"));
  KV_ASSIGN(row, mode.step());
  return row && mode.column_text(0) == "wal";
}

}  // namespace

PageCheck PageCheck::started(std::string path) {
  PageCheck check;
  try {
    check.verdict_ = std::async(std::launch::async, [path = std::move(path)] { return check_pages_apart(path); }).share();
  } catch (const std::system_error&) {
    // No thread: checked here, before the caller goes on.
    std::promise<Status> now;
    now.set_value(check_pages_apart(path));
    check.verdict_ = now.get_future().share();
  }
  return check;
}

Status PageCheck::wait() {
  if (!verdict_.valid()) return {};
  return verdict_.get();
}

Result<DatabaseHandle> open_database(const ArchivePaths& paths) {
  KV_ASSIGN(opened, open_database_checking_pages_apart(paths));
  KV_TRY(opened.pages.wait());
  return opened.db;
}

Result<OpenedDatabase> open_database_checking_pages_apart(const ArchivePaths& paths) {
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
  PageCheck pages;
  if (existing) {
    KV_ASSIGN(apart, opens_without_writing(raw));
    if (apart) pages = PageCheck::started(paths.database);
    else KV_TRY(check_pages_readable(raw));
  }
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
  return OpenedDatabase{std::make_shared<Database>(connection.release(), paths.database), std::move(pages)};
}

}  // namespace kelvoran
