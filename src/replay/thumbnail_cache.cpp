/*
 * Turns picture bytes into PNG thumbnails and keeps them on disk under names built from the
 * content hash and the variant. A request for raster content looks in the cache first; on a miss
 * it reads the object, decodes it, reckons the size and hands the pixels to one finishing step
 * that encodes, stores and returns the PNG. Nothing is remembered in memory here: the path is the
 * only key, so reading and writing both build it through thumbnail_path.
 */
#include "replay/thumbnail_cache.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/image/image_codec.hpp"
#include "analysis/image/image_pair_analysis.hpp"
#include "analysis/image/image_resize.hpp"
#include "logging/logger.hpp"
#include "replay/cache_file.hpp"
#include "replay/media_kind.hpp"
#include "replay/media_mime.hpp"

namespace kelvoran {
namespace {

constexpr const char* kMediaTarget = "kelvoran_lib::replay::media";

// The lower bound keeps a very thin picture from losing a side: 10000 x 5 at edge 160 has the
// ratio 0.016, so its height of 0.08 rounds to 0 and becomes 1. The upper bound is the largest
// 32-bit value, which keeps the cast in range.
std::uint32_t scaled_side(std::uint32_t side, double ratio) {
  const double v = std::round(static_cast<double>(side) * ratio);
  return static_cast<std::uint32_t>(std::clamp(v, 1.0, 4294967295.0));
}

}  // namespace

std::string_view thumbnail_variant_name(ThumbnailVariant variant) {
  switch (variant) {
    case ThumbnailVariant::card: return "card";
    case ThumbnailVariant::strip: return "strip";
    case ThumbnailVariant::trail: return "trail";
  }
  // Reached only by a value outside the enum, which counts as card here and in thumbnail_edge.
  return "card";
}

std::uint32_t thumbnail_edge(ThumbnailVariant variant) {
  switch (variant) {
    case ThumbnailVariant::card: return 480;
    case ThumbnailVariant::strip: return 160;
    case ThumbnailVariant::trail: return 240;
  }
  return 480;
}

std::optional<ThumbnailVariant> parse_thumbnail_variant(std::string_view name) {
  // Compares with the names given above, so parsing and naming cannot drift apart. A new variant
  // has to join this list before its name is accepted.
  for (ThumbnailVariant v : {ThumbnailVariant::card, ThumbnailVariant::strip, ThumbnailVariant::trail}) {
    if (thumbnail_variant_name(v) == name) return v;
  }
  return std::nullopt;
}

std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height, std::uint32_t edge) {
  // A zero side leaves here too, before it could become a divisor below.
  if ((width <= edge && height <= edge) || width == 0 || height == 0) return {width, height};
  // The smaller ratio makes both sides fit: 1920 x 1080 at edge 480 gives min(0.25, 0.444) = 0.25,
  // hence 480 x 270.
  const double ratio = std::min(static_cast<double>(edge) / width, static_cast<double>(edge) / height);
  return {scaled_side(width, ratio), scaled_side(height, ratio)};
}

Result<std::string> thumbnail_path(const std::string& folder, std::string_view content_hash,
                                   ThumbnailVariant variant) {
  // Has to come before the cuts below: substr(2) throws on a text shorter than two characters, and
  // the pieces become folder and file names.
  KV_TRY(check_content_hash(content_hash));
  return folder + "/" + std::string(content_hash.substr(0, 2)) + "/" + std::string(content_hash.substr(2)) + "-" +
         std::string(thumbnail_variant_name(variant)) + ".png";
}

std::optional<std::string> read_cached_thumbnail(const std::string& folder, std::string_view content_hash,
                                                 ThumbnailVariant variant) {
  auto path = thumbnail_path(folder, content_hash, variant);
  // A malformed hash reads as a miss, just like an absent file.
  if (!path) return std::nullopt;
  return read_cache_file(*path);
}

namespace {

// Brings a decoded picture to the thumbnail's size (unless it is that size already), encodes it
// and leaves it in the cache; a failed cache write costs only a later re-render.
Result<std::string> finish_thumbnail(const std::string& folder, std::string_view content_hash,
                                     const DecodedImage& image, std::uint32_t width, std::uint32_t height,
                                     ThumbnailVariant variant) {
  auto png = (width != image.width || height != image.height) ? encode_png(shrink_area_average(image, width, height))
                                                              : encode_png(image);
  if (!png) return fail(internal_error("could not encode thumbnail: " + png.error().message));

  // The lambda gives the early returns of KV_ASSIGN a scope of their own, so a bad path or a
  // failed write ends in `cached` and the finished PNG is still returned.
  auto cached = [&]() -> Status {
    KV_ASSIGN(path, thumbnail_path(folder, content_hash, variant));
    return write_cache_file(path, *png);
  }();
  if (!cached) log_warn(kMediaTarget, "could not cache thumbnail", {{"error", cached.error().display()}});
  return std::move(*png);
}

}  // namespace

Result<std::string> render_thumbnail(const std::string& folder, std::string_view content_hash,
                                     std::string_view bytes, ThumbnailVariant variant) {
  // A large JPEG is decoded at the smallest scale that still covers the thumbnail, then
  // area-averaged to its size; its size is always reckoned from the image's own.
  auto decoded = decode_image_covering(byte_span(bytes), thumbnail_edge(variant));
  if (!decoded) return fail(invalid("could not decode image content: " + decoded.error().message));
  // The decoded pixels may already be reduced, so the full size is used: 4000 x 3000 at edge 480
  // gives 480 x 360 at whatever scale it was decoded.
  const auto [width, height] = thumbnail_size(decoded->full_width, decoded->full_height, thumbnail_edge(variant));
  return finish_thumbnail(folder, content_hash, decoded->image, width, height, variant);
}

Result<std::string> render_thumbnail_of_image(const std::string& folder, std::string_view content_hash,
                                              const DecodedImage& image, ThumbnailVariant variant) {
  const auto [width, height] = thumbnail_size(image.width, image.height, thumbnail_edge(variant));
  return finish_thumbnail(folder, content_hash, image, width, height, variant);
}

Result<MediaBody> thumbnail_or_original(const std::string& folder, const ObjectStore& store,
                                        std::string_view content_hash, const std::optional<std::string>& extension,
                                        ThumbnailVariant variant) {
  const MediaKind kind = media_kind_for_extension(extension);
  if (kind == MediaKind::VECTOR) return fail(internal_error("a vector version's thumbnail is drawn by the vector renderer"));
  if (kind != MediaKind::RASTER) {
    KV_ASSIGN(bytes, read_object(store.root(), content_hash));
    return MediaBody{std::move(bytes), std::string(mime_for_extension(extension))};
  }
  // Asked before the object store, so a hit needs neither the object nor a decode.
  if (auto cached = read_cached_thumbnail(folder, content_hash, variant)) {
    return MediaBody{std::move(*cached), "image/png"};
  }
  KV_ASSIGN(bytes, read_object(store.root(), content_hash));
  KV_ASSIGN(png, render_thumbnail(folder, content_hash, bytes, variant));
  return MediaBody{std::move(png), "image/png"};
}

}  // namespace kelvoran
