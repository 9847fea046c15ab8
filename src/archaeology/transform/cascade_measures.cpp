/*
 * Prepares decoded images for comparison and measures how far they differ. Images are converted to
 * RGBA, shrunk to a working size or brought to a shared frame; the residual then averages
 * composited channel differences over the pixels, while luminance planes feed the gradients that
 * can be correlated. Rounding happens only in the correlation and in the report entries, so the
 * residual measure itself stays unrounded. The functions share no mutable state.
 */
#include "archaeology/transform/cascade_measures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "analysis/image/image_resize.hpp"
#include "archaeology/align/measure_rounding.hpp"

namespace kelvoran {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

// Steps four bytes per pixel, so the image must already be RGBA.
const std::uint8_t* pixel_at(const DecodedImage& rgba, std::size_t index) { return rgba.samples8.data() + index * 4; }

}  // namespace

DecodedImage rgba_image(const DecodedImage& image) {
  if (image.colour == ColourType::Rgba8) return image;
  Rgba8Image rgba = to_rgba8(image);
  DecodedImage out;
  out.width = rgba.width;
  out.height = rgba.height;
  out.colour = ColourType::Rgba8;
  out.samples8 = std::move(rgba.pixels);
  return out;
}

DecodedImage reduce_to_working_size(const DecodedImage& image, const CancelWatch& cancel) {
  if (image.width <= kWorkingSide && image.height <= kWorkingSide) return rgba_image(image);
  // One factor serves both sides, so the longer becomes 512: 2048 x 1024 gives 0.25 and 512 x 256.
  // Should the short side of a very thin image come out as 0, resize_to_rgba raises it to 1.
  const double s = static_cast<double>(kWorkingSide) / std::max(image.width, image.height);
  return resize_to_rgba(image, to_pixel_count(image.width * s), to_pixel_count(image.height * s), cancel);
}

DecodedImage resize_to_rgba(const DecodedImage& image, std::uint32_t width, std::uint32_t height,
                            const CancelWatch& cancel) {
  return rgba_image(resize_triangle(image, std::max(width, 1u), std::max(height, 1u), cancel));
}

std::pair<DecodedImage, DecodedImage> resample_to_common_frame(const DecodedImage& a, const DecodedImage& b) {
  if (a.width == b.width && a.height == b.height) return {rgba_image(a), rgba_image(b)};
  // Each side takes its own minimum, so the frame may have the shape of neither image: 400 x 300
  // and 200 x 600 meet at 200 x 300.
  const std::uint32_t w = std::max(1u, std::min(a.width, b.width));
  const std::uint32_t h = std::max(1u, std::min(a.height, b.height));
  return {resize_to_rgba(a, w, h), resize_to_rgba(b, w, h)};
}

namespace {

// One pixel of an 8-bit image as RGBA, read in place: what to_rgba8 would make of it.
struct PixelReader {
  const std::uint8_t* samples;
  unsigned channels;
  bool grey;
  bool alpha;
  explicit PixelReader(const DecodedImage& image)
      : samples(image.samples8.data()),
        channels(image.channels()),
        grey(image.colour == ColourType::L8 || image.colour == ColourType::La8),
        alpha(has_alpha(image.colour)) {}
  void read(std::size_t index, int rgba[4]) const {
    const std::uint8_t* p = samples + index * channels;
    rgba[0] = p[0];
    rgba[1] = grey ? p[0] : p[1];
    rgba[2] = grey ? p[0] : p[2];
    // Alpha is the last channel in both layouts, index 1 after a single grey and index 3 after
    // three colours. Without alpha the pixel counts as opaque.
    rgba[3] = alpha ? p[channels - 1] : 255;
  }
};

// Two 8-bit images of one size, compared without first converting either to RGBA.
ResidualMeasure measure_in_place(const DecodedImage& a, const DecodedImage& b) {
  // The count comes from the first image alone, so both must have the same size and hold 8-bit
  // samples; measure_residual ensures this before calling.
  const std::size_t pixels = a.pixel_count();
  if (pixels == 0) return {0.0, 0.0};
  const PixelReader ra(a), rb(b);
  double sum = 0.0;
  std::size_t changed = 0;
  int p[4], q[4];
  for (std::size_t i = 0; i < pixels; ++i) {
    ra.read(i, p);
    rb.read(i, q);
    int total = 0, largest = 0;
    for (int c = 0; c < 3; ++c) {
      const int d = std::abs(composite_over_grey(p[c], p[3]) - composite_over_grey(q[c], q[3]));
      total += d;
      largest = std::max(largest, d);
    }
    // Channel differences of 3, 0 and 15 add 18 / 3 = 6 to the sum, and the pixel counts as
    // changed because 15 is above 12.
    sum += total / 3.0;
    changed += largest > kChangedLevel;
  }
  const double n = static_cast<double>(pixels);
  return {sum / n, static_cast<double>(changed) / n};
}

}  // namespace

