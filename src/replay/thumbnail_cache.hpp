#pragma once
// Thumbnails of recorded versions and artifacts, made on demand and kept by content in the
// archive's "thumbnails" folder: thumbnails/h[0..2]/h[2..]-{variant}.png. Every version and
// artifact with the same bytes shares them; a cache entry is never updated, only made.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/image/decoded_image.hpp"
#include "core/engine_error.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

enum class ThumbnailVariant { card = 0, strip = 1, trail = 2 };

std::string_view thumbnail_variant_name(ThumbnailVariant variant);
// The longest edge: card 480, strip 160, trail 240.
std::uint32_t thumbnail_edge(ThumbnailVariant variant);
// Exactly "card", "strip" or "trail" (case-sensitive); nothing for any other text.
std::optional<ThumbnailVariant> parse_thumbnail_variant(std::string_view name);

// The archive's thumbnail folder.
class ThumbnailCache {
 public:
  explicit ThumbnailCache(std::string folder) : folder_(std::move(folder)) {}
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

// The size a w x h image is shown at within the edge: unchanged when neither side exceeds it,
// otherwise both sides times min(edge / w, edge / h), rounded halves away from zero, at least 1.
std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height, std::uint32_t edge);

// folder / h[0..2] / (h[2..] + "-" + variant + ".png"); Invalid when the hash is not a ContentHash.
Result<std::string> thumbnail_path(const std::string& folder, std::string_view content_hash, ThumbnailVariant variant);

// The cached file, or nothing when it cannot be read for any reason.
std::optional<std::string> read_cached_thumbnail(const std::string& folder, std::string_view content_hash,
                                                 ThumbnailVariant variant);

// Decodes the bytes, shrinks them by area averaging to the variant's edge (never enlarging),
// encodes PNG and writes it to the cache, best effort (a failed write logs the WARN "could not
// cache thumbnail"). Invalid "could not decode image content: {e}", Internal "could not encode
// thumbnail: {e}"; nothing is cached on failure.
Result<std::string> render_thumbnail(const std::string& folder, std::string_view content_hash,
                                     std::string_view bytes, ThumbnailVariant variant);
// The same from pixels already decoded from the content's bytes (one decode for several variants).
Result<std::string> render_thumbnail_of_image(const std::string& folder, std::string_view content_hash,
                                              const DecodedImage& image, ThumbnailVariant variant);

struct MediaBody {
  std::string bytes;
  std::string mime_type;
};

// What the thumb route serves: for a raster extension the (cached or freshly made) PNG
// thumbnail; for a text or any other kind the version's own bytes with their extension's MIME
// type. A vector version is drawn by VectorThumbnails instead: Internal here, so that no route
// can hand a drawing's bytes to the page by this way.
Result<MediaBody> thumbnail_or_original(const std::string& folder, const ObjectStore& store,
                                        std::string_view content_hash, const std::optional<std::string>& extension,
                                        ThumbnailVariant variant);

}  // namespace kelvoran
