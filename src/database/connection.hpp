#pragma once
#include "core/archive_paths.hpp"
#include "database/database.hpp"

namespace kelvoran {

// Opens "kelvoran.db" read-write, sets the busy timeout, WAL, synchronous NORMAL and foreign
// keys, backs up an older format, migrates to 7. Refused with nothing written: a missing or
// empty database beside a store holding objects, and a database whose pages do not read back.
Result<DatabaseHandle> open_database(const ArchivePaths& paths);

}  // namespace kelvoran