ResidualMeasure measure_residual(const DecodedImage& a, const DecodedImage& b) {
  // 16-bit images take the detour even at equal sizes, because the in-place reader only
  // understands 8-bit samples and the common frame delivers RGBA ones.
  if (a.width != b.width || a.height != b.height || a.is_16_bit() || b.is_16_bit()) {
    const auto [ca, cb] = resample_to_common_frame(a, b);
    return measure_in_place(ca, cb);
  }
  return measure_in_place(a, b);
}

DecodedImage resize_exactly(const DecodedImage& image, std::uint32_t width, std::uint32_t height,
                            const CancelWatch& cancel) {
  return resize_triangle(image, std::max(width, 1u), std::max(height, 1u), cancel);
}

std::vector<double> luminance_plane(const DecodedImage& rgba) {
  std::vector<double> plane(rgba.pixel_count());
  for (std::size_t i = 0; i < plane.size(); ++i) {
    const std::uint8_t* p = pixel_at(rgba, i);
    const int r = composite_over_grey(p[0], p[3]), g = composite_over_grey(p[1], p[3]),
              b = composite_over_grey(p[2], p[3]);
    // The weights add up to 1000 and are summed as integers, leaving one inexact step, the
    // division: 200 in all three channels gives 200000 / 1000 = 200.
    plane[i] = (114 * b + (587 * g + 299 * r)) / 1000.0;
  }
  return plane;
}

std::vector<double> gradient_magnitudes(const DecodedImage& rgba) {
  const std::vector<double> plane = luminance_plane(rgba);
  const std::int64_t w = rgba.width, h = rgba.height;
  std::vector<double> out(plane.size());
  auto p = [&](std::int64_t x, std::int64_t y) {
    // A neighbour outside the image is read from the nearest edge pixel, so border pixels get a
    // gradient too and a flat image gives 0 everywhere.
    return plane[std::clamp<std::int64_t>(y, 0, h - 1) * w + std::clamp<std::int64_t>(x, 0, w - 1)];
  };
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      const double gx = (p(x + 1, y - 1) + 2 * p(x + 1, y) + p(x + 1, y + 1)) -
                        (p(x - 1, y - 1) + 2 * p(x - 1, y) + p(x - 1, y + 1));
      const double gy = (p(x - 1, y + 1) + 2 * p(x, y + 1) + p(x + 1, y + 1)) -
                        (p(x - 1, y - 1) + 2 * p(x, y - 1) + p(x + 1, y - 1));
      out[y * w + x] = std::sqrt(gx * gx + gy * gy);
    }
  }
  return out;
}

double pearson_correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n <= 1) return 0.0;
  double ma = 0.0, mb = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    ma += a[i];
    mb += b[i];
  }
  ma /= static_cast<double>(n);
  mb /= static_cast<double>(n);
  double products = 0.0, sa = 0.0, sb = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double da = a[i] - ma, db = b[i] - mb;
    products += da * db;
    sa += da * da;
    sb += db * db;
  }
  // A flat input has no variance to correlate, and the quotient below would divide by zero or by
  // next to nothing.
  if (sa <= kEpsilon || sb <= kEpsilon) return 0.0;
  return round_decimals(std::clamp(products / std::sqrt(sa * sb), -1.0, 1.0), 4);
}

Residual residual_entry(std::string stage, std::string note, double mean, double share) {
  // The share turns into a percentage here: 0.1234 is stored as 12.3.
  return Residual{std::move(stage), std::move(note), round_decimals(mean, 2), round_decimals(share * 100.0, 1), true};
}

Residual residual_not_applicable(std::string stage, std::string note) {
  return Residual{std::move(stage), std::move(note), std::nullopt, std::nullopt, false};
}

EvidenceLine evidence_line(std::string label, std::string value, std::string derivation) {
  return EvidenceLine{std::move(label), std::move(value), std::move(derivation)};
}

}  // namespace kelvoran
