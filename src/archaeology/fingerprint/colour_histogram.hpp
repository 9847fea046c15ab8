#pragma once
// The colour histogram of a fingerprint and the overlap of two of them. The histogram holds 96
// shares, 32 bins per channel (red 0-31, green 32-63, blue 64-95): each 8-bit RGBA pixel adds one
// to the bin of each composited channel value divided by 8, and each count is divided by the
// pixel count and rounded to 5 decimals. The cascade makes the same histogram of other images
// than a fingerprint's working image, so both take it from here.
#include <cstdint>
#include <span>
#include <vector>

namespace kelvoran {

// The 96 shares of RGBA pixels (4 bytes each); all 0 when there are none.
std::vector<double> colour_histogram(std::span<const std::uint8_t> rgba_pixels);

// The mean of the per-channel intersections of two histograms (the sum of the bin minimums
// divided by bins / 32), clamped to 0 ... 1; 0 when they differ in length or are empty.
double colour_overlap(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace kelvoran
