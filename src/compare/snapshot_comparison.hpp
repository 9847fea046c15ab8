#pragma once
// The comparison of two recorded versions behind the inspector's "What changed": both snapshots
// loaded, the kind of comparison their formats allow decided, and for two raster images the
// image analysis (kept in the analysis cache under the ordered pair of contents), for two text
// versions the line comparison, otherwise only the facts of the two versions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compare/text_comparison.hpp"
#include "analysis/image/image_pair_analysis.hpp"
#include "core/engine_error.hpp"
#include "core/json.hpp"
#include "database/database.hpp"
#include "database/records.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

enum class ComparisonKind { IMAGE, TEXT, METADATA };

std::string_view comparison_kind_name(ComparisonKind kind);

inline constexpr std::string_view kPairNotRetainedReason =
    "One of these versions was recorded without retaining its content.";
inline constexpr std::string_view kVectorReason = "Vector images are displayed but not measured.";
inline constexpr std::string_view kUninspectableReason =
    "This format is recorded but cannot be inspected, so only its metadata is comparable.";

struct SnapshotComparison {
  std::string before_snapshot_id;
  std::string after_snapshot_id;
  ComparisonKind kind = ComparisonKind::METADATA;
  std::optional<ImageAnalysis> image;
  std::optional<TextComparison> text;
  std::int64_t before_size = 0;
  std::int64_t after_size = 0;
  std::int64_t size_delta = 0;
  std::int64_t before_recorded_at = 0;
  std::int64_t after_recorded_at = 0;
  std::int64_t elapsed_ms = 0;  // between the two recordings, not the duration of the comparison
  bool identical_content = false;
  std::optional<std::string> diff_url;
  std::vector<MagnitudeBand> bands;
  std::optional<std::string> unavailable_reason;
};

// Compares the version `before_id` with the version `after_id` (in that order: the cache key,
// the deltas and the difference image follow it). Ids over 128 bytes are refused before any
// database access. Takes the lock once per statement, never while reading, decoding or diffing.
Result<SnapshotComparison> compare_snapshots(const Database& db, const ObjectStore& store, std::string_view before_id,
                                             std::string_view after_id);

// The cached image analysis of the pair under `key`: its payload text, or nothing.
Result<std::optional<std::string>> cached_image_analysis(const Database& db, std::string_view key);
// Writes the COMPARISON row of the pair (before's hash as hash_a, after's as hash_b).
Status cache_image_analysis(const Database& db, std::string_view key, const SnapshotRecord& before,
                            const SnapshotRecord& after, const std::string& payload);

Json snapshot_comparison_json(const SnapshotComparison& comparison);

// The constants of the image analysis, as get_analysis_scale reports them.
Json analysis_scale_json();

}  // namespace kelvoran
