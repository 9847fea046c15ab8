#pragma once
// The verified copy of an older-format database, made before it is migrated.
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "core/engine_error.hpp"

namespace kelvoran {

// Copies the open database into "backups" beside it, verifies the copy and keeps the three newest.
Status backup_before_upgrade(sqlite3* db, const std::string& database_path, int64_t from_version, int64_t stamp_ms);

}  // namespace kelvoran
