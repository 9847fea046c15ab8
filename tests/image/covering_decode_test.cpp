// Decoding for a thumbnail: a large JPEG is decoded at the smallest libjpeg scale that still
// covers the thumbnail, and shrinking that gives nearly the pixels a full decode would.
#include <gtest/gtest.h>

#include <cstdlib>

#include "analysis/image/image_codec.hpp"
#include "analysis/image/image_resize.hpp"
#include "image_fixtures.hpp"

namespace kelvoran {
namespace {

// The full size must be reported as 4000 x 3000 at every scale, since the decoded size alone no
// longer tells it. Edge 160 would need only 160 x 120, yet 1/8 is the smallest step expected, and
// edge 4000 leaves no room to scale.
TEST(CoveringDecode, ALargeJpegIsDecodedAtTheSmallestScaleThatCoversTheEdge) {
  const std::string jpeg = testing::jpeg_file(testing::pattern_image(4000, 3000, 3));
  struct Case {
    std::uint32_t edge;
    std::uint32_t width, height;  // decoded
  };
  // 480 on 4000 x 3000 needs 480 x 360: 1/8 gives 500 x 375. 960 needs 2/8 (1000 x 750).
  for (const Case c : {Case{480, 500, 375}, Case{160, 500, 375}, Case{960, 1000, 750}, Case{4000, 4000, 3000}}) {
    auto decoded = decode_image_covering(byte_span(jpeg), c.edge);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->full_width, 4000u);
    EXPECT_EQ(decoded->full_height, 3000u);
    EXPECT_EQ(decoded->image.width, c.width) << c.edge;
    EXPECT_EQ(decoded->image.height, c.height) << c.edge;
  }
}

// Covering 480 x 320 from 2400 x 1600 takes 2/8 (600 x 400), as 1/8 would give only 300 x 200.
TEST(CoveringDecode, ShrinkingTheScaledDecodeComesCloseToShrinkingAFullOne) {
  const std::string jpeg = testing::jpeg_file(testing::pattern_image(2400, 1600, 3));
  auto full = decode_image(byte_span(jpeg));
  auto scaled = decode_image_covering(byte_span(jpeg), 480);
  ASSERT_TRUE(full && scaled);
  // Without this check the comparison would also pass if both decodes were full size.
  EXPECT_LT(scaled->image.width, 2400u);
  const DecodedImage a = shrink_area_average(*full, 480, 320);
  const DecodedImage b = shrink_area_average(scaled->image, 480, 320);
  ASSERT_EQ(a.samples8.size(), b.samples8.size());
  long total = 0;
  for (size_t i = 0; i < a.samples8.size(); ++i) total += std::abs(int(a.samples8[i]) - int(b.samples8[i]));
  // The mean difference per sample must stay under 3 of 255 steps; single samples may differ more.
  EXPECT_LT(static_cast<double>(total) / static_cast<double>(a.samples8.size()), 3.0);
}

// A PNG keeps its full size whatever the edge, and a JPEG already smaller than the edge is not
// enlarged. Bytes of no known format give an error here too.
TEST(CoveringDecode, OtherFormatsAndSmallImagesDecodeWhole) {
  const std::string png = testing::png_file(testing::pattern_image(1000, 500, 3));
  auto decoded = decode_image_covering(byte_span(png), 160);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->image.width, 1000u);
  EXPECT_EQ(decoded->full_width, 1000u);
  const std::string small = testing::jpeg_file(testing::pattern_image(300, 200, 3));
  auto whole = decode_image_covering(byte_span(small), 480);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->image.width, 300u);
  EXPECT_FALSE(decode_image_covering(byte_span(std::string("not an image")), 480));
}

}  // namespace
}  // namespace kelvoran
