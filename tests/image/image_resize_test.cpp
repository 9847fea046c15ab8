// Triangle-filter resampling, area-averaging shrink and cropping.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "analysis/image/image_resize.hpp"

namespace kelvoran {
namespace {

// Checks resampling in two ways: small grey rows whose results can be worked out by hand, and
// larger scattered images compared with a second, plainly written triangle filter. That reference
// computes normalised weights per axis, sums the rows into a float buffer and then sums across,
// rounding once at the end; the results must match exactly, so the order of its float operations
// matters. Resizing to several sizes at once is held to the single-size function, and area
// averaging and cropping have short cases of their own. A grey row is as wide as its value list
// and one pixel high.
DecodedImage grey_row(std::vector<std::uint8_t> values) {
  DecodedImage image = make_image(static_cast<std::uint32_t>(values.size()), 1, ColourType::L8);
  image.samples8 = std::move(values);
  return image;
}

TEST(TriangleResize, FollowsTheFilterArithmetic) {
  // Two pixels to one: centre 1.0, support 2, weights 0.75 and 0.75 normalised to halves:
  // 127.5 rounds away from zero to 128.
  EXPECT_EQ(resize_triangle(grey_row({0, 255}), 1, 1).samples8, (std::vector<std::uint8_t>{128}));
  // Three pixels to one: centre 1.5, support 3: weights 2/3, 1, 2/3 of the middle.
  const auto three = resize_triangle(grey_row({30, 60, 90}), 1, 1);
  // The weighted sum is 20 + 60 + 60 = 140 and the weights add up to 7/3, so the result is 60.
  EXPECT_EQ(three.samples8, (std::vector<std::uint8_t>{60}));
  // Growing 2 -> 4: support 1, sample positions -0.25, 0.25, 0.75, 1.25 against inputs 0 and 1,
  // so the weights are (1, 0), (0.75, 0.25), (0.25, 0.75), (0, 1).
  EXPECT_EQ(resize_triangle(grey_row({0, 100}), 4, 1).samples8, (std::vector<std::uint8_t>{0, 25, 75, 100}));
}

TEST(TriangleResize, KeepsUniformImagesAndTheColourType) {
  for (auto [w, h, nw, nh] : {std::array<std::uint32_t, 4>{300, 200, 9, 8}, {7, 5, 256, 256}, {1, 1, 3, 2},
                              {1000, 3, 128, 128}}) {
    DecodedImage image = make_image(w, h, ColourType::Rgba16);
    // Each channel has its own constant, 1000 to 4000, so mixed-up channels show. Weights that add
    // up to one must return the constant at each size.
    for (std::size_t i = 0; i < image.samples16.size(); ++i) image.samples16[i] = static_cast<std::uint16_t>(1000 * (i % 4 + 1));
    const DecodedImage out = resize_triangle(image, nw, nh);
    ASSERT_EQ(out.colour, ColourType::Rgba16);
    ASSERT_EQ(out.width, nw);
    ASSERT_EQ(out.height, nh);
    for (std::size_t i = 0; i < out.samples16.size(); ++i) {
      ASSERT_EQ(out.samples16[i], 1000 * (i % 4 + 1)) << w << "x" << h << " -> " << nw << "x" << nh;
    }
  }
}

TEST(TriangleResize, CopiesAnImageAlreadyOfTheSize) {
  const DecodedImage image = grey_row({1, 2, 3, 250});
  // At equal size the filter gives a pixel weight 1 and its neighbours 0, so copying and filtering
  // agree.
  EXPECT_EQ(resize_triangle(image, 4, 1).samples8, image.samples8);
}

TEST(TriangleResize, SeveralSizesAtOnceGiveEachSizesOwnResult) {
  // Sizes that shrink, grow, keep one axis, copy and collapse, interleaved in one walk.
  const std::vector<ImageSize> sizes = {{128, 128}, {9, 8}, {32, 32}, {61, 3}, {200, 1}, {2, 150}, {0, 5}};
  for (ColourType colour : {ColourType::Rgb8, ColourType::La16}) {
    DecodedImage image = make_image(61, 97, colour);
    for (std::size_t i = 0; i < image.sample_count(); ++i) {
      // Multiplying and shifting scatters the values yet repeats them on each run: in 8 bits
      // sample 0 is 0 and sample 1 is 243.
      const auto v = static_cast<std::uint32_t>((i * 2654435761u) >> 7);
      if (image.is_16_bit()) {
        image.samples16[i] = static_cast<std::uint16_t>(v);
      } else {
        image.samples8[i] = static_cast<std::uint8_t>(v);
      }
    }
    std::vector<ImageSize> with_copy = sizes;
    // The source's own size goes last, so that together.back() below is the plain copy.
    with_copy.push_back({61, 97});
    const std::vector<DecodedImage> together = resize_triangle_each(image, with_copy);
    ASSERT_EQ(together.size(), with_copy.size());
    for (std::size_t i = 0; i < with_copy.size(); ++i) {
      // The single-size function is the reference. For the size 0 x 5 both must return the same
      // empty samples while the requested width and height are kept.
      const DecodedImage alone = resize_triangle(image, with_copy[i].width, with_copy[i].height);
      SCOPED_TRACE(testing::Message() << colour_type_name(colour) << " to " << with_copy[i].width << "x"
                                      << with_copy[i].height);
      EXPECT_EQ(together[i].width, with_copy[i].width);
      EXPECT_EQ(together[i].height, with_copy[i].height);
      EXPECT_EQ(together[i].colour, colour);
      EXPECT_EQ(together[i].samples8, alone.samples8);
      EXPECT_EQ(together[i].samples16, alone.samples16);
    }
    EXPECT_EQ(together.back().samples8, image.samples8);
    EXPECT_EQ(together.back().samples16, image.samples16);
  }
}

// The triangle filter written out plainly: every output row's float sums over the whole width
// first, input rows in increasing order, then each row across, then std::round.
std::vector<std::uint32_t> plain_triangle(const std::vector<std::uint32_t>& in, std::uint32_t w, std::uint32_t h,
                                          std::uint32_t n, std::uint32_t nw, std::uint32_t nh, float top) {
  // Lists for each output position the input indices it reads and their weights, for one axis. It
  // is used once for rows and once for columns.
  auto taps = [](std::uint32_t size, std::uint32_t out) {
    std::vector<std::vector<std::pair<std::uint32_t, float>>> all(out);
    const float ratio = static_cast<float>(size) / static_cast<float>(out);
    // The support does not go below one input pixel. When growing, the ratio is under 1 and a
    // narrower window could miss the neighbour needed for blending.
    const float support = std::max(ratio, 1.0f);
    for (std::uint32_t o = 0; o < out; ++o) {
      const float centre = (static_cast<float>(o) + 0.5f) * ratio;
      // The window is cut to the image and holds at least one input, as right is no less than left
      // + 1. For 2 -> 4 and output 0 the centre is 0.25, so the range -1 to 2 becomes 0 to 2.
      const std::int64_t left = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(centre - support)), 0,
                                                         std::int64_t{size} - 1);
      const std::int64_t right = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(centre + support)),
                                                          left + 1, size);
      float sum = 0.0f;
      for (std::int64_t i = left; i < right; ++i) {
        // The weight falls linearly from 1 at the centre to 0 at the support distance. Subtracting
        // 0.5 turns the centre into an index position, and the maximum drops inputs that the
        // outward rounding of the window let in.
        const float wt = std::max(0.0f, 1.0f - std::fabs((static_cast<float>(i) - (centre - 0.5f)) / support));
        all[o].push_back({static_cast<std::uint32_t>(i), wt});
        sum += wt;
      }
      // Dividing by the sum keeps brightness level at the borders, where part of the window is cut
      // off. A zero sum gives zero weights instead of a division by zero.
      for (auto& tap : all[o]) tap.second = sum > 0.0f ? tap.second / sum : 0.0f;
    }
    return all;
  };
  const auto rows = taps(h, nh), cols = taps(w, nw);
  // Holds nh rows of the full input width as unrounded floats; rounding between the passes would
  // change the result.
  std::vector<float> mid(std::size_t{w} * n * nh, 0.0f);
  for (std::uint32_t o = 0; o < nh; ++o) {
    for (const auto& [i, wt] : rows[o]) {
      for (std::size_t s = 0; s < std::size_t{w} * n; ++s) {
        // Multiplication and addition are separate steps in float. The comparison is exact, so
        // merging or reordering them could change a last bit and with it a rounded sample.
        const float product = static_cast<float>(in[std::size_t{i} * w * n + s]) * wt;
        mid[o * w * n + s] += product;
      }
    }
  }
  std::vector<std::uint32_t> out(std::size_t{nw} * nh * n);
  for (std::uint32_t y = 0; y < nh; ++y) {
    for (std::uint32_t x = 0; x < nw; ++x) {
      for (std::uint32_t c = 0; c < n; ++c) {
        float acc = 0.0f;
        for (const auto& [i, wt] : cols[x]) {
          const float product = mid[(std::size_t{y} * w + i) * n + c] * wt;
          acc += product;
        }
        // Clamping comes before the conversion because float error can carry a sum slightly past
        // the top value. Halves round away from zero, so 127.5 becomes 128.
        out[(std::size_t{y} * nw + x) * n + c] = static_cast<std::uint32_t>(std::round(std::clamp(acc, 0.0f, top)));
      }
    }
  }
  return out;
}

