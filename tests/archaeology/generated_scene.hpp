#pragma once
// Photograph-like test pictures made in the test: smooth colour fields from a few separable
// waves with seeded frequencies and phases, plus fine blockwise texture. No symmetry, so a
// mirrored or turned copy never matches the original by accident, and different seeds give
// unrelated pictures. Header-only so the benchmarks can use it too.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/image/decoded_image.hpp"
#include "image_fixtures.hpp"

namespace kelvoran::testing {

inline std::uint32_t scene_hash(std::uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352dU;
  v ^= v >> 15;
  v *= 0x846ca68bU;
  v ^= v >> 16;
  return v;
}

// An RGB picture of width x height; `texture` is the amplitude of the fine blockwise detail.
inline RawImage scene_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed, int texture = 10) {
  constexpr int kWaves = 3;
  RawImage image{width, height, 3, {}};
  image.samples.resize(std::size_t{width} * height * 3);
  std::uint32_t state = seed * 2654435761U + 1;
  auto next = [&] { return (state = scene_hash(state + 0x9e3779b9U)) / 4294967296.0; };
  // For each channel and wave: a horizontal and a vertical profile, multiplied.
  std::vector<std::vector<float>> across(3 * kWaves), down(3 * kWaves);
  for (int k = 0; k < 3 * kWaves; ++k) {
    const double fx = 0.5 + 3.0 * next(), fy = 0.5 + 3.0 * next(), px = 6.283 * next(), py = 6.283 * next();
    across[k].resize(width);
    down[k].resize(height);
    for (std::uint32_t x = 0; x < width; ++x) across[k][x] = std::sin(px + fx * 6.283 * x / std::max(1u, width));
    for (std::uint32_t y = 0; y < height; ++y) down[k][y] = std::cos(py + fy * 6.283 * y / std::max(1u, height));
  }
  const std::uint32_t block = std::max(2u, std::max(width, height) / 160);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t grain = scene_hash((x / block) * 73856093U ^ (y / block) * 19349663U ^ seed);
      std::uint8_t* p = image.samples.data() + (std::size_t{y} * width + x) * 3;
      for (int c = 0; c < 3; ++c) {
        double v = 128.0;
        for (int k = 0; k < kWaves; ++k) v += 36.0 * across[c * kWaves + k][x] * down[c * kWaves + k][y];
        v += static_cast<double>((grain >> (8 * c)) & 0xFF) / 255.0 * 2 * texture - texture;
        p[c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    }
  }
  return image;
}

inline DecodedImage decoded_from_raw(const RawImage& raw) {
  static constexpr ColourType kTypes[] = {ColourType::L8, ColourType::L8, ColourType::La8, ColourType::Rgb8,
                                          ColourType::Rgba8};
  DecodedImage image = make_image(raw.width, raw.height, kTypes[raw.channels]);
  image.samples8 = raw.samples;
  return image;
}

}  // namespace kelvoran::testing
