/*
 * Draws vector content once for all three variants and lets concurrent requests for the same
 * content share that drawing. A request waits out a drawing in progress, answers from a remembered
 * refusal or the cache, and otherwise tries to claim the drawing. The shared state is known_,
 * keyed by content hash and guarded by mutex_; settled_ wakes the waiters. Whoever claims a key
 * must settle it on every way out, or its waiters would sleep on. Drawing and file work run
 * without the lock.
 */
#include "replay/vector_thumbnails.hpp"

#include <fcntl.h>

#include <array>
#include <cerrno>

#include "core/unique_fd.hpp"
#include "logging/logger.hpp"
#include "replay/cache_file.hpp"

namespace kelvoran {
namespace {

constexpr const char* kMediaTarget = "kelvoran_lib::replay::media";
// Index i means the same variant in the edges handed to the rasterizer and in the PNGs that come
// back.
constexpr std::array<ThumbnailVariant, 3> kVariants = {ThumbnailVariant::card, ThumbnailVariant::strip,
                                                       ThumbnailVariant::trail};

Result<UniqueFd> open_object(const ObjectStore& store, std::string_view content_hash) {
  KV_ASSIGN(path, object_path(store.root(), content_hash));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.valid()) return fd;
  // An absent file gets an error of its own; other failures keep the path and errno.
  if (errno == ENOENT) return fail(object_missing(std::string(content_hash)));
  return fail(io_error_at(path, errno));
}

// Best effort, as for raster thumbnails: a failed write costs only a later drawing.
void cache_thumbnail(const std::string& folder, std::string_view content_hash, ThumbnailVariant variant,
                     const std::string& png) {
  auto cached = [&]() -> Status {
    KV_ASSIGN(path, thumbnail_path(folder, content_hash, variant));
    return write_cache_file(path, png);
  }();
  if (!cached) log_warn(kMediaTarget, "could not cache thumbnail", {{"error", cached.error().display()}});
}

}  // namespace

VectorThumbnails::VectorThumbnails(std::string folder, VectorRenderLimits limits)
    : folder_(std::move(folder)), limits_(std::move(limits)) {}

// Waits out a drawing of the content in progress, then gives what this run knows of it.
std::optional<VectorThumbnails::Known> VectorThumbnails::settled_verdict(const std::string& key) {
  std::unique_lock lock(mutex_);
  // The entry is looked up afresh at each wake-up, since settle may have replaced or erased it
  // meanwhile. An absent entry ends the wait too: nobody is drawing.
  settled_.wait(lock, [&] {
    const auto it = known_.find(key);
    return it == known_.end() || it->second.verdict != Verdict::drawing;
  });
  const auto it = known_.find(key);
  if (it == known_.end()) return std::nullopt;
  return it->second;
}

// True when this caller is now the one drawing the content; false when another caller has
// started, or settled it meanwhile (look again).
bool VectorThumbnails::claim_drawing(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Test and claim are one step under the lock, so of several callers that missed the cache
  // together one inserts the entry. This relies on a default Known standing for a drawing in
  // progress.
  const auto [it, inserted] = known_.try_emplace(key);
  if (inserted) return true;
  if (it->second.verdict != Verdict::drawn) return false;
  it->second = Known{};  // drawn before, but its cache files are gone: drawn again
  return true;
}

// Nothing known (a failure that says nothing about the drawing) lets a later request try again.
void VectorThumbnails::settle(const std::string& key, std::optional<Known> known) {
  {
    std::lock_guard lock(mutex_);
    if (known) {
      known_[key] = std::move(*known);
    } else {
      known_.erase(key);
    }
  }
  // Wakes all waiters because those of different keys share one condition variable.
  settled_.notify_all();
}

// Call only after claim_drawing returned true for the key. An empty optional means the drawing
// went over its limits, which is an answer and not an error.
Result<std::optional<std::string>> VectorThumbnails::draw(const ObjectStore& store, const std::string& key,
                                                          ThumbnailVariant variant) {
  // A failure to open or to rasterize lands in `raster`, so the key can be released before the
  // error is returned.
  auto raster = [&]() -> Result<SvgRaster> {
    KV_ASSIGN(fd, open_object(store, key));
    std::array<std::uint32_t, kVariants.size()> edges{};
    for (std::size_t i = 0; i < kVariants.size(); ++i) edges[i] = thumbnail_edge(kVariants[i]);
    return rasterize_svg(limits_, fd.get(), edges);
  }();
  if (!raster) {
    settle(key, std::nullopt);
    return fail(std::move(raster.error()));
  }
  switch (raster->outcome) {
    case SvgRaster::Outcome::over_limits:
      log_warn(kMediaTarget, "a vector image could not be rendered within its limits",
               {{"content", key}, {"limit", raster->reason}});
      settle(key, Known{Verdict::over_limits, raster->reason});
      return std::nullopt;
    case SvgRaster::Outcome::unreadable:
      settle(key, Known{Verdict::unreadable, raster->reason});
      return fail(invalid("could not decode image content: " + raster->reason));
    case SvgRaster::Outcome::drawn: break;
  }
  std::optional<std::string> asked;
  // The files are written before the key is settled, so that a woken waiter can find its variant
  // in the cache. The asked PNG is moved out only after its own write.
  for (std::size_t i = 0; i < kVariants.size(); ++i) {
    cache_thumbnail(folder_, key, kVariants[i], raster->pngs[i]);
    if (kVariants[i] == variant) asked = std::move(raster->pngs[i]);
  }
  settle(key, Known{Verdict::drawn, {}});
  return asked;
}

Result<std::optional<std::string>> VectorThumbnails::thumbnail(const ObjectStore& store,
                                                               std::string_view content_hash,
                                                               ThumbnailVariant variant) {
  KV_TRY(check_content_hash(content_hash));
  const std::string key(content_hash);
  // If A asks for card and B for strip of the same new content, A claims and B's claim fails; B
  // goes round, waits for A, then reads the strip file A wrote. If A failed without a verdict, B
  // can claim the drawing itself.
  for (;;) {
    if (const auto known = settled_verdict(key)) {
      if (known->verdict == Verdict::over_limits) return std::nullopt;
      if (known->verdict == Verdict::unreadable) return fail(invalid("could not decode image content: " + known->reason));
    }
    // Read even when nothing is known of the key, since an earlier run may have left the file.
    if (auto cached = read_cached_thumbnail(folder_, key, variant)) return std::move(*cached);
    if (claim_drawing(key)) return draw(store, key, variant);
  }
}

Result<bool> VectorThumbnails::renders_within_limits(const ObjectStore& store, std::string_view content_hash) {
  KV_TRY(check_content_hash(content_hash));
  const auto known = settled_verdict(std::string(content_hash));
  // A drawn verdict suffices without looking for files. Otherwise the card is requested, which may
  // draw all variants; an empty answer gives false and an error is passed on.
  if (known && known->verdict == Verdict::drawn) return true;
  KV_ASSIGN(card, thumbnail(store, content_hash, ThumbnailVariant::card));
  return card.has_value();
}

}  // namespace kelvoran
