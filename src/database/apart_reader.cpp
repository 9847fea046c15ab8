/*
 * Opens its own read-only connection to the archive's file and reads there within a snapshot.
 * Starting a snapshot first ends the previous one, and the destructor ends the last before closing
 * the connection.
 */
#include "database/apart_reader.hpp"

#include <string>

#include "database/statement.hpp"

namespace kelvoran {

Result<std::unique_ptr<ApartReader>> ApartReader::open(const Database& database, ApartReaderSettings settings) {
  return open_file(database.path(), settings);
}

Result<std::unique_ptr<ApartReader>> ApartReader::open_file(const std::string& path, ApartReaderSettings settings) {
  // An in-memory or unnamed database belongs to its own connection, so a second one could not see
  // its contents.
  if (path.empty() || path == ":memory:") return fail(internal_error("the archive has no file to read apart"));
  sqlite3* connection = nullptr;
  if (sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it must still be closed;
    // closing null does nothing.
    sqlite3_close(connection);
    return fail(internal_error("the archive could not be opened for reading apart"));
  }
  sqlite3_busy_timeout(connection, 5000);
  if (settings.mmap_bytes > 0) {
    (void)execute_batch(connection, "PRAGMA mmap_size = " + std::to_string(settings.mmap_bytes));
  }
  if (settings.cache_kib > 0) {
    (void)execute_batch(connection, "PRAGMA cache_size = -" + std::to_string(settings.cache_kib));
  }
  return std::unique_ptr<ApartReader>(new ApartReader(connection));
}

ApartReader::~ApartReader() {
  end_snapshot();
  sqlite3_close(connection_);
}

Status ApartReader::begin_snapshot(const DatabaseLock&) { return begin_read(); }

Status ApartReader::begin_read() {
  end_snapshot();
  KV_TRY(execute_batch(connection_, "BEGIN"));
  // Set before the first read, so that if the read fails, end_snapshot still rolls the transaction
  // back.
  reading_ = true;
  // A deferred read transaction takes its snapshot at its first read, not at BEGIN.
  KV_ASSIGN(tables, query_int(connection_, "SELECT COUNT(*) FROM sqlite_schema"));
  (void)tables;
  return {};
}

void ApartReader::end_snapshot() {
  if (!reading_) return;
  (void)execute_batch(connection_, "ROLLBACK");
  reading_ = false;
}

}  // namespace kelvoran
