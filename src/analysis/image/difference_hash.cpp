#include "analysis/image/difference_hash.hpp"

#include "analysis/image/image_resize.hpp"

namespace kelvoran {

std::uint64_t difference_hash(const DecodedImage& image) { return difference_hash_of_resized(resize_triangle(image, 9, 8)); }

std::uint64_t difference_hash_of_resized(const DecodedImage& nine_by_eight) {
  // Resizing an image already of the size is a copy; anything else is brought to the size.
  const Luma8Image small = to_luma8(resize_triangle(nine_by_eight, 9, 8));
  std::uint64_t hash = 0;
  for (unsigned r = 0; r < 8; ++r) {
    const std::uint8_t* row = small.pixels.data() + r * 9;
    for (unsigned k = 0; k < 8; ++k) {
      if (row[k] > row[k + 1]) hash |= std::uint64_t{1} << (r * 8 + k);
    }
  }
  return hash;
}

}  // namespace kelvoran
