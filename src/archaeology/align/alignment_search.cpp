/*
 * Locates a needle image in a haystack image by normalised cross-correlation, working from a
 * coarse grey copy to a finer one. One search scores a grid of placements at each coarse needle
 * size, keeps the five strongest, rescans around them on the fine copy and converts the winner to
 * haystack pixels. It runs on the whole needle and, when a flat border is found, again on the
 * cropped needle. The needle sampler is a template parameter, so the memoising and plain forms
 * share both passes; each pass announces its sizes through prepare before asking for samples.
 */
#include "archaeology/align/alignment_search.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <span>
#include <utility>

#include "analysis/image/image_resize.hpp"
#include "archaeology/align/cascade_task.hpp"
#include "archaeology/align/measure_rounding.hpp"

namespace kelvoran {
namespace {

constexpr std::uint32_t kCoarseLimit = 160;
constexpr std::uint32_t kFineLimit = 480;
// Needle widths as shares of the haystack's width. Sizes that do not fit, or come out too small,
// are dropped by needle_size.
constexpr std::array<double, 10> kCoarseFactors = {0.16, 0.22, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
// Multipliers on a refined coarse factor. They are wide enough for neighbouring factors to
// overlap: 0.16 x 1.2 = 0.192 reaches past 0.22 x 0.82 = 0.1804.
constexpr std::array<double, 7> kFineFactors = {0.82, 0.88, 0.94, 1.0, 1.06, 1.13, 1.2};
// Also keeps the coarse grid moving: its step is the shorter side divided by 8 in integers, so 12
// gives 1, while a side below 8 would give 0 and a loop that never ends.
constexpr std::uint32_t kSmallestNeedleSide = 12;
constexpr std::size_t kRefinedCandidates = 5;
constexpr double kTargetSamples = 16384.0;
constexpr std::size_t kFewestSamples = 16;
constexpr std::uint32_t kTrimSmallestSide = 16;
constexpr int kTrimTolerance = 10;
constexpr double kTrimRowShare = 0.97;
constexpr double kTrimKeptMin = 0.2;
constexpr double kTrimKeptMax = 0.96;
constexpr std::uint64_t kWalkBudget = 64ull << 20;  // bytes of intermediate rows per needle walk
// With several threads, needle sizes resized per walk: a walk's cost is mostly per size, so a
// pass of thirty sizes splits into walks side by side.
constexpr std::size_t kSizesPerParallelWalk = 8;

using Size = std::pair<std::uint32_t, std::uint32_t>;

// Needle sizes in the order a pass tries them, with the placement grid they go with.
std::optional<Size> needle_size(double width, double aspect, std::uint32_t limit_w, std::uint32_t limit_h) {
  // The height follows from the whole-pixel width, not from the requested one, so the pair stays
  // as close to the aspect as the width allows. At aspect 2, a width of 80 gives 80 x 40.
  const std::uint32_t nw = to_pixel_count(width);
  const std::uint32_t nh = to_pixel_count(static_cast<double>(nw) / aspect);
  // Both passes subtract these sizes from the haystack's unsigned dimensions, so a size above
  // either limit has to be refused here or the subtraction would wrap.
  if (nw > limit_w || nw < kSmallestNeedleSide || nh < kSmallestNeedleSide || nh > limit_h) return std::nullopt;
  return Size{nw, nh};
}

// The size reduce_to_grey resizes to, or none when the image is within the limit already.
std::optional<ImageSize> reduced_size(const DecodedImage& image, std::uint32_t limit) {
  if (image.width <= limit && image.height <= limit) return std::nullopt;
  // The longer side lands on the limit and the other follows: 1920 x 1080 becomes 160 x 90 at
  // limit 160. The floor of 1 serves very thin images, such as 10000 x 10, whose height scales to
  // 0.16.
  const double s = static_cast<double>(limit) / std::max(image.width, image.height);
  return ImageSize{std::max<std::uint32_t>(1, to_pixel_count(image.width * s)),
                   std::max<std::uint32_t>(1, to_pixel_count(image.height * s))};
}

// Every needle size asked for resized on its own, each time.
class ResizeEachTime {
 public:
  // Takes the same arguments as MemoisedNeedle so that search_with can build either one; the
  // threads and the watch go unused. The needle is held by reference and must outlive this object.
  ResizeEachTime(const DecodedImage& needle, CascadeThreads, const CancelWatch&) : needle_(needle) {}
  static std::pair<Luma8Image, Luma8Image> reduce_haystack(const DecodedImage& haystack, const CancelWatch&) {
    return {reduce_to_grey(haystack, kCoarseLimit), reduce_to_grey(haystack, kFineLimit)};
  }
  void prepare(const std::vector<Size>&) {}
  std::optional<NeedleSamples> samples(Size size) { return sample_needle(needle_, size.first, size.second); }

 private:
  const DecodedImage& needle_;
};

// The samples of each size made once per search; the sizes of a pass are resized together in
// one walk over the needle's rows (bit for bit the resizes made one at a time).
class MemoisedNeedle {
 public:
  MemoisedNeedle(const DecodedImage& needle, CascadeThreads threads, const CancelWatch& cancel)
      : needle_(needle), threads_(threads), cancel_(cancel) {}

  // Both reductions of the haystack from one walk over its rows, when both need a resize; the
  // walk ends early once the watch has seen a cancel (the caller asks it again and stops).
  static std::pair<Luma8Image, Luma8Image> reduce_haystack(const DecodedImage& haystack, const CancelWatch& cancel) {
    const std::optional<ImageSize> coarse = reduced_size(haystack, kCoarseLimit);
    const std::optional<ImageSize> fine = reduced_size(haystack, kFineLimit);
    // An image already within a limit is converted without a resize, which the shared walk cannot
    // do, so such a haystack takes the separate reductions.
    if (!coarse || !fine) return ResizeEachTime::reduce_haystack(haystack, cancel);
    const ImageSize sizes[] = {*coarse, *fine};
    const std::vector<DecodedImage> resized = resize_triangle_each(haystack, sizes, cancel);
    return {to_luma8(resized[0]), to_luma8(resized[1])};
  }

  // Fills the memo for the sizes a pass is about to use. Sizes already known or repeated in the
  // list are skipped: on a 480-pixel haystack, 0.5 x 1.2 and 0.6 x 1.0 both ask for a width of
  // 288.
  void prepare(const std::vector<Size>& sizes) {
    std::vector<ImageSize> missing;
    for (const Size& size : sizes) {
      if (memo_.contains(size)) continue;
      if (std::none_of(missing.begin(), missing.end(),
                       [&](const ImageSize& m) { return m.width == size.first && m.height == size.second; })) {
        missing.push_back({size.first, size.second});
      }
    }
    // A walk keeps a few float rows of the needle's width open for every size it makes, so the
    // sizes go in groups whose open rows stay within a fixed budget.
    const std::uint64_t row_bytes = std::uint64_t{needle_.width} * needle_.channels() * sizeof(float);
    auto open_bytes = [&](const ImageSize& size) {
      return row_bytes * triangle_open_rows(needle_.height, size.height);
    };
    std::size_t begin = 0;
    while (begin < missing.size()) {
      if (cancel_.raised()) return;  // the caller asks again and stops
      std::size_t end = begin;
      std::uint64_t bytes = 0;
      // The first size of a group is taken even when it alone exceeds the budget; otherwise end
      // would stay at begin and the outer loop would never advance. With 72,000 bytes a row and 40
      // open rows, a size costs 2,880,000 bytes, so 23 sizes fit in one group.
      while (end < missing.size() && (end == begin || bytes + open_bytes(missing[end]) <= kWalkBudget)) {
        bytes += open_bytes(missing[end]);
        ++end;
      }
      walk_group(std::span<const ImageSize>(missing.data() + begin, end - begin));
      begin = end;
    }
  }

  // The sizes of one group: in one walk, or with several threads in walks of a few sizes side by
  // side (their open rows together still within the group's budget).
  void walk_group(std::span<const ImageSize> group) {
    // With several threads, 35 sizes become walks of 8, 8, 8, 8 and 3; otherwise the whole group
    // is one walk.
    const std::size_t per_walk = threads_ == CascadeThreads::Several ? kSizesPerParallelWalk : group.size();
    std::vector<std::unique_ptr<CascadeTask<std::vector<std::optional<NeedleSamples>>>>> walks;
    for (std::size_t begin = 0; begin < group.size(); begin += per_walk) {
      const auto sizes = group.subspan(begin, std::min(per_walk, group.size() - begin));
      // The task captures a span into the list owned by prepare, which stays alive because the
      // results are collected below before returning. Tasks only read the needle and the watch;
      // the memo is left to the calling thread, so it needs no lock.
      walks.push_back(std::make_unique<CascadeTask<std::vector<std::optional<NeedleSamples>>>>(threads_, [this, sizes] {
        std::vector<std::optional<NeedleSamples>> sampled;
        if (cancel_.raised()) return sampled;
        const std::vector<DecodedImage> walked = resize_triangle_each(needle_, sizes, cancel_);
        if (cancel_.raised()) return sampled;  // unfinished
        for (const DecodedImage& resized : walked) {
          sampled.push_back(sample_grey_needle(to_luma8(resized)));
        }
        return sampled;
      }));
    }
    for (std::size_t w = 0; w < walks.size(); ++w) {
      std::vector<std::optional<NeedleSamples>> sampled = walks[w]->get();
      // A walk the cancel kept from starting gives nothing; its sizes are never asked for.
      for (std::size_t i = 0; i < sampled.size(); ++i) {
        // Walk w starts at w * per_walk in the group and returns its samples in that order, so
        // item 2 of walk 1 belongs to group[10] when walks hold 8 sizes.
        const ImageSize& size = group[w * per_walk + i];
        memo_.emplace(Size{size.width, size.height}, std::move(sampled[i]));
      }
    }
  }

  // A size that prepare did not cover is resized on its own and remembered. A none is remembered
  // too, so a needle found too flat at some size is not resized again for it.
  std::optional<NeedleSamples> samples(Size size) {
    auto found = memo_.find(size);
    if (found == memo_.end()) {
      found = memo_.emplace(size, sample_needle(needle_, size.first, size.second)).first;
    }
    return found->second;
  }

 private:
  const DecodedImage& needle_;
  const CascadeThreads threads_;
  const CancelWatch& cancel_;
  std::map<Size, std::optional<NeedleSamples>> memo_;
};

// Highest correlation first; equal correlations keep their order (the order of the factors).
void sort_candidates(std::vector<ScaleCandidate>& candidates) {
  // Stability matters because only the first five candidates survive: among ties at the cut, the
  // smaller factor is kept, and the same images give the same choice.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const ScaleCandidate& a, const ScaleCandidate& b) { return a.correlation > b.correlation; });
}

// Both passes end early with nothing once the watch has seen a cancel, between needle sizes.
template <class Needle>
std::vector<ScaleCandidate> coarse_pass(const Luma8Image& coarse, double aspect, Needle& needle,
                                        const CancelWatch& cancel) {
  std::vector<std::pair<double, Size>> sizes;
  for (double f : kCoarseFactors) {
    const auto size = needle_size(f * coarse.width, aspect, coarse.width, coarse.height);
    if (size) sizes.emplace_back(f, *size);
  }
  std::vector<Size> wanted;
  for (const auto& s : sizes) wanted.push_back(s.second);
  needle.prepare(wanted);

  std::vector<ScaleCandidate> candidates;
  for (const auto& [f, size] : sizes) {
    if (cancel.raised()) return {};
    const auto samples = needle.samples(size);
    if (!samples) continue;
    const auto [nw, nh] = size;
    // An eighth of the shorter side. An 80 x 40 needle on a 160 x 90 haystack steps by 5, giving
    // 17 columns and 11 rows, or 187 placements.
    const std::uint32_t step = std::min(nw, nh) / 8;
    bool found = false;
    double best = 0.0;
    std::uint32_t best_x = 0, best_y = 0;
    for (std::uint32_t y = 0; y <= coarse.height - nh; y += step) {
      for (std::uint32_t x = 0; x <= coarse.width - nw; x += step) {
        const double c = normalised_cross_correlation(*samples, coarse, x, y);
        // The first placement is taken whatever its score, since correlations may be zero or
        // negative; after that only a strictly higher one replaces it, so the topmost, then
        // leftmost, wins a tie.
        if (!found || c > best) {
          found = true;
          best = c;
          best_x = x;
          best_y = y;
        }
      }
    }
    // The position is stored as shares because the fine copy may have other dimensions: x = 40 of
    // 160 is 0.25, which becomes 120 of 480.
    candidates.push_back({best, f, static_cast<double>(best_x) / coarse.width,
                          static_cast<double>(best_y) / coarse.height});
  }
  return candidates;
}

template <class Needle>
std::optional<FinePlacement> fine_pass(const Luma8Image& fine, double aspect,
                                       const std::vector<ScaleCandidate>& refined, Needle& needle,
                                       const CancelWatch& cancel) {
  std::vector<Size> wanted;
  for (const ScaleCandidate& candidate : refined) {
    for (double g : kFineFactors) {
      // The scan below repeats this expression and must stay in step with it, or its sizes would
      // miss the memo and be resized one at a time.
      const auto size = needle_size(g * candidate.factor * fine.width, aspect, fine.width, fine.height);
      if (size) wanted.push_back(*size);
    }
  }
  needle.prepare(wanted);

  std::optional<FinePlacement> best;
  for (const ScaleCandidate& candidate : refined) {
    if (cancel.raised()) return std::nullopt;
    const auto cx = static_cast<std::int64_t>(std::llround(candidate.x_share * fine.width));
    const auto cy = static_cast<std::int64_t>(std::llround(candidate.y_share * fine.height));
    for (double g : kFineFactors) {
      const auto size = needle_size(g * candidate.factor * fine.width, aspect, fine.width, fine.height);
      if (!size) continue;
      const auto samples = needle.samples(*size);
      if (!samples) continue;
      const auto [nw, nh] = *size;
      const std::int64_t max_x = fine.width - nw, max_y = fine.height - nh;
      // Covers 12 pixels to each side of the carried-over position in steps of 2, which is 13 x 13
      // = 169 placements per size. Clamping keeps the window inside the haystack, so near an edge
      // several offsets may score the same placement; the strict comparison keeps the first.
      for (int dy = -6; dy <= 6; ++dy) {
        for (int dx = -12; dx <= 12; dx += 2) {
          const auto y = static_cast<std::uint32_t>(std::clamp<std::int64_t>(cy + 2 * dy, 0, max_y));
          const auto x = static_cast<std::uint32_t>(std::clamp<std::int64_t>(cx + dx, 0, max_x));
          const double c = normalised_cross_correlation(*samples, fine, x, y);
          if (!best || c > best->correlation) best = FinePlacement{c, x, y, nw, nh};
        }
      }
    }
  }
  return best;
}

template <class Needle>
std::optional<Alignment> search_with(const DecodedImage& haystack, const DecodedImage& needle_image,
                                     std::optional<Rect> trim, CascadeThreads threads, const CancelWatch& cancel) {
  // An empty needle would make the aspect ratio a division by zero, and an empty haystack has
  // nowhere to place it.
  if (haystack.width == 0 || haystack.height == 0 || needle_image.width == 0 || needle_image.height == 0) {
    return std::nullopt;
  }
  const double aspect = static_cast<double>(needle_image.width) / needle_image.height;
  if (cancel.raised()) return std::nullopt;
  Needle needle(needle_image, threads, cancel);
  auto [coarse, fine] = Needle::reduce_haystack(haystack, cancel);
  // A cancelled reduction may be unfinished, so the watch is asked before either grey copy is
  // used.
  if (cancel.raised()) return std::nullopt;
  std::vector<ScaleCandidate> candidates = coarse_pass(coarse, aspect, needle, cancel);
  if (candidates.empty() || cancel.raised()) return std::nullopt;
  sort_candidates(candidates);
  // Sorting has to come first, since this drops everything after the fifth entry.
  if (candidates.size() > kRefinedCandidates) candidates.resize(kRefinedCandidates);
  const auto best = fine_pass(fine, aspect, candidates, needle, cancel);
  if (!best || cancel.raised()) return std::nullopt;
  return alignment_from_placement(*best, fine.width, fine.height, haystack.width, haystack.height,
                                  needle_image.width, trim);
}

bool pixel_matches(const std::uint8_t* pixel, const std::uint8_t* corner) {
  // Compares red, green and blue only; alpha is ignored. The tolerance is inclusive: against 255,
  // a level of 245 matches and 244 does not.
  for (int c = 0; c < 3; ++c) {
    if (std::abs(int{pixel[c]} - int{corner[c]}) > kTrimTolerance) return false;
  }
  return true;
}

// Four bytes per pixel, rows without padding. There is no bounds check, so x and y must lie inside
// the image; the widening to size_t keeps the product from overflowing 32 bits.
const std::uint8_t* rgba_at(const Rgba8Image& image, std::uint32_t x, std::uint32_t y) {
  return image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
}

template <class Search>
std::optional<Alignment> align_with(const DecodedImage& haystack, const DecodedImage& needle, Search search,
                                    const CancelWatch& cancel) {
  // The untrimmed search runs in any case, because a border that looks flat may be part of what
  // the haystack shows.
  std::optional<Alignment> plain = search(haystack, needle, std::nullopt);
  if (cancel.raised()) return std::nullopt;
  const std::optional<Rect> trim = border_trim(needle);
  if (!trim) return plain;
  const DecodedImage cropped = crop_image(needle, trim->x, trim->y, trim->width, trim->height);
  // The cropped image acts as the needle here, so the scale of this result is relative to the
  // cropped width, and the trim is passed along to tell the reader which part that was.
  std::optional<Alignment> trimmed = search(haystack, cropped, trim);
  if (!trimmed) return plain;
  if (!plain) return trimmed;
  return trimmed->correlation > plain->correlation ? trimmed : plain;
}

}  // namespace

Luma8Image reduce_to_grey(const DecodedImage& image, std::uint32_t limit) {
  const std::optional<ImageSize> size = reduced_size(image, limit);
  return size ? to_luma8(resize_triangle(image, size->width, size->height)) : to_luma8(image);
}

std::optional<NeedleSamples> sample_grey_needle(const Luma8Image& grey) {
  const std::uint32_t w = grey.width, h = grey.height;
  const std::uint64_t area = std::uint64_t{w} * h;
  if (area == 0) return std::nullopt;
  // Picks the spacing that holds the grid near the target count. A 480 x 270 needle has 129,600
  // pixels, 7.9 times the target; the root is 2.8, rounded up to 3, which leaves 160 x 90 = 14,400
  // points.
  const auto stride = std::max<std::uint32_t>(
      1, static_cast<std::uint32_t>(std::ceil(std::sqrt(static_cast<double>(area) / kTargetSamples))));
  NeedleSamples samples;
  samples.width = w;
  samples.height = h;
  double sum = 0.0;
  for (std::uint32_t y = 0; y < h; y += stride) {
    for (std::uint32_t x = 0; x < w; x += stride) {
      const double v = grey.pixels[std::size_t{y} * w + x];
      samples.points.push_back({x, y, v});
      sum += v;
    }
  }
  samples.count = samples.points.size();
  if (samples.count < kFewestSamples) return std::nullopt;
  const double mean = sum / static_cast<double>(samples.count);
  // Centring needs the final mean, hence the second loop. The centred values then sum to zero
  // apart from rounding, which normalised_cross_correlation relies on.
  for (auto& point : samples.points) {
    point.value -= mean;
    samples.sum_of_squares += point.value * point.value;
  }
  // A variance of at most 1 means the needle is practically one grey, so its correlation would be
  // noise. Refusing it also keeps the later divisor above zero.
  if (samples.sum_of_squares / static_cast<double>(samples.count) <= 1.0) return std::nullopt;
  return samples;
}

std::optional<NeedleSamples> sample_needle(const DecodedImage& needle, std::uint32_t width, std::uint32_t height) {
  if (std::uint64_t{width} * height == 0) return std::nullopt;
  return sample_grey_needle(to_luma8(resize_triangle(needle, width, height)));
}

double normalised_cross_correlation(const NeedleSamples& samples, const Luma8Image& haystack, std::uint32_t x,
                                    std::uint32_t y) {
  // A window that sticks out of the haystack scores 0 instead of reading past the pixels; the sums
  // are made in 64 bits so they cannot wrap.
  if (std::uint64_t{x} + samples.width > haystack.width || std::uint64_t{y} + samples.height > haystack.height) {
    return 0.0;
  }
  double sum_vc = 0.0, sum_vv = 0.0, sum_v = 0.0;
  const std::uint8_t* origin = haystack.pixels.data() + std::size_t{y} * haystack.width + x;
  // One loop is enough although the window's mean is not known yet: the needle values sum to zero,
  // so subtracting that mean from v would not change sum_vc.
  for (const auto& point : samples.points) {
    const double v = origin[std::size_t{point.y} * haystack.width + point.x];
    sum_vc += v * point.value;
    sum_vv += v * v;
    sum_v += v;
  }
  // The window's sum of squared deviations, not divided by the count. A flat window has next to
  // none and scores 0, which avoids dividing by zero; the clamp removes rounding overshoot beyond
  // 1.
  const double var = sum_vv - sum_v * sum_v / static_cast<double>(samples.count);
  if (var <= 1.0) return 0.0;
  return std::clamp(sum_vc / std::sqrt(var * samples.sum_of_squares), -1.0, 1.0);
}

std::optional<Alignment> alignment_from_placement(const FinePlacement& best, std::uint32_t fine_width,
                                                  std::uint32_t fine_height, std::uint32_t haystack_width,
                                                  std::uint32_t haystack_height, std::uint32_t needle_width,
                                                  std::optional<Rect> needle_trim) {
  // The floor is applied before rounding, so 0.73996 is refused although it would be reported as
  // 0.74.
  if (best.correlation < kCorrelationFloor) return std::nullopt;
  const std::uint32_t W = haystack_width, H = haystack_height;
  // Each axis has its own ratio because the fine sides were rounded separately. From 480 x 270 to
  // 1920 x 1080 both are 4, so a 120 x 90 match at (100, 50) becomes 480 x 360 at (400, 200), with
  // coverage 0.0833.
  const double sx = static_cast<double>(W) / fine_width, sy = static_cast<double>(H) / fine_height;
  Alignment a;
  a.x = W == 0 ? 0 : std::min(to_pixel_count(best.x * sx), W - 1);
  a.y = H == 0 ? 0 : std::min(to_pixel_count(best.y * sy), H - 1);
  const std::uint32_t w = to_pixel_count(sx * best.width), h = to_pixel_count(sy * best.height);
  a.width = w == 0 ? 1 : std::min(w, W);
  a.height = h == 0 ? 1 : std::min(h, H);
  const double area = static_cast<double>(W) * static_cast<double>(H);
  a.coverage = round_decimals(std::min(1.0, static_cast<double>(a.width) * a.height / area), 4);
  a.correlation = round_decimals(best.correlation, 4);
  a.scale = round_decimals(static_cast<double>(a.width) / needle_width, 4);
  a.needle_trim = needle_trim;
  return a;
}

bool row_is_uniform(const Rgba8Image& needle, std::uint32_t row) {
  const std::uint8_t* corner = rgba_at(needle, 0, 0);
  std::uint32_t matching = 0;
  for (std::uint32_t x = 0; x < needle.width; ++x) matching += pixel_matches(rgba_at(needle, x, row), corner);
  // The share makes short rows strict: 32 of 33 pixels is 0.9697 and fails, while 33 of 34 is
  // 0.9706 and passes.
  return static_cast<double>(matching) / needle.width >= kTrimRowShare;
}

// Counts over the column's full height, including rows that border_trim has already found uniform.
bool column_is_uniform(const Rgba8Image& needle, std::uint32_t column) {
  const std::uint8_t* corner = rgba_at(needle, 0, 0);
  std::uint32_t matching = 0;
  for (std::uint32_t y = 0; y < needle.height; ++y) matching += pixel_matches(rgba_at(needle, column, y), corner);
  return static_cast<double>(matching) / needle.height >= kTrimRowShare;
}

namespace {

// The colour of one pixel as to_rgba8 would give it, read in place.
std::array<std::uint8_t, 3> colour_at(const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t n = image.channels();
  const std::size_t at = (std::size_t{y} * image.width + x) * n;
  std::array<std::uint8_t, 3> rgb{};
  for (std::size_t c = 0; c < 3; ++c) {
    // Images with one or two channels hold their grey level in the first, which is repeated for
    // red, green and blue; with more channels the first three are read as they are.
    const std::size_t k = n <= 2 ? 0 : c;
    rgb[c] = image.is_16_bit() ? sample16_to_8(image.samples16[at + k]) : image.samples8[at + k];
  }
  return rgb;
}

// Whether the other three corners match the top-left one: checked before anything is converted,
// since most photographs fail it and the needle may be a full-size image.
bool corners_match(const DecodedImage& needle) {
  const std::uint32_t w = needle.width, h = needle.height;
  const auto corner = colour_at(needle, 0, 0);
  const std::array<std::uint8_t, 3> others[] = {colour_at(needle, w - 1, 0), colour_at(needle, 0, h - 1),
                                                colour_at(needle, w - 1, h - 1)};
  return std::all_of(std::begin(others), std::end(others),
                     [&](const auto& other) { return pixel_matches(other.data(), corner.data()); });
}

}  // namespace

std::optional<Rect> border_trim(const DecodedImage& needle) {
  // Besides ruling out tiny needles, this makes sure the corner lookups at width - 1 and height -
  // 1 are valid.
  if (needle.width < kTrimSmallestSide || needle.height < kTrimSmallestSide) return std::nullopt;
  if (!corners_match(needle)) return std::nullopt;
  const Rgba8Image rgba = to_rgba8(needle);
  const std::uint32_t w = rgba.width, h = rgba.height;
  const std::uint8_t* corner = rgba_at(rgba, 0, 0);
  if (!pixel_matches(rgba_at(rgba, w - 1, 0), corner) || !pixel_matches(rgba_at(rgba, 0, h - 1), corner) ||
      !pixel_matches(rgba_at(rgba, w - 1, h - 1), corner)) {
    return std::nullopt;
  }
  // Each edge moves inwards while its row or column still matches the top-left corner. The second
  // scan of each pair stops where the first ended, so a fully uniform needle leaves an empty
  // rectangle and gives none.
  std::uint32_t top = 0;
  while (top < h && row_is_uniform(rgba, top)) ++top;
  std::uint32_t bottom = h;
  while (bottom > top && row_is_uniform(rgba, bottom - 1)) --bottom;
  std::uint32_t left = 0;
  while (left < w && column_is_uniform(rgba, left)) ++left;
  std::uint32_t right = w;
  while (right > left && column_is_uniform(rgba, right - 1)) --right;
  if (right <= left || bottom <= top) return std::nullopt;
  const double share = static_cast<double>(bottom - top) * (right - left) / (static_cast<double>(w) * h);
  // Trimming must remove enough to matter and leave enough to match. On a 100 x 100 needle, a
  // border of 1 keeps 0.9604 and is ignored, 10 keeps 0.64 and is trimmed, and 30 keeps 0.16 and
  // is ignored.
  if (share < kTrimKeptMin || share > kTrimKeptMax) return std::nullopt;
  return Rect{left, top, right - left, bottom - top};
}

std::optional<Alignment> search_alignment(const DecodedImage& haystack, const DecodedImage& needle,
                                          std::optional<Rect> needle_trim, CascadeThreads threads,
                                          const CancelWatch& cancel) {
  return search_with<MemoisedNeedle>(haystack, needle, needle_trim, threads, cancel);
}

std::optional<Alignment> align_images(const DecodedImage& haystack, const DecodedImage& needle,
                                      CascadeThreads threads, const CancelWatch& cancel) {
  return align_with(
      haystack, needle,
      [threads, &cancel](const DecodedImage& h, const DecodedImage& n, std::optional<Rect> t) {
        return search_alignment(h, n, t, threads, cancel);
      },
      cancel);
}

namespace alignment_detail {

// Shares the passes, the ranking and the final conversion with search_alignment, so the two can
// differ only through how the haystack and the needle are resized.
std::optional<Alignment> search_alignment_straightforward(const DecodedImage& haystack, const DecodedImage& needle,
                                                          std::optional<Rect> needle_trim) {
  return search_with<ResizeEachTime>(haystack, needle, needle_trim, CascadeThreads::One, no_cancel());
}

std::optional<Alignment> align_images_straightforward(const DecodedImage& haystack, const DecodedImage& needle) {
  return align_with(haystack, needle, search_alignment_straightforward, no_cancel());
}

}  // namespace alignment_detail
}  // namespace kelvoran
