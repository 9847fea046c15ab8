/*
 * Measures how far two decoded images differ and condenses the result into a score, verdicts and a
 * list of changed grid cells. Perceptual hashes are taken from the images as decoded, while pixel
 * differences, histograms and regions are computed on a pair of equally sized RGBA working copies.
 * The pixel limit is checked on both sides before any of this work. Verdicts and the score are
 * derived from unrounded measurements, and rounding is applied to the values stored for reporting.
 * A separate path fills in the fixed result for identical content without reading pixels.
 */
#include "analysis/image/image_pair_analysis.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "analysis/image/difference_hash.hpp"
#include "analysis/image/image_codec.hpp"
#include "analysis/image/image_resize.hpp"

namespace kelvoran {
namespace {

double round_to(double x, double scale) { return std::round(x * scale) / scale; }

// Largest and summed channel difference of two RGBA pixels after grey compositing.
struct PixelDifference {
  int largest;
  int sum;
};

// Compositing first makes hidden colour irrelevant: two fully transparent pixels both become 128
// and differ by 0, whatever their RGB. An opaque 255 against a transparent pixel differs by 127 in
// that channel.
PixelDifference pixel_difference(const std::uint8_t* a, const std::uint8_t* b) {
  PixelDifference d{0, 0};
  for (int c = 0; c < 3; ++c) {
    const int diff = std::abs(composite_over_grey(a[c], a[3]) - composite_over_grey(b[c], b[3]));
    d.largest = std::max(d.largest, diff);
    d.sum += diff;
  }
  return d;
}

// Resampling stretches to the square working size without keeping the aspect ratio. It runs before
// the 8-bit conversion, so 16-bit input is filtered at its own depth.
Rgba8Image working_copy(const DecodedImage& image, bool resample) {
  if (!resample) return to_rgba8(image);
  return to_rgba8(resize_triangle(image, kWorkingEdge, kWorkingEdge));
}

// Expects row and column in 0 to 2. A middle index contributes no word, so row 0, column 1 gives
// "TOP EDGE" and row 1, column 1 gives "CENTRE".
std::string region_label(std::uint32_t row, std::uint32_t column) {
  const char* row_word = row == 0 ? "TOP" : (row == 2 ? "BOTTOM" : nullptr);
  const char* column_word = column == 0 ? "LEFT" : (column == 2 ? "RIGHT" : nullptr);
  if (row_word && column_word) return fmt::format("{} {}", row_word, column_word);
  if (row_word) return fmt::format("{} EDGE", row_word);
  if (column_word) return fmt::format("{} EDGE", column_word);
  return "CENTRE";
}

// Both images must have the same size, since offsets computed from a's width also index b.
std::vector<RegionChange> changed_regions(const Rgba8Image& a, const Rgba8Image& b) {
  std::vector<RegionChange> regions;
  const std::uint64_t w = a.width, h = a.height;
  if (w < 3 || h < 3) return regions;
  for (std::uint32_t row = 0; row < 3; ++row) {
    // Multiplying before dividing makes the cells tile the frame with no gap or overlap: a height
    // of 256 is cut at 0, 85, 170 and 256, leaving the spare row in the last cell.
    const std::uint64_t y0 = h * row / 3, y1 = h * (row + 1) / 3;
    for (std::uint32_t column = 0; column < 3; ++column) {
      const std::uint64_t x0 = w * column / 3, x1 = w * (column + 1) / 3;
      std::uint64_t pixels = 0, changed = 0;
      double sum = 0.0;
      for (std::uint64_t y = y0; y < y1; ++y) {
        for (std::uint64_t x = x0; x < x1; ++x) {
          const std::size_t i = (y * w + x) * 4;
          const PixelDifference d = pixel_difference(a.pixels.data() + i, b.pixels.data() + i);
          ++pixels;
          if (d.largest > kPixelNoiseFloor) ++changed;
          sum += d.sum / 3.0;
        }
      }
      if (pixels == 0) continue;
      const double fraction = static_cast<double>(changed) / static_cast<double>(pixels);
      if (fraction < kRegionThreshold) continue;
      RegionChange region;
      region.row = row;
      region.column = column;
      region.label = region_label(row, column);
      // The percentage is relative to this cell and kept to one decimal, so a fraction of 0.1234
      // becomes 12.3.
      region.changed_percent = std::round(fraction * 1000.0) / 10.0;
      // Here the divisor is the whole frame: a fully changed 85x85 cell of a 256x256 frame has
      // 7225 of 65536 pixels, or 11.0.
      region.share_of_frame = std::round(static_cast<double>(changed) / static_cast<double>(w * h) * 1000.0) / 10.0;
      region.mean_difference = round_to(sum / static_cast<double>(pixels), 100.0);
      regions.push_back(std::move(region));
    }
  }
  // Ordering uses the rounded percentages, and the stable sort leaves ties in row-by-row order.
  std::stable_sort(regions.begin(), regions.end(),
                   [](const RegionChange& x, const RegionChange& y) { return x.changed_percent > y.changed_percent; });
  return regions;
}

}  // namespace

// Equality is tested before distance, so IDENTICAL depends on the flag alone; distance 0 with a
// false flag would give HIGH.
PerceptualConfidence perceptual_confidence_for(bool hashes_equal, std::uint32_t distance) {
  if (hashes_equal) return PerceptualConfidence::IDENTICAL;
  if (distance < 7) return PerceptualConfidence::HIGH;
  if (distance <= 18) return PerceptualConfidence::MODERATE;
  return PerceptualConfidence::LOW;
}

ColourVerdict colour_verdict_for(double intersection) {
  if (intersection >= 0.985) return ColourVerdict::UNCHANGED;
  if (intersection >= 0.88) return ColourVerdict::SHIFTED;
  return ColourVerdict::REDISTRIBUTED;
}

std::string_view perceptual_confidence_name(PerceptualConfidence v) {
  switch (v) {
    case PerceptualConfidence::IDENTICAL: return "IDENTICAL";
    case PerceptualConfidence::HIGH: return "HIGH";
    case PerceptualConfidence::MODERATE: return "MODERATE";
    case PerceptualConfidence::LOW: return "LOW";
  }
  // Reached only by a value that matches no enumerator. The two functions below likewise fall back
  // to the last name in their enum.
  return "LOW";
}

std::string_view colour_verdict_name(ColourVerdict v) {
  switch (v) {
    case ColourVerdict::UNCHANGED: return "UNCHANGED";
    case ColourVerdict::SHIFTED: return "SHIFTED";
    case ColourVerdict::REDISTRIBUTED: return "REDISTRIBUTED";
  }
  return "REDISTRIBUTED";
}

std::string_view change_magnitude_name(ChangeMagnitude v) {
  switch (v) {
    case ChangeMagnitude::NEGLIGIBLE: return "NEGLIGIBLE";
    case ChangeMagnitude::MINIMAL: return "MINIMAL";
    case ChangeMagnitude::MINOR: return "MINOR";
    case ChangeMagnitude::SUBSTANTIAL: return "SUBSTANTIAL";
    case ChangeMagnitude::MAJOR: return "MAJOR";
  }
  return "MAJOR";
}

Result<DecodedImage> decode_image_content(std::span<const std::uint8_t> bytes) {
  auto decoded = decode_image(bytes);
  if (!decoded) return fail(invalid("could not decode image content: " + decoded.error().message));
  return std::move(*decoded);
}

Result<DecodedImage> decode_image_content(std::string_view bytes) { return decode_image_content(byte_span(bytes)); }

Status check_analysis_limit(std::uint32_t width, std::uint32_t height, std::string_view side) {
  // Widening before the multiplication matters: 65536x65536 would wrap to 0 in 32 bits and pass.
  // Exactly 64,000,000 pixels, such as 8000x8000, is accepted.
  if (std::uint64_t{width} * height > kAnalysisPixelLimit) {
    return fail(invalid(fmt::format("the {} version is {}x{}, beyond the 64 megapixel analysis limit", side, width,
                                    height)));
  }
  return {};
}

// Equal sizes that fit the working edge are compared pixel for pixel. Otherwise both sides are
// resampled, even a small one: 100x50 against 100x60 becomes two 256x256 copies, so one index
// means the same relative position in each.
std::pair<Rgba8Image, Rgba8Image> working_pair(const DecodedImage& earlier, const DecodedImage& later) {
  if (earlier.width == later.width && earlier.height == later.height) {
    const bool resample = earlier.width > kWorkingEdge || earlier.height > kWorkingEdge;
    return {working_copy(earlier, resample), working_copy(later, resample)};
  }
  return {working_copy(earlier, true), working_copy(later, true)};
}

std::array<std::array<double, 32>, 3> channel_histograms(const Rgba8Image& image) {
  std::array<std::array<std::uint64_t, 32>, 3> counts{};
  const std::size_t pixels = std::size_t{image.width} * image.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = image.pixels.data() + i * 4;
    // Each bin spans 8 values, so 200 falls in bin 25 and 255 in bin 31, the last.
    for (int c = 0; c < 3; ++c) ++counts[c][p[c] / 8];
  }
  std::array<std::array<double, 32>, 3> shares{};
  // An empty image yields all-zero shares instead of dividing by zero.
  if (pixels == 0) return shares;
  for (int c = 0; c < 3; ++c) {
    for (int bin = 0; bin < 32; ++bin) shares[c][bin] = static_cast<double>(counts[c][bin]) / static_cast<double>(pixels);
  }
  return shares;
}

