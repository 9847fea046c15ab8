#pragma once
// A read-only connection of its own on the archive's file, for a long read that must not hold
// the database lock. Its read transaction's snapshot is taken while the caller holds the lock
// (begin_snapshot), so it sees exactly the state the lock guards at that moment; the read itself
// then runs beside every writer, which only ever writes through the shared connection under the
// lock. Ends its read and closes when destroyed.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/engine_error.hpp"
#include "database/database.hpp"

namespace kelvoran {

struct ApartReaderSettings {
  // Above 0: pages are read through a memory mapping of up to this many bytes (for reads that
  // probe an index page by page); 0 leaves SQLite's default.
  int64_t mmap_bytes = 0;
  // Above 0: the page cache holds this many KiB (a read that visits each page once needs little);
  // 0 leaves SQLite's default.
  int64_t cache_kib = 0;
};

class ApartReader {
 public:
  // A reader on the database's file. Internal "the archive has no file to read apart" for an
  // archive in memory; Internal "the archive could not be opened for reading apart" otherwise.
  static Result<std::unique_ptr<ApartReader>> open(const Database& database, ApartReaderSettings settings = {});
  // The same on the archive's database file by its path.
  static Result<std::unique_ptr<ApartReader>> open_file(const std::string& path, ApartReaderSettings settings = {});
  ~ApartReader();
  ApartReader(const ApartReader&) = delete;
  ApartReader& operator=(const ApartReader&) = delete;

  // Opens the read transaction and takes its snapshot by a first read. The lock is the caller's
  // hold of the shared connection: no write can run while the snapshot is taken.
  Status begin_snapshot(const DatabaseLock& lock);
  // A read transaction of whichever state is committed at its first read, for a read that need
  // not match what the lock guards (one consistent state is all it asks).
  Status begin_read();
  // Ends the read transaction; the connection stays open for another.
  void end_snapshot();
  bool in_snapshot() const { return reading_; }

  sqlite3* connection() const { return connection_; }
  // Makes the statement running on the connection stop at its next step (SQLITE_INTERRUPT);
  // callable from another thread while the reader is open.
  void interrupt() const { sqlite3_interrupt(connection_); }

 private:
  explicit ApartReader(sqlite3* connection) : connection_(connection) {}
  sqlite3* connection_;
  bool reading_ = false;
};

}  // namespace kelvoran
