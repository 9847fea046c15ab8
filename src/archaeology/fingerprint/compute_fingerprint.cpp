/*
 * Reduces an image to three small resamplings and derives every measurement from those, so the
 * cost after resizing does not depend on the input's size. The 128 x 128 copy feeds the colour
 * statistics, the edge histogram and the average hash, the 32 x 32 copy feeds the cosine transform
 * hash, and the 9 x 8 copy feeds the difference hash. Averages and shares are rounded before they
 * are stored, and the hashes are stored as text. Changing a size, a threshold, a rounding or a
 * summation order changes the results and makes them incomparable with stored ones.
 */
#include "archaeology/fingerprint/compute_fingerprint.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "analysis/image/difference_hash.hpp"
#include "analysis/image/image_resize.hpp"
#include "archaeology/fingerprint/colour_histogram.hpp"

// The measurements must give the same bits on every build (see CMakeLists.txt).
#if defined(__FAST_MATH__)
#error "image measurements must not be built with fast math"
#endif

namespace kelvoran {
namespace {

constexpr std::uint32_t kSide = 128;  // the working image is kSide x kSide
constexpr std::size_t kPixels = std::size_t{kSide} * kSide;
// The least gradient magnitude that counts as an edge. The Sobel weights on one side add up to 4,
// so a straight vertical step of 6 grey levels gives 4 * 6 = 24 and just qualifies.
constexpr double kEdgeThreshold = 24.0;

// round(x * 10^d) / 10^d in doubles, halves away from zero.
double round_to(double x, double scale) { return std::round(x * scale) / scale; }
constexpr double k3Decimals = 1000.0;
constexpr double k5Decimals = 100000.0;

// A colour value composited over grey 128 by its alpha, in integers.
constexpr unsigned composite(unsigned v, unsigned a) { return (v * a + 128 * (255 - a)) / 255; }

// Fills the digits from the last to the first, so leading zeros stay and the text is always 16
// long: 10 becomes fifteen zeros and an "a".
std::string hash_text(std::uint64_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kHex[value & 0xF];
    value >>= 4;
  }
  return text;
}

struct WorkingImage {
  Rgba8Image rgba;                    // the input at 128 x 128, 8-bit RGBA
  std::vector<std::uint8_t> grey;     // composited grey levels, raster order
};

// Builds the grey plane that the edge and average hash measurements share. The RGBA samples are
// kept uncomposited, because the alpha counts and the histogram need the original values.
WorkingImage working_image(const DecodedImage& resized) {
  WorkingImage w;
  w.rgba = to_rgba8(resized);
  w.grey.resize(kPixels);
  const std::uint8_t* p = w.rgba.pixels.data();
  for (std::size_t i = 0; i < kPixels; ++i, p += 4) {
    const unsigned r = composite(p[0], p[3]), g = composite(p[1], p[3]), b = composite(p[2], p[3]);
    // The weights add up to 1000, so a neutral pixel keeps its level and the result cannot exceed
    // 255. The division drops the fraction.
    w.grey[i] = static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b) / 1000);
  }
  return w;
}

void measure_colour(const WorkingImage& w, Fingerprint& f) {
  std::uint64_t spread = 0, luminance = 0, translucent = 0, transparent = 0;
  const std::uint8_t* p = w.rgba.pixels.data();
  for (std::size_t i = 0; i < kPixels; ++i, p += 4) {
    const unsigned a = p[3];
    const unsigned r = composite(p[0], a), g = composite(p[1], a), b = composite(p[2], a);
    // The gap between the strongest and weakest channel: 0 for a grey pixel, 150 for (200, 100,
    // 50).
    spread += std::max({r, g, b}) - std::min({r, g, b});
    luminance += w.grey[i];
    // Each comparison adds 0 or 1. A pixel with alpha 0 is counted in both totals, so the fully
    // transparent share is never above the other one.
    translucent += a != 255;
    transparent += a == 0;
  }
  const double n = static_cast<double>(kPixels);
  f.chroma_spread = round_to(static_cast<double>(spread) / n, k3Decimals);
  f.mean_luminance = round_to(static_cast<double>(luminance) / n, k3Decimals);
  f.transparent_fraction = round_to(static_cast<double>(translucent) / n, k5Decimals);
  f.fully_transparent_fraction = round_to(static_cast<double>(transparent) / n, k5Decimals);
  // Takes the raw RGBA samples, since the histogram does its own compositing; passing composited
  // values would apply alpha twice.
  f.colour_histogram = colour_histogram(w.rgba.pixels);
}

