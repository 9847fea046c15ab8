/*
 * Returns the difference of two recorded versions as PNG bytes and renders it only when no cached
 * file can be read. render_difference looks up both rows, derives the cache path from their
 * content hashes and, on a miss, decodes both objects, renders and stores the result. The database
 * lock covers the row lookups only, not the decoding or file work.
 */
#include "replay/difference_cache.hpp"

#include <fmt/format.h>

#include "analysis/image/difference_image.hpp"
#include "analysis/image/image_pair_analysis.hpp"
#include "database/record_access.hpp"
#include "logging/logger.hpp"
#include "replay/cache_file.hpp"
#include "replay/media_kind.hpp"

namespace kelvoran {
namespace {

constexpr const char* kCompareTarget = "kelvoran_lib::analysis::compare";

Result<SnapshotRecord> load_snapshot_alone(const Database& db, std::string_view id) {
  auto lock = lock_database(db);
  return load_snapshot(lock, id);
}

Result<DecodedImage> decode_object(const ObjectStore& store, std::string_view content_hash) {
  KV_ASSIGN(bytes, read_object(store.root(), content_hash));
  return decode_image_content(bytes);
}

}  // namespace

std::string difference_image_key(std::string_view earlier_hash, std::string_view later_hash) {
  // Raising the version gives each pair a new key, so images cached under the old one are no
  // longer found.
  return sha256_hex(fmt::format("{}|{}|{}", earlier_hash, later_hash, kDifferenceKeyVersion));
}

std::string difference_image_path(const std::string& folder, std::string_view key) {
  // A 64-digit key splits into a 2-character folder and a 62-character name. A key shorter than 2
  // makes substr throw.
  return folder + "/" + std::string(key.substr(0, 2)) + "/" + std::string(key.substr(2)) + ".png";
}

Result<std::string> render_difference(const DifferenceCache& cache, std::string_view before_id,
                                      std::string_view after_id) {
  KV_ASSIGN(before, load_snapshot_alone(cache.database(), before_id));
  KV_ASSIGN(after, load_snapshot_alone(cache.database(), after_id));
  // Checked before the cache is consulted, so an image cached earlier is not returned for a
  // version without stored content.
  if (!before.stored || !after.stored) {
    return fail(object_missing("one of these versions was recorded without retaining its content"));
  }
  if (media_kind_for_extension(before.extension) != MediaKind::RASTER ||
      media_kind_for_extension(after.extension) != MediaKind::RASTER) {
    return fail(invalid("a difference image can only be rendered for raster images"));
  }
  const std::string path =
      difference_image_path(cache.folder(), difference_image_key(before.content_hash, after.content_hash));
  if (auto cached = read_cache_file(path)) return std::move(*cached);

  KV_ASSIGN(earlier, decode_object(cache.store(), before.content_hash));
  KV_ASSIGN(later, decode_object(cache.store(), after.content_hash));
  KV_ASSIGN(png, render_difference_image(earlier, later));
  if (auto written = write_cache_file(path, png); !written) {
    log_warn(kCompareTarget, "could not cache difference image", {{"error", written.error().display()}});
  }
  return png;
}

}  // namespace kelvoran