std::vector<MagnitudeBand> magnitude_bands() {
  static constexpr std::pair<ChangeMagnitude, std::uint8_t> kLower[] = {
      {ChangeMagnitude::NEGLIGIBLE, 0}, {ChangeMagnitude::MINIMAL, 3},      {ChangeMagnitude::MINOR, 16},
      {ChangeMagnitude::SUBSTANTIAL, 41}, {ChangeMagnitude::MAJOR, 71}};
  std::vector<MagnitudeBand> bands;
  const std::size_t count = std::size(kLower);
  for (std::size_t i = 0; i < count; ++i) {
    // Each upper bound is derived from the next lower bound, which keeps the bands contiguous:
    // MINIMAL runs from 3 to 15 and MAJOR from 71 to 100.
    const std::uint8_t upper = i + 1 < count ? static_cast<std::uint8_t>(kLower[i + 1].second - 1) : 100;
    bands.push_back({kLower[i].first, kLower[i].second, upper});
  }
  return bands;
}

ChangeMagnitude magnitude_for_score(std::uint8_t score) {
  ChangeMagnitude found = ChangeMagnitude::NEGLIGIBLE;
  for (const MagnitudeBand& band : magnitude_bands()) {
    // The bands ascend, so the last match wins: a score of 40 reaches 16 but not 41 and gives
    // MINOR. Reordering the table would break this.
    if (band.lower <= score) found = band.label;
  }
  return found;
}

