#pragma once
// How an earlier and a later version of a raster image differ: perceptual distance of their
// difference hashes, the share of pixels changed beyond a noise floor, the mean channel
// difference, colour histogram overlap, one 0-100 score with its band, and the changed cells of
// a 3x3 grid. Pure computation on the caller's thread.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/image/decoded_image.hpp"
#include "core/engine_error.hpp"

namespace kelvoran {

inline constexpr std::uint64_t kAnalysisPixelLimit = 64000000;
inline constexpr std::uint32_t kWorkingEdge = 256;
inline constexpr int kPixelNoiseFloor = 12;
inline constexpr double kChangedShareWeight = 0.65;
inline constexpr double kPerceptualWeight = 0.35;
inline constexpr double kRegionThreshold = 0.08;
inline constexpr std::uint32_t ANALYSIS_VERSION = 2;

struct Dimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Dimensions&) const = default;
};

enum class PerceptualConfidence { IDENTICAL, HIGH, MODERATE, LOW };
enum class ColourVerdict { UNCHANGED, SHIFTED, REDISTRIBUTED };
enum class ChangeMagnitude { NEGLIGIBLE, MINIMAL, MINOR, SUBSTANTIAL, MAJOR };

std::string_view perceptual_confidence_name(PerceptualConfidence v);
std::string_view colour_verdict_name(ColourVerdict v);
std::string_view change_magnitude_name(ChangeMagnitude v);

struct RegionChange {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  std::string label;
  double changed_percent = 0;
  double share_of_frame = 0;
  double mean_difference = 0;
  bool operator==(const RegionChange&) const = default;
};

struct ImageAnalysis {
  Dimensions before;
  Dimensions after;
  bool dimensions_changed = false;
  std::uint32_t perceptual_distance = 0;
  std::string perceptual_hash_before;
  std::string perceptual_hash_after;
  PerceptualConfidence structural_similarity = PerceptualConfidence::IDENTICAL;
  double changed_area_percent = 0;
  double mean_difference = 0;
  double colour_intersection = 0;
  ColourVerdict colour_verdict = ColourVerdict::UNCHANGED;
  std::uint8_t visual_change_score = 0;
  ChangeMagnitude magnitude = ChangeMagnitude::NEGLIGIBLE;
  std::string derivation;
  bool identical_content = false;
  std::vector<RegionChange> regions;
  std::uint32_t analysis_version = ANALYSIS_VERSION;
  bool operator==(const ImageAnalysis&) const = default;
};

struct MagnitudeBand {
  ChangeMagnitude label;
  std::uint8_t lower;
  std::uint8_t upper;
};

// Decodes stored bytes; a failure is Invalid "could not decode image content: {codec error}".
Result<DecodedImage> decode_image_content(std::span<const std::uint8_t> bytes);
Result<DecodedImage> decode_image_content(std::string_view bytes);

// Invalid "the {side} version is {w}x{h}, beyond the 64 megapixel analysis limit" above 64,000,000 pixels.
Status check_analysis_limit(std::uint32_t width, std::uint32_t height, std::string_view side);

// The two 8-bit RGBA buffers compared, earlier first, always of one size of at most 256 x 256.
std::pair<Rgba8Image, Rgba8Image> working_pair(const DecodedImage& earlier, const DecodedImage& later);

Result<ImageAnalysis> analyse_image_pair(const DecodedImage& earlier, const DecodedImage& later);

// The analysis of two versions with identical content, measured on one decoded image.
ImageAnalysis identical_analysis(std::uint32_t width, std::uint32_t height, std::uint64_t difference_hash);

std::vector<MagnitudeBand> magnitude_bands();
// The band with the greatest lower bound not above the score.
ChangeMagnitude magnitude_for_score(std::uint8_t score);
// IDENTICAL for equal hashes, else HIGH below 7 differing bits, MODERATE to 18, LOW from 19.
PerceptualConfidence perceptual_confidence_for(bool hashes_equal, std::uint32_t distance);
// UNCHANGED from 0.985, SHIFTED from 0.88, REDISTRIBUTED below.
ColourVerdict colour_verdict_for(double intersection);

// Red, green and blue shares of 32 bins each from the raw 8-bit values (alpha ignored).
std::array<std::array<double, 32>, 3> channel_histograms(const Rgba8Image& image);

// A colour value composited over mid-grey with its pixel's alpha, in integers.
inline int composite_over_grey(int value, int alpha) { return ((255 - alpha) * 128 + value * alpha) / 255; }

// The 64-bit hash as 16 lower-case hex digits.
std::string hash_hex(std::uint64_t hash);

}  // namespace kelvoran
