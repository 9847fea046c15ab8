#pragma once
// Where one image (the needle) was found inside another (the haystack).
#include <cstdint>
#include <optional>

namespace kelvoran {

// A rectangle in pixels of the image it refers to.
struct Rect {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;

  bool operator==(const Rect&) const = default;
};

struct Alignment {
  double correlation = 0.0;  // normalised cross-correlation of the best placement, 4 decimals
  uint32_t x = 0;            // matched region, in the haystack's pixels
  uint32_t y = 0;
  uint32_t width = 0;   // at least 1
  uint32_t height = 0;  // at least 1
  double coverage = 0.0;  // share of the haystack's area the region covers, 4 decimals
  double scale = 0.0;     // region width / needle width, 4 decimals
  std::optional<Rect> needle_trim;  // the kept part of the needle when its borders were trimmed

  bool operator==(const Alignment&) const = default;
};

}  // namespace kelvoran