TEST(TriangleResize, EqualsTheFilterWrittenOutPlainly) {
  // Every channel count in both depths; widths off the vector length, strong reductions (many
  // rows open at once), growth on either axis and single rows.
  const std::vector<std::array<std::uint32_t, 4>> cases = {
      {61, 97, 9, 8}, {61, 97, 128, 131}, {203, 157, 13, 150}, {45, 300, 45, 7}, {17, 1, 40, 3}, {300, 2, 7, 1}};
  for (ColourType colour : {ColourType::L8, ColourType::La8, ColourType::Rgb8, ColourType::Rgba8, ColourType::L16,
                            ColourType::Rgb16}) {
    for (const auto& [w, h, nw, nh] : cases) {
      DecodedImage image = make_image(w, h, colour);
      std::vector<std::uint32_t> values(image.sample_count());
      for (std::size_t i = 0; i < values.size(); ++i) {
        const auto v = static_cast<std::uint32_t>((i * 2654435761u) >> 9);
        // The mask matches what the sample type can hold, so the reference and the image start
        // from the same numbers.
        values[i] = image.is_16_bit() ? (v & 0xffff) : (v & 0xff);
        if (image.is_16_bit()) {
          image.samples16[i] = static_cast<std::uint16_t>(values[i]);
        } else {
          image.samples8[i] = static_cast<std::uint8_t>(values[i]);
        }
      }
      const DecodedImage out = resize_triangle(image, nw, nh);
      const auto plain = plain_triangle(values, w, h, image.channels(), nw, nh, image.is_16_bit() ? 65535.0f : 255.0f);
      // Both depths are widened to the type of the reference, so one exact comparison without
      // tolerance serves all formats.
      std::vector<std::uint32_t> got;
      if (out.is_16_bit()) {
        got.assign(out.samples16.begin(), out.samples16.end());
      } else {
        got.assign(out.samples8.begin(), out.samples8.end());
      }
      ASSERT_EQ(got, plain) << colour_type_name(colour) << " " << w << "x" << h << " -> " << nw << "x" << nh;
    }
  }
}

