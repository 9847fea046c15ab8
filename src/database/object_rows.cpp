/*
 * Writes the one objects row a content hash may have, in a single statement, so a repeated call
 * for the same hash cannot create a second row.
 */
#include "database/object_rows.hpp"

namespace kelvoran {

Result<int64_t> upsert_object_row(const DatabaseLock& db, std::string_view hash, int64_t size, bool stored,
                                  int64_t created_at) {
  KV_ASSIGN(stmt, db.prepare("INSERT INTO objects (content_hash, size, ref_count, stored, created_at)\n"
                             "         VALUES (?1, ?2, 0, ?3, ?4)\n"
                             "         ON CONFLICT(content_hash) DO UPDATE SET stored = MAX(objects.stored, "
                             "excluded.stored)"));
  KV_TRY(stmt.bind_text(1, hash));
  KV_TRY(stmt.bind_int(2, size));
  // As 0 or 1 the flag works with MAX.
  KV_TRY(stmt.bind_int(3, stored ? 1 : 0));
  KV_TRY(stmt.bind_int(4, created_at));
  return stmt.execute();
}

}  // namespace kelvoran
