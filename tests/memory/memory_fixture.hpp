#pragma once
// Helpers of the memory tests: distinct small images, index rows written directly, counts.
#include <cstdint>
#include <string>

#include "core/engine_error.hpp"
#include "database/database.hpp"

namespace kelvoran::testing {

// A small PNG whose pixels (and so its hash) depend on `seed`.
std::string distinct_png(uint32_t seed, uint32_t width = 16, uint32_t height = 12);

// "indexed", "not indexed" or the error's text, for comparisons with a readable failure.
inline std::string outcome(const Result<bool>& r) { return r ? (*r ? "indexed" : "not indexed") : r.error().display(); }

int64_t count_rows(const Database& db, const std::string& sql);
// Rewrites a row's index_version, as an older or newer program would have left it.
void set_index_version(const Database& db, const std::string& content_hash, int64_t version);
// A row for content no snapshot holds, measured from a generated image.
void add_orphan_row(const Database& db, const std::string& content_hash);

}  // namespace kelvoran::testing