// In the three-to-two case the first output covers pixel 0 and half of pixel 1, (0 + 45) / 1.5 =
// 30, and the second covers the rest, (45 + 180) / 1.5 = 150.
TEST(AreaAverage, TakesTheMeanOfTheCoveredArea) {
  DecodedImage block = make_image(4, 4, ColourType::L8);
  for (std::size_t i = 0; i < 16; ++i) block.samples8[i] = static_cast<std::uint8_t>(i * 10);
  // Each 2x2 block: top-left (0, 10, 40, 50) -> 25.
  EXPECT_EQ(shrink_area_average(block, 2, 2).samples8, (std::vector<std::uint8_t>{25, 45, 105, 125}));
  // Three to two: each output covers one and a half input pixels.
  EXPECT_EQ(shrink_area_average(grey_row({0, 90, 180}), 2, 1).samples8, (std::vector<std::uint8_t>{30, 150}));
  // Rounded to nearest: (1 + 2) / 2 = 1.5 -> 2.
  EXPECT_EQ(shrink_area_average(grey_row({1, 2}), 1, 1).samples8, (std::vector<std::uint8_t>{2}));
}

TEST(AreaAverage, KeepsSixteenBitSamples) {
  DecodedImage image = make_image(2, 1, ColourType::L16);
  // The sum 131068 does not fit in 16 bits, so the mean 65534 needs a wider accumulator. A detour
  // through 8 bits would lose it as well.
  image.samples16 = {65535, 65533};
  const DecodedImage out = shrink_area_average(image, 1, 1);
  EXPECT_EQ(out.colour, ColourType::L16);
  EXPECT_EQ(out.samples16, (std::vector<std::uint16_t>{65534}));
}

TEST(Crop, IsClampedToTheImage) {
  DecodedImage image = make_image(3, 2, ColourType::Rgb8);
  for (std::size_t i = 0; i < image.samples8.size(); ++i) image.samples8[i] = static_cast<std::uint8_t>(i);
  // The request runs past the right and bottom edges, leaving columns 1 and 2 of row 1. That row
  // starts at sample 9, so the crop starts at 12.
  const DecodedImage inner = crop_image(image, 1, 1, 5, 5);
  EXPECT_EQ(inner.width, 2u);
  EXPECT_EQ(inner.height, 1u);
  EXPECT_EQ(inner.samples8, (std::vector<std::uint8_t>{12, 13, 14, 15, 16, 17}));
  // A start beyond the right edge gives an empty image, not an error.
  const DecodedImage outside = crop_image(image, 9, 0, 2, 2);
  EXPECT_EQ(outside.width, 0u);
  EXPECT_TRUE(outside.samples8.empty());
}

}  // namespace
}  // namespace kelvoran
