/*
 * Counts composited channel values into 32 bins of 8 levels each, turns the counts into shares of
 * the pixels, and scores two such share lists by what they have in common. Red, green and blue
 * each fill their own run of 32 bins, so a pixel is counted three times and each channel's shares
 * add up to about 1. The overlap relies on that sum when it divides by the number of channels.
 */
#include "archaeology/fingerprint/colour_histogram.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace kelvoran {

constexpr std::size_t kBinsPerChannel = 32;

std::vector<double> colour_histogram(std::span<const std::uint8_t> rgba_pixels) {
  std::array<std::uint32_t, 3 * kBinsPerChannel> counts{};
  const std::size_t pixels = rgba_pixels.size() / 4;
  const std::uint8_t* p = rgba_pixels.data();
  for (std::size_t i = 0; i < pixels; ++i, p += 4) {
    const unsigned a = p[3];
    for (unsigned k = 0; k < 3; ++k) {
      // The composited value divided by 8, straight from the samples.
      const unsigned bin = std::min(31u, (p[k] * a + 128 * (255 - a)) / 2040);
      // An opaque 200 gives 200 * 255 / 2040 = bin 25, and a fully transparent pixel lands in bin
      // 16 whatever its colour.
      counts[kBinsPerChannel * k + bin] += 1;
    }
  }
  std::vector<double> shares(counts.size(), 0.0);
  if (pixels == 0) return shares;
  const double n = static_cast<double>(pixels);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    shares[i] = std::round(static_cast<double>(counts[i]) / n * 100000.0) / 100000.0;
  }
  return shares;
}

double colour_overlap(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size() || a.empty()) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::min(a[i], b[i]);
  const double channels = static_cast<double>(std::max<std::size_t>(1, a.size() / kBinsPerChannel));
  return std::clamp(sum / channels, 0.0, 1.0);
}

}  // namespace kelvoran
