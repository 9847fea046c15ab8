/*
 * Compares two recorded snapshots and turns the result into JSON. The facts that need no content
 * are filled in first; then the retained content and the media kinds decide the path. A raster
 * pair tries the cache and is decoded and measured on a miss, a text pair is diffed on every call,
 * and other pairs get a reason instead of a measurement. A failed load, read or decode ends the
 * comparison with an error, while a failed cache write is only logged.
 */
#include "compare/snapshot_comparison.hpp"

#include <fmt/format.h>

#include "compare/analysis_cache.hpp"
#include "analysis/image/difference_hash.hpp"
#include "analysis/image/image_analysis_json.hpp"
#include "core/clock.hpp"
#include "core/limits.hpp"
#include "database/record_access.hpp"
#include "logging/logger.hpp"
#include "replay/difference_cache.hpp"
#include "replay/media_kind.hpp"
#include "replay/version_details.hpp"

namespace kelvoran {
namespace {

constexpr std::string_view kCompareTarget = "kelvoran_lib::analysis::compare";
// Two minutes in milliseconds. The comparison does not consult it; it is only reported with the
// scale.
constexpr std::int64_t kAdjacencyWindowMs = 120000;

// The lock lasts until this function returns, so two successive loads leave the database free in
// between and do not form one atomic read.
Result<SnapshotRecord> load_snapshot_alone(const Database& db, std::string_view id) {
  auto lock = lock_database(db);
  return load_snapshot(lock, id);
}

Result<DecodedImage> decode_stored_image(const ObjectStore& store, std::string_view content_hash) {
  KV_ASSIGN(bytes, read_object(store.root(), content_hash));
  return decode_image_content(bytes);
}

Result<std::string> read_stored_text(const ObjectStore& store, std::string_view content_hash) {
  KV_ASSIGN(bytes, read_object(store.root(), content_hash));
  return decode_text_version(bytes);
}

Result<ImageAnalysis> measure_image_pair(const ObjectStore& store, const SnapshotRecord& before,
                                         const SnapshotRecord& after) {
  // Equal hashes mean equal bytes, so one decode is enough. The image is still needed for its
  // dimensions and its difference hash.
  if (before.content_hash == after.content_hash) {
    KV_ASSIGN(image, decode_stored_image(store, before.content_hash));
    return identical_analysis(image.width, image.height, difference_hash(image));
  }
  // One version's bytes at a time: the earlier ones are gone before the later ones are read.
  KV_ASSIGN(earlier, decode_stored_image(store, before.content_hash));
  KV_ASSIGN(later, decode_stored_image(store, after.content_hash));
  return analyse_image_pair(earlier, later);
}

// The kind and the difference address are set before the cache is consulted, so a hit and a fresh
// measurement both carry them. On an error the output is left partly filled, and the caller
// returns the error in its place.
Status compare_images(const Database& db, const ObjectStore& store, const SnapshotRecord& before,
                      const SnapshotRecord& after, std::string_view key, SnapshotComparison& out) {
  out.kind = ComparisonKind::IMAGE;
  out.diff_url = fmt::format("{}/diff/{}/{}", kMediaBaseUrl, before.id, after.id);
  KV_ASSIGN(cached, cached_image_analysis(db, key));
  if (cached) {
    // A payload that does not parse falls through to a new measurement, whose row then replaces
    // the bad one under the same key.
    if (auto analysis = parse_image_analysis(*cached)) {
      out.image = std::move(*analysis);
      return {};
    }
    log_event(LogLevel::Debug, kCompareTarget, "discarding an unparseable cached analysis", {{"key", std::string(key)}});
  }
  KV_ASSIGN(analysis, measure_image_pair(store, before, after));
  const std::string payload = dump_json(image_analysis_json(analysis));
  // The analysis is already in hand, so a failed write must not lose it; the next comparison of
  // the pair just measures again.
  if (auto written = cache_image_analysis(db, key, before, after, payload); !written) {
    log_warn(kCompareTarget, "could not cache image analysis", {{"error", written.error().display()}});
  }
  out.image = std::move(analysis);
  return {};
}

// The kind becomes TEXT only after both reads and the diff have succeeded.
Status compare_texts(const ObjectStore& store, const SnapshotRecord& before, const SnapshotRecord& after,
                     SnapshotComparison& out) {
  KV_ASSIGN(earlier, read_stored_text(store, before.content_hash));
  KV_ASSIGN(later, read_stored_text(store, after.content_hash));
  KV_ASSIGN(text, diff_text_versions(earlier, later));
  out.kind = ComparisonKind::TEXT;
  out.text = std::move(text);
  return {};
}

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

std::string_view comparison_kind_name(ComparisonKind kind) {
  switch (kind) {
    case ComparisonKind::IMAGE: return "IMAGE";
    case ComparisonKind::TEXT: return "TEXT";
    case ComparisonKind::METADATA: return "METADATA";
  }
  return "METADATA";
}

Result<std::optional<std::string>> cached_image_analysis(const Database& db, std::string_view key) {
  auto lock = lock_database(db);
  return read_analysis_cache(lock, key);
}

// The key must come from the same two contents in the same order, since later reads find the row
// by key and never look at its hashes. The row is built before the lock is taken, so the lock
// covers only the write.
Status cache_image_analysis(const Database& db, std::string_view key, const SnapshotRecord& before,
                            const SnapshotRecord& after, const std::string& payload) {
  AnalysisCacheRow row;
  row.key = std::string(key);
  row.family = CacheFamily::COMPARISON;
  row.hash_a = before.content_hash;
  row.hash_b = after.content_hash;
  row.version = ANALYSIS_VERSION;
  row.payload = payload;
  row.created_at = unix_millis();
  auto lock = lock_database(db);
  return write_analysis_cache(lock, row);
}

Result<SnapshotComparison> compare_snapshots(const Database& db, const ObjectStore& store, std::string_view before_id,
                                             std::string_view after_id) {
  KV_TRY(check_text_length("before_snapshot_id", before_id, kIdLimitBytes));
  KV_TRY(check_text_length("after_snapshot_id", after_id, kIdLimitBytes));
  KV_ASSIGN(before, load_snapshot_alone(db, before_id));
  KV_ASSIGN(after, load_snapshot_alone(db, after_id));

  SnapshotComparison out;
  out.before_snapshot_id = before.id;
  out.after_snapshot_id = after.id;
  out.identical_content = before.content_hash == after.content_hash;
  // Built from contents rather than snapshot ids, so other snapshots holding the same two contents
  // in the same order share the cached analysis.
  const std::string key = comparison_cache_key(before.content_hash, after.content_hash);
  out.before_size = before.size;
  out.after_size = after.size;
  // Signed, later minus earlier: sizes 1000 and 400 give -600. The elapsed time below also turns
  // negative when the second version was recorded first.
  out.size_delta = after.size - before.size;
  out.before_recorded_at = before.created_at;
  out.after_recorded_at = after.created_at;
  out.elapsed_ms = after.created_at - before.created_at;
  out.bands = magnitude_bands();

  // One missing content is enough to stop here, with the kind still METADATA. This comes before
  // the media kinds, so an unretained vector image reports the missing content, not its format.
  if (!before.stored || !after.stored) {
    out.unavailable_reason = std::string(kPairNotRetainedReason);
    return out;
  }
  const MediaKind before_kind = media_kind_for_extension(before.extension);
  const MediaKind after_kind = media_kind_for_extension(after.extension);
  auto visual = [](MediaKind k) { return k == MediaKind::RASTER || k == MediaKind::VECTOR; };
  if (visual(before_kind) && visual(after_kind)) {
    // A single vector side rules out measuring. The kind is still IMAGE, but without an analysis
    // or a difference address.
    if (before_kind == MediaKind::VECTOR || after_kind == MediaKind::VECTOR) {
      out.kind = ComparisonKind::IMAGE;
      out.unavailable_reason = std::string(kVectorReason);
      return out;
    }
    KV_TRY(compare_images(db, store, before, after, key, out));
    return out;
  }
  if (before_kind == MediaKind::TEXT && after_kind == MediaKind::TEXT) {
    KV_TRY(compare_texts(store, before, after, out));
    return out;
  }
  // Mixed pairs, such as a raster image against a text, end here as well as formats that are
  // neither visual nor text.
  out.unavailable_reason = std::string(kUninspectableReason);
  return out;
}

// Absent optionals are written as null, so the set of keys is the same for every kind of
// comparison.
Json snapshot_comparison_json(const SnapshotComparison& c) {
  Json out = Json::object();
  out["before_snapshot_id"] = c.before_snapshot_id;
  out["after_snapshot_id"] = c.after_snapshot_id;
  out["kind"] = comparison_kind_name(c.kind);
  out["image"] = c.image ? image_analysis_json(*c.image) : Json(nullptr);
  out["text"] = c.text ? text_comparison_json(*c.text) : Json(nullptr);
  out["before_size"] = c.before_size;
  out["after_size"] = c.after_size;
  out["size_delta"] = c.size_delta;
  out["before_recorded_at"] = c.before_recorded_at;
  out["after_recorded_at"] = c.after_recorded_at;
  out["elapsed_ms"] = c.elapsed_ms;
  out["identical_content"] = c.identical_content;
  out["diff_url"] = optional_text(c.diff_url);
  out["bands"] = magnitude_bands_json(c.bands);
  out["unavailable_reason"] = optional_text(c.unavailable_reason);
  return out;
}

Json analysis_scale_json() {
  Json out = Json::object();
  // The same call fills the bands of each comparison, so the two replies agree.
  out["bands"] = magnitude_bands_json(magnitude_bands());
  out["analysis_version"] = ANALYSIS_VERSION;
  out["working_edge"] = kWorkingEdge;
  out["pixel_noise_floor"] = kPixelNoiseFloor;
  out["weight_pixel_change"] = kChangedShareWeight;
  out["weight_perceptual"] = kPerceptualWeight;
  out["adjacency_window_ms"] = kAdjacencyWindowMs;
  return out;
}

}  // namespace kelvoran
