#pragma once
// The two roundings every image measurement shares.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelvoran {

// round(x * 10^d) / 10^d in doubles, halves away from zero.
inline double round_decimals(double x, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(x * scale) / scale;
}

// A real turned into a pixel count: rounded, clamped to 0 ... 4,294,967,295, truncated.
inline std::uint32_t to_pixel_count(double x) {
  const double r = std::round(x);
  if (!(r > 0.0)) return 0;  // negative, zero and NaN
  return static_cast<std::uint32_t>(std::min(r, 4294967295.0));
}

}  // namespace kelvoran
