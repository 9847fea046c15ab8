#pragma once
// Withdrawing a preservation set at the user's request. No bytes are deleted: content that
// loses its last holder only becomes collectible at the next sweep.
#include <string_view>

#include "core/engine_error.hpp"
#include "database/database.hpp"

namespace kelvoran {

// Invalid when the id is longer than 128 bytes; true when a set was withdrawn (logged), false
// when no set has the id (not an error, nothing logged).
Result<bool> release_preservation(const Database& database, std::string_view id);

}  // namespace kelvoran
