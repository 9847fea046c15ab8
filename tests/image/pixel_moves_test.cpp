// Mirrorings and quarter turns: where every pixel goes, for each pixel size.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "analysis/image/pixel_moves.hpp"

namespace kelvoran {
namespace {

// A 3x2 image whose pixel at (x, y) holds x + 10 * y + 1 in every sample.
DecodedImage numbered(ColourType colour) {
  DecodedImage image = make_image(3, 2, colour);
  const std::size_t n = image.channels();
  for (std::size_t i = 0; i < image.sample_count(); ++i) {
    const std::size_t pixel = i / n;
    // Channel c adds 100 * c, so a move that swaps channels is noticed as well as one that
    // misplaces pixels.
    const auto v = static_cast<std::uint16_t>(pixel % 3 + 10 * (pixel / 3) + 1 + 100 * (i % n));
    if (image.is_16_bit()) {
      // The factor spreads the values beyond one byte, and the largest, 313 * 200 = 62600, still
      // fits in 16 bits.
      image.samples16[i] = static_cast<std::uint16_t>(v * 200);
    } else {
      // The fourth channel wraps, 301 to 313 becoming 45 to 57, which still differs from the other
      // channels' values.
      image.samples8[i] = static_cast<std::uint8_t>(v);
    }
  }
  return image;
}

std::uint32_t sample_at(const DecodedImage& image, std::uint32_t x, std::uint32_t y, std::size_t c) {
  const std::size_t i = (std::size_t{y} * image.width + x) * image.channels() + c;
  return image.is_16_bit() ? image.samples16[i] : image.samples8[i];
}

TEST(PixelMoves, SendEveryPixelWhereTheMoveSays) {
  struct Move {
    const char* name;
    std::function<DecodedImage(const DecodedImage&)> move;
    std::uint32_t width, height;
    // Where the source pixel (x, y) of the 3x2 image lands.
    std::function<std::pair<std::uint32_t, std::uint32_t>(std::uint32_t, std::uint32_t)> to;
  };
  // The targets follow from the largest coordinates, x = 2 and y = 1. Under rotate 90 the top-left
  // pixel lands at (1, 0), the top right of a 2 x 3 image, so the turn is clockwise; rotate 270
  // sends it to (0, 2), the bottom left.
  const std::vector<Move> moves = {
      {"mirror horizontally", mirror_horizontally, 3, 2, [](auto x, auto y) { return std::pair{2 - x, y}; }},
      {"mirror vertically", mirror_vertically, 3, 2, [](auto x, auto y) { return std::pair{x, 1 - y}; }},
      {"rotate 90", rotate_90, 2, 3, [](auto x, auto y) { return std::pair{1 - y, x}; }},
      {"rotate 180", rotate_180, 3, 2, [](auto x, auto y) { return std::pair{2 - x, 1 - y}; }},
      {"rotate 270", rotate_270, 2, 3, [](auto x, auto y) { return std::pair{y, 2 - x}; }},
  };
  for (ColourType colour : {ColourType::L8, ColourType::La8, ColourType::Rgb8, ColourType::Rgba8, ColourType::La16,
                            ColourType::Rgb16, ColourType::Rgba16}) {
    const DecodedImage image = numbered(colour);
    for (const Move& move : moves) {
      SCOPED_TRACE(testing::Message() << colour_type_name(colour) << " " << move.name);
      const DecodedImage out = move.move(image);
      ASSERT_EQ(out.colour, colour);
      // The size is asserted before pixels are read, because sample_at computes its index from the
      // width and does not check bounds.
      ASSERT_EQ(out.width, move.width);
      ASSERT_EQ(out.height, move.height);
      // The loops run over the source. Each move sends the six pixels to six different places, so
      // the whole output is covered.
      for (std::uint32_t y = 0; y < 2; ++y) {
        for (std::uint32_t x = 0; x < 3; ++x) {
          const auto [tx, ty] = move.to(x, y);
          for (std::size_t c = 0; c < image.channels(); ++c) {
            EXPECT_EQ(sample_at(out, tx, ty, c), sample_at(image, x, y, c)) << x << "," << y << " channel " << c;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kelvoran
