#pragma once
// Before a database is created or opened for writing: whether the database file and the object
// store agree on what the archive holds. A missing or empty database beside a store that holds
// recorded content means the history was lost or moved, not that the archive is new; starting
// would silently begin an empty history over the user's versions.
#include "core/archive_paths.hpp"
#include "core/engine_error.hpp"

namespace kelvoran {

// Invalid (with a text for the start-up failure box) when the database is missing or of zero
// length while the object store holds at least one object file; nothing is touched either way.
Status check_database_matches_store(const ArchivePaths& paths);

}  // namespace kelvoran
