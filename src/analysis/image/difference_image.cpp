/*
 * Paints a picture of where two images differ, pixel by pixel, and returns it as PNG bytes. Both
 * inputs pass the size limit before the working pair is built; each pixel pair then takes the grey
 * or the red branch by its largest channel difference.
 */
#include "analysis/image/difference_image.hpp"

#include <algorithm>
#include <cstdlib>

#include "analysis/image/image_codec.hpp"
#include "analysis/image/image_pair_analysis.hpp"

namespace kelvoran {
namespace {

// The clamp comes first because converting an out-of-range double to a byte is undefined; the
// fraction is then cut off, not rounded.
std::uint8_t held_byte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

}  // namespace

Result<std::string> render_difference_image(const DecodedImage& earlier, const DecodedImage& later) {
  KV_TRY(check_analysis_limit(earlier.width, earlier.height, "earlier"));
  KV_TRY(check_analysis_limit(later.width, later.height, "later"));
  const auto [a, b] = working_pair(earlier, later);
  DecodedImage out = make_image(a.width, a.height, ColourType::Rgba8);
  // Both pictures are indexed with a's size, so the pair must share it.
  const std::size_t pixels = std::size_t{a.width} * a.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = a.pixels.data() + i * 4;
    const std::uint8_t* q = b.pixels.data() + i * 4;
    int later_rgb[3];
    int largest = 0;
    for (int c = 0; c < 3; ++c) {
      later_rgb[c] = composite_over_grey(q[c], q[3]);
      largest = std::max(largest, std::abs(composite_over_grey(p[c], p[3]) - later_rgb[c]));
    }
    std::uint8_t* o = out.samples8.data() + i * 4;
    if (largest <= kPixelNoiseFloor) {
      // White gives luminance 255, then 255 * 0.22 = 56.1, so the pixel becomes (56, 56, 57).
      const int luminance = (299 * later_rgb[0] + 587 * later_rgb[1] + 114 * later_rgb[2]) / 1000;
      const std::uint8_t g = held_byte(luminance * 0.22);
      o[0] = g;
      o[1] = g;
      o[2] = static_cast<std::uint8_t>(g + 1);
    } else {
      // The ramp starts just above red 60 and tops out once the difference exceeds the floor by
      // 243: t = 1 gives (255, 73, 40).
      const double t = std::min(1.0, (largest - kPixelNoiseFloor) / 243.0);
      const std::uint8_t red = held_byte(60.0 + 195.0 * t);
      o[0] = red;
      o[1] = held_byte(red * 0.29);
      o[2] = held_byte(red * 0.16);
    }
    o[3] = 255;
  }
  auto png = encode_png(out);
  if (!png) return fail(internal_error("could not encode difference image: " + png.error().message));
  return std::move(*png);
}

}  // namespace kelvoran
