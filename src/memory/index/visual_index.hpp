#pragma once
// The visual memory index: one measurement row per distinct recorded image content, keyed by
// its content hash. Rows are written only by store_index_row (replacing a row of the same hash)
// and removed only by delete_index_row; the scalar columns let a search narrow the whole index
// without parsing the stored fingerprint JSON.
#include <cstdint>
#include <string>

#include "analysis/image/decoded_image.hpp"
#include "archaeology/fingerprint/fingerprint.hpp"
#include "core/byte_budget.hpp"
#include "core/engine_error.hpp"
#include "database/database.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

// The version of the measurement the index holds. Readers bind it; a row of another version
// is stale and is measured again.
inline constexpr uint32_t INDEX_VERSION = 1;

// Larger images (width x height) are not measured for the index; exactly this many still are.
inline constexpr uint64_t kIndexDecodeLimitPixels = 80000000;

// Reads, decodes and measures the stored content, then writes its row. false: the content
// cannot be measured (unreadable, not an image, beyond the decode limit); nothing is written.
// The database lock is taken only inside store_index_row.
// With a `budget`, the decode waits there for room for its declared size and holds it while the
// pixels are measured.
Result<bool> index_content(const Database& db, const ObjectStore& store, const std::string& content_hash,
                           ByteBudget* budget = nullptr);

// The same from pixels already decoded by the caller (catch-up decodes each content once).
Result<bool> index_decoded_content(const Database& db, const std::string& content_hash, const DecodedImage& image);

// Takes the database lock itself; replaces any row of the same hash.
Status store_index_row(const Database& db, const std::string& content_hash, const Fingerprint& fingerprint,
                       const std::string& fingerprint_json);

// The caller holds the lock. Deleting a row that does not exist succeeds.
Status delete_index_row(const DatabaseLock& db, const std::string& content_hash);

// The work behind the recording hook: measures the content when a stored version of it is
// raster-named (the audit's rule) and no row of the current version exists. Never fails towards its caller; a database failure is logged and catch-up makes it good.
void index_recorded_content(const Database& db, const ObjectStore& store, const std::string& content_hash,
                            ByteBudget* budget = nullptr);

}  // namespace kelvoran
