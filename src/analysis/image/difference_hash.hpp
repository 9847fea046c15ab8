#pragma once
#include <cstdint>

#include "analysis/image/decoded_image.hpp"

namespace kelvoran {

// The 64-bit difference hash: the image resampled to 9 x 8 with the triangle filter and turned
// into 8-bit luminance; bit r*8 + k is set when the level at column k of row r is strictly
// greater than the level at column k + 1.
std::uint64_t difference_hash(const DecodedImage& image);

// The same hash of an image already resampled to 9 x 8 with resize_triangle (other sizes are
// resampled first).
std::uint64_t difference_hash_of_resized(const DecodedImage& nine_by_eight);

}  // namespace kelvoran
