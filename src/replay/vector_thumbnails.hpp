#pragma once
// Thumbnails of vector versions. A drawing is never handed to the page to lay out: the renderer
// program draws each content once, in all three variants at once, and the PNGs go to the
// thumbnail cache like raster thumbnails. What a drawing came to is remembered for the rest of
// the run, per content, so a drawing that could not be rendered within its limits is refused at
// once from then on, with one warning logged for it; two requests for the same content never
// draw it twice at the same time.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "analysis/vector/svg_rasterizer.hpp"
#include "core/engine_error.hpp"
#include "replay/thumbnail_cache.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

// The answer of a vector version's thumb and full view when its drawing is over the limits.
inline constexpr const char* kVectorOverLimits = "this vector image could not be rendered within its limits";

class VectorThumbnails {
 public:
  // folder: the archive's thumbnail folder.
  VectorThumbnails(std::string folder, VectorRenderLimits limits);

  // The variant's PNG (from the cache, or drawn now); nothing when the drawing is over its limits.
  // ObjectMissing or IoAt reading the content; Invalid "could not decode image content: {reason}"
  // for a document the renderer refuses; IoAt or Internal when the renderer cannot be run.
  Result<std::optional<std::string>> thumbnail(const ObjectStore& store, std::string_view content_hash,
                                               ThumbnailVariant variant);

  // Whether the drawing renders within its limits, so that its own bytes may go to the page:
  // known from this run, from a cached card thumbnail, or by drawing it now. Errors as above.
  Result<bool> renders_within_limits(const ObjectStore& store, std::string_view content_hash);

 private:
  enum class Verdict { drawing, drawn, unreadable, over_limits };
  struct Known {
    Verdict verdict = Verdict::drawing;
    std::string reason;
  };

  std::optional<Known> settled_verdict(const std::string& key);
  bool claim_drawing(const std::string& key);
  void settle(const std::string& key, std::optional<Known> known);
  Result<std::optional<std::string>> draw(const ObjectStore& store, const std::string& key, ThumbnailVariant variant);

  std::string folder_;
  VectorRenderLimits limits_;
  std::mutex mutex_;
  std::condition_variable settled_;
  std::unordered_map<std::string, Known> known_;
};

}  // namespace kelvoran
