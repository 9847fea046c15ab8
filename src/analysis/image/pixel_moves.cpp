/*
 * Mirrors and turns images by computing, for each source pixel, its place in a newly made image.
 * The public functions differ only in the output size and in a small lambda that gives the target
 * coordinates. move_pixels makes the output and picks the pixel size in bytes, then move_each
 * walks the source row by row and copies.
 */
#include "analysis/image/pixel_moves.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelvoran {
namespace {

// Copies every pixel of src to where `target` sends it; the pixel's size is fixed at compile
// time so each copy is a plain move rather than a library call.
template <std::size_t pixel_bytes, class Target>
void move_each(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t height,
               std::uint32_t out_w, Target target) {
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = src + std::size_t{y} * width * pixel_bytes;
    for (std::uint32_t x = 0; x < width; ++x) {
      // Nothing is checked here: a target outside the output would write past dst, and two pixels
      // sent to one place would leave another place unfilled.
      const auto [tx, ty] = target(x, y);
      std::memcpy(dst + (std::size_t{ty} * out_w + tx) * pixel_bytes, row + std::size_t{x} * pixel_bytes,
                  pixel_bytes);
    }
  }
}

// Moves every pixel of `image` to where `target` sends it, in an image of out_w x out_h.
template <class Target>
DecodedImage move_pixels(const DecodedImage& image, std::uint32_t out_w, std::uint32_t out_h, Target target) {
  DecodedImage out = make_image(out_w, out_h, image.colour);
  const std::size_t pixel_bytes = std::size_t{image.channels()} * (image.is_16_bit() ? 2 : 1);
  const auto* src = image.is_16_bit() ? reinterpret_cast<const std::uint8_t*>(image.samples16.data())
                                      : image.samples8.data();
  auto* dst = image.is_16_bit() ? reinterpret_cast<std::uint8_t*>(out.samples16.data()) : out.samples8.data();
  const std::uint32_t w = image.width, h = image.height;
  // Channels times bytes per sample. Two 8-bit channels and one 16-bit channel share case 2, as
  // pixels move whole whatever they hold; the default is four 16-bit channels.
  switch (pixel_bytes) {
    case 1: move_each<1>(src, dst, w, h, out_w, target); break;
    case 2: move_each<2>(src, dst, w, h, out_w, target); break;
    case 3: move_each<3>(src, dst, w, h, out_w, target); break;
    case 4: move_each<4>(src, dst, w, h, out_w, target); break;
    case 6: move_each<6>(src, dst, w, h, out_w, target); break;
    default: move_each<8>(src, dst, w, h, out_w, target); break;
  }
  return out;
}

struct Point {
  std::uint32_t x, y;
};

}  // namespace

DecodedImage mirror_horizontally(const DecodedImage& image) {
  const std::uint32_t w = image.width;
  // With w = 0 the lambda is never called, so w - 1 cannot wrap.
  return move_pixels(image, w, image.height, [w](std::uint32_t x, std::uint32_t y) { return Point{w - 1 - x, y}; });
}

DecodedImage mirror_vertically(const DecodedImage& image) {
  const std::uint32_t h = image.height;
  return move_pixels(image, image.width, h, [h](std::uint32_t x, std::uint32_t y) { return Point{x, h - 1 - y}; });
}

DecodedImage rotate_90(const DecodedImage& image) {
  const std::uint32_t h = image.height;
  // For w = 3 and h = 2 the output is 2 x 3, and pixel (2, 1) goes to (0, 2), which is pixel index
  // 2 * 2 + 0 = 4.
  return move_pixels(image, h, image.width, [h](std::uint32_t x, std::uint32_t y) { return Point{h - 1 - y, x}; });
}

DecodedImage rotate_180(const DecodedImage& image) {
  const std::uint32_t w = image.width, h = image.height;
  return move_pixels(image, w, h, [w, h](std::uint32_t x, std::uint32_t y) { return Point{w - 1 - x, h - 1 - y}; });
}

DecodedImage rotate_270(const DecodedImage& image) {
  const std::uint32_t w = image.width;
  return move_pixels(image, image.height, w, [w](std::uint32_t x, std::uint32_t y) { return Point{y, w - 1 - x}; });
}

}  // namespace kelvoran
