#pragma once
// What was measured about one decoded image (compute_fingerprint makes it). Fingerprints made
// years apart are compared with each other, so every field is produced bit for bit the same.
#include <cstdint>
#include <string>
#include <vector>

namespace kelvoran {

struct Fingerprint {
  uint32_t width = 0;   // of the decoded image, in pixels
  uint32_t height = 0;
  double aspect_ratio = 0.0;  // width / height, 3 decimals; 0 when the height is 0
  std::string ahash;          // 64 bits as 16 lower-case hex digits
  std::string dhash;
  std::string phash;
  std::vector<double> colour_histogram;  // 96 shares: red 0-31, green 32-63, blue 64-95
  std::vector<double> edge_histogram;    // 8 shares of edge strength by orientation
  double edge_density = 0.0;
  bool has_alpha_channel = false;
  double transparent_fraction = 0.0;        // pixels not fully opaque
  double fully_transparent_fraction = 0.0;  // pixels with alpha 0
  double chroma_spread = 0.0;
  double mean_luminance = 0.0;

  bool operator==(const Fingerprint&) const = default;
};

}  // namespace kelvoran
