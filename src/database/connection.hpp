#pragma once
#include "core/archive_paths.hpp"
#include "database/database.hpp"

namespace kelvoran {

// Opens "kelvoran.db" read-write, sets WAL, synchronous NORMAL, foreign keys and the busy
// timeout, backs up an older format, migrates to 7.
Result<DatabaseHandle> open_database(const ArchivePaths& paths);

}  // namespace kelvoran