std::string hash_hex(std::uint64_t hash) { return fmt::format("{:016x}", hash); }

Result<ImageAnalysis> analyse_image_pair(const DecodedImage& earlier, const DecodedImage& later) {
  KV_TRY(check_analysis_limit(earlier.width, earlier.height, "earlier"));
  KV_TRY(check_analysis_limit(later.width, later.height, "later"));

  ImageAnalysis analysis;
  analysis.before = {earlier.width, earlier.height};
  analysis.after = {later.width, later.height};
  const std::uint64_t hash_before = difference_hash(earlier);
  const std::uint64_t hash_after = difference_hash(later);
  // Counts the differing bits of the two hashes, from 0 to 64.
  const auto distance = static_cast<std::uint32_t>(std::popcount(hash_before ^ hash_after));
  analysis.perceptual_distance = distance;
  analysis.perceptual_hash_before = hash_hex(hash_before);
  analysis.perceptual_hash_after = hash_hex(hash_after);

  const auto [a, b] = working_pair(earlier, later);
  const std::size_t pixels = std::size_t{a.width} * a.height;
  std::uint64_t changed = 0;
  double sum = 0.0;
  for (std::size_t i = 0; i < pixels; ++i) {
    const PixelDifference d = pixel_difference(a.pixels.data() + i * 4, b.pixels.data() + i * 4);
    if (d.largest > kPixelNoiseFloor) ++changed;
    sum += d.sum / 3.0;
  }
  // With no pixels the sums are zero, and a divisor of 1 turns them into 0 rather than NaN.
  const double n = pixels == 0 ? 1.0 : static_cast<double>(pixels);
  const double changed_fraction = static_cast<double>(changed) / n;
  const double mean = sum / n;

  const auto ha = channel_histograms(a), hb = channel_histograms(b);
  double overlap = 0.0;
  for (int c = 0; c < 3; ++c) {
    // Taking the smaller share per bin gives 1 per channel for equal histograms and 0 for disjoint
    // ones. The clamp below absorbs rounding error from the additions.
    for (int bin = 0; bin < 32; ++bin) overlap += std::min(ha[c][bin], hb[c][bin]);
  }
  const double intersection = std::clamp(overlap / 3.0, 0.0, 1.0);

  // Distance 16 with 40% of pixels changed gives (0.35 * 0.25 + 0.65 * 0.4) * 100 = 34.75, which
  // rounds to 35 and lands in MINOR.
  const double raw_score = (kPerceptualWeight * std::min(1.0, distance / 64.0) +
                            kChangedShareWeight * std::min(1.0, changed_fraction)) * 100.0;
  const auto score = static_cast<std::uint8_t>(std::clamp(std::round(raw_score), 0.0, 100.0));

  analysis.dimensions_changed = analysis.before != analysis.after;
  analysis.structural_similarity = perceptual_confidence_for(hash_before == hash_after, distance);
  analysis.visual_change_score = score;
  analysis.magnitude = magnitude_for_score(score);
  // The verdict uses the unrounded value, so 0.98496 is SHIFTED although it is stored as 0.985.
  analysis.colour_verdict = colour_verdict_for(intersection);
  analysis.colour_intersection = round_to(intersection, 10000.0);
  analysis.mean_difference = round_to(mean, 100.0);
  analysis.changed_area_percent = std::round(changed_fraction * 1000.0) / 10.0;
  // The percentages in this text repeat kChangedShareWeight and kPerceptualWeight by hand; change
  // them together.
  analysis.derivation = "65% share of frame changed beyond the noise floor, 35% perceptual hash distance";
  analysis.regions = changed_regions(a, b);
  // Stays false even when every measured difference is zero, because this path compares decoded
  // pixels, not the stored content.
  analysis.identical_content = false;
  analysis.analysis_version = ANALYSIS_VERSION;
  return analysis;
}

// The caller must already know that the contents match; nothing is checked here. The single hash
// is reported for both sides, and regions stays empty.
ImageAnalysis identical_analysis(std::uint32_t width, std::uint32_t height, std::uint64_t hash) {
  ImageAnalysis analysis;
  analysis.before = {width, height};
  analysis.after = {width, height};
  analysis.dimensions_changed = false;
  analysis.perceptual_distance = 0;
  analysis.perceptual_hash_before = hash_hex(hash);
  analysis.perceptual_hash_after = hash_hex(hash);
  analysis.structural_similarity = PerceptualConfidence::IDENTICAL;
  analysis.changed_area_percent = 0;
  analysis.mean_difference = 0;
  analysis.colour_intersection = 1;
  analysis.colour_verdict = ColourVerdict::UNCHANGED;
  analysis.visual_change_score = 0;
  analysis.magnitude = ChangeMagnitude::NEGLIGIBLE;
  analysis.derivation = "content hashes are identical; no measurement was required";
  analysis.identical_content = true;
  analysis.analysis_version = ANALYSIS_VERSION;
  return analysis;
}

}  // namespace kelvoran
