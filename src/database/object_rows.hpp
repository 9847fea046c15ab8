#pragma once
// The objects row that accompanies a stored object.
#include <cstdint>
#include <string_view>

#include "database/database.hpp"

namespace kelvoran {

// "INSERT INTO objects ... ON CONFLICT(content_hash) DO UPDATE SET stored = MAX(objects.stored,
// excluded.stored)". A new row starts with ref_count 0; an existing row keeps its size, ref_count
// and created_at, and its stored flag never goes down. Returns the rows changed.
Result<int64_t> upsert_object_row(const DatabaseLock& db, std::string_view hash, int64_t size, bool stored,
                                  int64_t created_at);

}  // namespace kelvoran
