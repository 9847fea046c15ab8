/*
 * Turns recorded image contents into rows of the visual_index table: a content hash goes in, its
 * stored bytes are read, decoded under an optional byte budget and fingerprinted, and the
 * measurements are written. index_recorded_content is the guarded entry and asks wants_measuring
 * first; index_content and index_decoded_content skip that question, so calling them again
 * measures again. Their result has three outcomes: true for a written row, false for a content
 * that cannot be measured, and an error when the database write fails.
 */
#include "memory/index/visual_index.hpp"

#include "analysis/image/image_codec.hpp"
#include "archaeology/container/decode_charge.hpp"
#include "archaeology/fingerprint/compute_fingerprint.hpp"
#include "archaeology/fingerprint/fingerprint_json.hpp"
#include "core/clock.hpp"
#include "logging/logger.hpp"
#include "memory/index/indexable_contents.hpp"

namespace kelvoran {
namespace {

constexpr const char* kTarget = "kelvoran_lib::memory::index";

// A content is measured only when the index may hold it (the same raster-name rule the audit
// counts by), so a text version is never read whole only to fail its decode, and only when no
// row of the current version exists.
Result<bool> wants_measuring(const Database& db, const std::string& content_hash) {
  // One lock hold covers both the row count and the name rule, and ends on return, so the slow
  // decode that may follow runs without it.
  auto lock = lock_database(db);
  KV_ASSIGN(count, lock.prepare("SELECT COUNT(*) FROM visual_index WHERE content_hash = ?1 AND index_version = ?2"));
  KV_TRY(count.bind_text(1, content_hash));
  KV_TRY(count.bind_int(2, INDEX_VERSION));
  KV_ASSIGN(row, count.step());
  // A row of another version is not counted, so a stale content goes on to be measured again.
  if (row && count.column_int(0) > 0) return false;
  return is_indexable_content(lock, content_hash);
}

}  // namespace

Result<bool> index_decoded_content(const Database& db, const std::string& content_hash, const DecodedImage& image) {
  // Both sides are widened before multiplying: 70000 x 70000 is 4,900,000,000, which does not fit
  // in 32 bits.
  const uint64_t pixels = uint64_t{image.width} * uint64_t{image.height};
  // 10000 x 8000 is exactly 80,000,000 and passes; 10001 x 8000 is 80,008,000 and is refused.
  if (pixels > kIndexDecodeLimitPixels) {
    log_event(LogLevel::Debug, kTarget, "image is beyond the index decode limit; not indexed",
              {{"hash", content_hash.substr(0, 12)}});
    return false;
  }
  const Fingerprint fingerprint = compute_fingerprint(image);
  // The writer turns non-finite reals into null and never fails, so there is no error to pass on.
  const std::string json = serialize_fingerprint(fingerprint);
  KV_TRY(store_index_row(db, content_hash, fingerprint, json));
  return true;
}

Result<bool> index_content(const Database& db, const ObjectStore& store, const std::string& content_hash,
                           ByteBudget* budget) {
  auto bytes = read_object(store.root(), content_hash);
  // The read error is dropped here, so callers see the same false as for bytes that are not an
  // image.
  if (!bytes) return false;
  ChargedDecode decoded = decode_within(budget, byte_span(*bytes));
  if (!decoded.image) return false;
  // Clearing alone would keep the capacity, so the shrink request has to follow it.
  bytes->clear();
  bytes->shrink_to_fit();  // the encoded bytes are not needed while the pixels are measured
  return index_decoded_content(db, content_hash, *decoded.image);
}

Status store_index_row(const Database& db, const std::string& content_hash, const Fingerprint& fingerprint,
                       const std::string& fingerprint_json) {
  auto lock = lock_database(db);
  const int64_t indexed_at = unix_millis();
  // The scalar columns and the JSON must come from the same fingerprint; nothing here compares
  // them.
  KV_ASSIGN(insert, lock.prepare("INSERT OR REPLACE INTO visual_index (content_hash, index_version, indexed_at, "
                                 "width, height, aspect_ratio, ahash, dhash, phash, edge_density, chroma_spread, "
                                 "mean_luminance, fingerprint) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"));
  KV_TRY(insert.bind_text(1, content_hash));
  KV_TRY(insert.bind_int(2, INDEX_VERSION));
  KV_TRY(insert.bind_int(3, indexed_at));
  KV_TRY(insert.bind_int(4, fingerprint.width));
  KV_TRY(insert.bind_int(5, fingerprint.height));
  KV_TRY(insert.bind_double(6, fingerprint.aspect_ratio));
  KV_TRY(insert.bind_text(7, fingerprint.ahash));
  KV_TRY(insert.bind_text(8, fingerprint.dhash));
  KV_TRY(insert.bind_text(9, fingerprint.phash));
  KV_TRY(insert.bind_double(10, fingerprint.edge_density));
  KV_TRY(insert.bind_double(11, fingerprint.chroma_spread));
  KV_TRY(insert.bind_double(12, fingerprint.mean_luminance));
  KV_TRY(insert.bind_text(13, fingerprint_json));
  KV_TRY(insert.execute());
  return {};
}

// The version is not part of the condition, so the hash loses its row whichever version measured
// it.
Status delete_index_row(const DatabaseLock& db, const std::string& content_hash) {
  KV_ASSIGN(remove, db.prepare("DELETE FROM visual_index WHERE content_hash = ?1"));
  KV_TRY(remove.bind_text(1, content_hash));
  KV_TRY(remove.execute());
  return {};
}

void index_recorded_content(const Database& db, const ObjectStore& store, const std::string& content_hash,
                            ByteBudget* budget) {
  auto wanted = wants_measuring(db, content_hash);
  // Starts as false, or as the error of the check, so that both kinds of failure reach the one log
  // call below. A false from index_content is not logged and leaves no row, so offering that hash
  // again tries again.
  Result<bool> indexed = wanted ? Result<bool>(false) : Result<bool>(fail(wanted.error()));
  if (wanted && *wanted) indexed = index_content(db, store, content_hash, budget);
  if (!indexed) {
    log_warn(kTarget, "could not index a recorded snapshot", {{"error", indexed.error().display()}});
  }
}

}  // namespace kelvoran
