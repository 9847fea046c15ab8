#pragma once
#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/engine_error.hpp"

namespace kelvoran {

// The statements of migrations 1 to 7; index 0 holds migration 1.
const std::vector<std::string>& migration_statements();

// Brings the database from its user_version to 7, one committed transaction per migration.
// A format above 7 is refused without writing anything.
Status apply_migrations(sqlite3* db);

}  // namespace kelvoran
