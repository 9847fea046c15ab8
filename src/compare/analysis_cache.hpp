#pragma once
// Results of expensive analyses kept in the archive's analysis_cache table, keyed by the content
// they were computed from. A content hash names immutable bytes, so a row never goes stale; a new
// analysis version changes every key, and the older rows are simply never found again. The cache
// is disposable: a lost or unreadable row costs a recomputation and nothing else.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine_error.hpp"
#include "database/database.hpp"

namespace kelvoran {

// The kinds of cached result, stored in `family` as "FINGERPRINT", "COMPARISON" and
// "UNDECODABLE" (a content the visual index could not measure, under the index's version).
enum class CacheFamily { FINGERPRINT, COMPARISON, UNDECODABLE };

std::string_view cache_family_name(CacheFamily family);

// The version a COMPARISON row is written under (the image analysis of two recorded versions).
inline constexpr std::int64_t kComparisonCacheVersion = 2;

// SHA-256 hex of "{content_hash}|fingerprint|{version}". The version is the fingerprint
// measurement's own, which whoever measures fingerprints owns (the image measurements' version).
std::string fingerprint_cache_key(std::string_view content_hash, std::int64_t version);

// SHA-256 hex of "{before_hash}|{after_hash}|{version}": ordered, so (a, b) and (b, a) differ.
// With the current version it is the key of the pair's cached difference image too.
std::string comparison_cache_key(std::string_view before_hash, std::string_view after_hash,
                                 std::int64_t version = kComparisonCacheVersion);

// SHA-256 hex of "{content_hash}|undecodable|{version}", the version the visual index's.
std::string undecodable_cache_key(std::string_view content_hash, std::int64_t version);

struct AnalysisCacheRow {
  std::string key;
  CacheFamily family = CacheFamily::COMPARISON;
  std::string hash_a;
  std::string hash_b;  // the same as hash_a for FINGERPRINT
  std::int64_t version = 0;
  std::string payload;  // JSON text
  std::int64_t created_at = 0;
};

// INSERT OR REPLACE of the whole row; the caller holds the lock. Result: success or the
// database error.
Status write_analysis_cache(const DatabaseLock& db, const AnalysisCacheRow& row);

// The payload stored under the key, or nothing when no row has it; the caller holds the lock.
// Only the key is consulted. The payload is returned as stored: parsing it (and treating a
// payload that does not parse as a miss) is the caller's.
Result<std::optional<std::string>> read_analysis_cache(const DatabaseLock& db, std::string_view key);

}  // namespace kelvoran