// Sobel gradients of the grey plane (border pixels repeated outward); edge pixels add their
// magnitude to the bin of their orientation, folded into 0 ... pi.
void measure_edges(const WorkingImage& w, Fingerprint& f) {
  const auto p = [&](int x, int y) {
    x = std::clamp(x, 0, static_cast<int>(kSide) - 1);
    y = std::clamp(y, 0, static_cast<int>(kSide) - 1);
    return static_cast<double>(w.grey[static_cast<std::size_t>(y) * kSide + static_cast<std::size_t>(x)]);
  };
  std::array<double, 8> bins{};
  double total = 0.0;
  std::uint32_t edges = 0;
  for (int y = 0; y < static_cast<int>(kSide); ++y) {
    for (int x = 0; x < static_cast<int>(kSide); ++x) {
      const double gx =
          p(x + 1, y - 1) + 2 * p(x + 1, y) + p(x + 1, y + 1) - p(x - 1, y - 1) - 2 * p(x - 1, y) - p(x - 1, y + 1);
      double gy =
          p(x - 1, y + 1) + 2 * p(x, y + 1) + p(x + 1, y + 1) - p(x - 1, y - 1) - 2 * p(x, y - 1) - p(x + 1, y - 1);
      const double m = std::sqrt(gx * gx + gy * gy);
      // Weak gradients are left out of the strength total as well as the count, so noise in flat
      // areas does not dilute the orientation shares.
      if (m < kEdgeThreshold) continue;
      if (gy == 0.0) gy = 0.0;  // a zero is a positive zero: straight left is pi, not -pi
      double theta = std::atan2(gy, gx);
      // Opposite gradients share an orientation: straight up at -pi/2 becomes pi/2, the same as
      // straight down, and both fall in bin 4.
      if (theta < 0.0) theta += std::numbers::pi;
      // Each bin spans pi / 8. An angle of exactly pi would give index 8, so it is held to the
      // last bin.
      const auto bin = std::min<std::size_t>(7, static_cast<std::size_t>(std::floor(theta / std::numbers::pi * 8.0)));
      bins[bin] += m;
      total += m;
      ++edges;
    }
  }
  f.edge_histogram.assign(8, 0.0);
  // Without edges the total is 0 and the division would give NaN, so a flat image keeps eight
  // zeros.
  if (edges > 0) {
    for (std::size_t i = 0; i < bins.size(); ++i) f.edge_histogram[i] = round_to(bins[i] / total, k5Decimals);
  }
  f.edge_density = round_to(static_cast<double>(edges) / static_cast<double>(kPixels), k5Decimals);
}

// Shrinks the grey plane to 8 x 8 and sets bit i when cell i, in raster order, is brighter than
// the mean of all 64. The comparison is strict, so a uniform image hashes to 0.
std::uint64_t average_hash(const WorkingImage& w) {
  DecodedImage grey = make_image(kSide, kSide, ColourType::L8);
  grey.samples8 = w.grey;
  const DecodedImage small = resize_triangle(grey, 8, 8);
  double sum = 0.0;
  for (std::uint8_t level : small.samples8) sum += level;
  const double mean = sum / 64.0;
  std::uint64_t hash = 0;
  for (unsigned i = 0; i < 64; ++i) {
    if (small.samples8[i] > mean) hash |= std::uint64_t{1} << i;
  }
  return hash;
}

// The hash of the unscaled cosine transform of the input at 32 x 32: its 63 lowest
// coefficients against their median, the transform summed in increasing index as written.
std::uint64_t perceptual_hash(const DecodedImage& resized) {
  constexpr int n = 32;
  const Luma8Image small = to_luma8(resized);
  using Table = std::array<std::array<double, n>, n>;
  Table cosine{}, rows{}, coefficients{};
  for (int u = 0; u < n; ++u) {
    for (int x = 0; x < n; ++x) {
      // The factor 1/64 is 1 / (2n) for n = 32, so row u holds the cosine of frequency u sampled
      // at the centre of each pixel.
      cosine[u][x] = std::cos(static_cast<double>((2 * x + 1) * u) * std::numbers::pi * (1.0 / 64.0));
    }
  }
  const auto level = [&](int y, int x) { return static_cast<double>(small.pixels[static_cast<std::size_t>(y * n + x)]); };
  // The transform is done in two passes, first along each row and then down each column, which
  // needs 2 * 32^3 products instead of 32^4. In the result the first index is the vertical
  // frequency and the second the horizontal one.
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double sum = 0.0;
      for (int k = 0; k < n; ++k) sum += level(i, k) * cosine[j][k];
      rows[i][j] = sum;
    }
  }
  for (int k = 0; k < n; ++k) {
    for (int j = 0; j < n; ++j) {
      double sum = 0.0;
      for (int m = 0; m < n; ++m) sum += rows[m][j] * cosine[k][m];
      coefficients[k][j] = sum;
    }
  }
  std::array<double, 63> low{};
  std::size_t count = 0;
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      // The coefficient at (0, 0) is the plain sum of all levels. It follows overall brightness
      // rather than structure, so it is left out and 63 values remain.
      if (v != 0 || u != 0) low[count++] = coefficients[v][u];
    }
  }
  std::array<double, 63> sorted = low;
  // Selection reorders its input, so it works on a copy; the order of the original list decides
  // which bit each coefficient gets. With 63 values, index 31 is the exact middle.
  std::nth_element(sorted.begin(), sorted.begin() + 31, sorted.end());
  const double median = sorted[31];
  std::uint64_t hash = 0;
  for (unsigned i = 0; i < low.size(); ++i) {
    // Coefficient (v, u) sets bit 8 * v + u - 1, so (1, 0) sets bit 7. Bit 63 is never set, and at
    // most 31 bits are, because only values strictly above the median count.
    if (low[i] > median) hash |= std::uint64_t{1} << i;
  }
  return hash;
}

}  // namespace

Fingerprint compute_fingerprint(const DecodedImage& image) {
  Fingerprint f;
  f.width = image.width;
  f.height = image.height;
  f.aspect_ratio =
      image.height == 0 ? 0.0 : round_to(static_cast<double>(image.width) / static_cast<double>(image.height), k3Decimals);
  f.has_alpha_channel = has_alpha(image.colour);

  // The three resamplings of the input, made in one walk over its rows.
  constexpr std::array<ImageSize, 3> kSizes{{{kSide, kSide}, {32, 32}, {9, 8}}};
  // The results are used by position, in the order of the sizes above, so reordering that list
  // means changing the indices below too.
  const std::vector<DecodedImage> resized = resize_triangle_each(image, kSizes);

  const WorkingImage working = working_image(resized[0]);
  measure_colour(working, f);
  measure_edges(working, f);
  f.ahash = hash_text(average_hash(working));
  f.dhash = hash_text(difference_hash_of_resized(resized[2]));
  f.phash = hash_text(perceptual_hash(resized[1]));
  return f;
}

}  // namespace kelvoran
