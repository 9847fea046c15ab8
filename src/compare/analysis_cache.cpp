/*
 * Turns content hashes and a version number into hashed keys, and stores and fetches payload text
 * in one table under those keys. A caller builds the key first, reads by it, and on a miss
 * computes the result and writes a row carrying the same key. Nothing here checks that a row's
 * other columns agree with its key.
 */
#include "compare/analysis_cache.hpp"

#include <fmt/format.h>

#include "store/object_store.hpp"

namespace kelvoran {

std::string_view cache_family_name(CacheFamily family) {
  switch (family) {
    case CacheFamily::FINGERPRINT: return "FINGERPRINT";
    case CacheFamily::COMPARISON: return "COMPARISON";
    case CacheFamily::UNDECODABLE: return "UNDECODABLE";
  }
  return "COMPARISON";
}

std::string fingerprint_cache_key(std::string_view content_hash, std::int64_t version) {
  return sha256_hex(fmt::format("{}|fingerprint|{}", content_hash, version));
}

// The middle word differs from the fingerprint key's, so both results for one content and version
// can coexist in a table searched by key alone.
std::string undecodable_cache_key(std::string_view content_hash, std::int64_t version) {
  return sha256_hex(fmt::format("{}|undecodable|{}", content_hash, version));
}

std::string comparison_cache_key(std::string_view before_hash, std::string_view after_hash, std::int64_t version) {
  return sha256_hex(fmt::format("{}|{}|{}", before_hash, after_hash, version));
}

Status write_analysis_cache(const DatabaseLock& db, const AnalysisCacheRow& row) {
  KV_ASSIGN(statement, db.prepare("INSERT OR REPLACE INTO analysis_cache "
                                  "(cache_key, family, hash_a, hash_b, version, payload, created_at) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  KV_TRY(statement.bind_text(1, row.key));
  KV_TRY(statement.bind_text(2, cache_family_name(row.family)));
  KV_TRY(statement.bind_text(3, row.hash_a));
  KV_TRY(statement.bind_text(4, row.hash_b));
  KV_TRY(statement.bind_int(5, row.version));
  KV_TRY(statement.bind_text(6, row.payload));
  KV_TRY(statement.bind_int(7, row.created_at));
  KV_TRY(statement.execute());
  return {};
}

Result<std::optional<std::string>> read_analysis_cache(const DatabaseLock& db, std::string_view key) {
  KV_ASSIGN(statement, db.prepare("SELECT payload FROM analysis_cache WHERE cache_key = ?1"));
  KV_TRY(statement.bind_text(1, key));
  KV_ASSIGN(has_row, statement.step());
  // A miss is a success holding an empty optional, which keeps it distinct from a database error.
  if (!has_row) return std::optional<std::string>();
  return std::optional<std::string>(statement.column_text(0));
}

}  // namespace kelvoran
