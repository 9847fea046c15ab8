#pragma once
#include <future>

#include "core/archive_paths.hpp"
#include "database/database.hpp"

namespace kelvoran {

// Every page of an opened database read back once on a read-only connection of its own, while
// the caller goes on reading. Nothing may write to the database before `wait` says the pages
// read back. A check that was never started (done on the open itself) waits for nothing.
class PageCheck {
 public:
  PageCheck() = default;
  static PageCheck started(std::string path);
  // The verdict: the database's own error when a page does not read back. Asked again, the
  // same verdict.
  Status wait();

 private:
  std::shared_future<Status> verdict_;
};

struct OpenedDatabase {
  DatabaseHandle db;
  PageCheck pages;
};

// Opens "kelvoran.db" read-write, sets the busy timeout, WAL, synchronous NORMAL and foreign
// keys, backs up an older format, migrates to 7. Refused with nothing written: a missing or
// empty database beside a store holding objects, and a database whose pages do not read back.
Result<DatabaseHandle> open_database(const ArchivePaths& paths);

// The same open, except that a database already in the current format and in WAL (so that the
// open itself writes nothing) has its pages read back apart: the open returns at once and
// `pages` tells. Any other database is checked before the open writes, as open_database does.
Result<OpenedDatabase> open_database_checking_pages_apart(const ArchivePaths& paths);

}  // namespace kelvoran
