// Drawings through the real renderer program of this build, its PNGs read by the engine's own decoder.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>

#include <fmt/format.h>

#include "analysis/image/image_codec.hpp"
#include "analysis/vector/svg_rasterizer.hpp"
#include "image_fixtures.hpp"
#include "support/started_archive.hpp"
#include "support/svg_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

// Longest sides in pixels. The PNGs come back in this order, not sorted by size, so pngs[0] is the
// 480 one.
constexpr std::array<std::uint32_t, 3> kEdges = {480, 160, 240};

class SvgRasterizerTest : public ::testing::Test {
 protected:
  // The descriptor stays owned here: it is closed once the call has returned, whether or not a
  // raster came back.
  Result<SvgRaster> rasterize(const std::string& document) {
    testing::write_file(dir_.sub("drawing.svg"), document);
    const int fd = ::open(dir_.sub("drawing.svg").c_str(), O_RDONLY | O_CLOEXEC);
    auto raster = rasterize_svg(limits_, fd, kEdges);
    ::close(fd);
    return raster;
  }

  testing::TempDir dir_;
  // Only the renderer's path is given, so the time and memory caps tested below are the defaults.
  VectorRenderLimits limits_{testing::test_engine_settings().vector_renderer_path};
};

// Uses EXPECT because ASSERT cannot return from a function with a result. A PNG that does not
// decode fails the test and gives an empty image.
Rgba8Image decoded(const std::string& png) {
  auto image = decode_image(byte_span(png));
  EXPECT_TRUE(image) << image.error().message;
  return image ? to_rgba8(*image) : Rgba8Image{};
}

// Joins the sizes into one text such as "480x240 160x80 240x120", so a single comparison covers
// the number of PNGs, their order and their dimensions.
std::string sizes_of(const SvgRaster& raster) {
  std::string sizes;
  for (const std::string& png : raster.pngs) {
    const Rgba8Image image = decoded(png);
    sizes += fmt::format("{}{}x{}", sizes.empty() ? "" : " ", image.width, image.height);
  }
  return sizes;
}

TEST_F(SvgRasterizerTest, DrawsTheLongestSideAtEachEdge) {
  struct Case {
    std::string attributes;
    std::string sizes;  // card, strip, trail
  };
  // The longer side becomes the edge and the other keeps the ratio. 1in by 3in at edge 160 gives
  // 160 / 3 = 53.3, so 53 wide. 3000 by 2 at edge 480 gives a height of 0.32, which is held at 1
  // so that the image still has a row.
  const Case cases[] = {
      {"width=\"200\" height=\"100\"", "480x240 160x80 240x120"},
      {"width=\"4\" height=\"4\"", "480x480 160x160 240x240"},  // drawn larger: it stays sharp
      {"viewBox=\"0 0 30 60\"", "240x480 80x160 120x240"},
      {"width=\"1in\" height=\"3in\"", "160x480 53x160 80x240"},
      {"", "480x240 160x80 240x120"},  // no size of its own: a browser's 300 x 150
      {"width=\"3000\" height=\"2\"", "480x1 160x1 240x1"},
  };
  for (const Case& c : cases) {
    auto raster = rasterize(testing::svg_document(c.attributes));
    ASSERT_TRUE(raster) << c.attributes << ": " << raster.error().display();
    ASSERT_EQ(raster->outcome, SvgRaster::Outcome::drawn) << c.attributes << ": " << raster->reason;
    EXPECT_EQ(sizes_of(*raster), c.sizes) << c.attributes;
  }
}

TEST_F(SvgRasterizerTest, DrawsTheDrawingItself) {
  auto raster = rasterize(testing::red_drawing());
  ASSERT_TRUE(raster && raster->outcome == SvgRaster::Outcome::drawn);
  const Rgba8Image card = decoded(raster->pngs[0]);
  // Pixels lie row by row with four bytes each, so the offset is (row * width + column) * 4, here
  // for the middle row and column.
  const std::uint8_t* centre = card.pixels.data() + (std::size_t{card.height / 2} * card.width + card.width / 2) * 4;
  EXPECT_EQ(std::vector<int>(centre, centre + 4), (std::vector<int>{255, 0, 0, 255}));
}

TEST_F(SvgRasterizerTest, LoadsNothingTheDrawingPointsAtOutsideItself) {
  const std::string picture = dir_.sub("picture.png");
  // The picture is a valid, solid blue PNG, so a blank result means it was not loaded, not that it
  // could not be read.
  testing::write_file(picture, testing::png_file(testing::solid_image(8, 8, 3, {0, 0, 255})));
  // Tries an absolute file URL and a bare name, which would resolve to the picture lying beside
  // drawing.svg.
  for (const std::string& href : {"file://" + picture, std::string("picture.png")}) {
    auto raster = rasterize(testing::svg_document("width=\"8\" height=\"8\"",
                                                  "<image href=\"" + href + "\" width=\"8\" height=\"8\"/>"));
    ASSERT_TRUE(raster && raster->outcome == SvgRaster::Outcome::drawn) << href;
    const Rgba8Image card = decoded(raster->pngs[0]);
    // The 8 by 8 drawing is enlarged to 480 by 480, so row 240, column 240 is its middle, which
    // the image would cover. Byte 3 of a pixel is alpha, and 0 means nothing was painted there.
    EXPECT_EQ(card.pixels[(240 * card.width + 240) * 4 + 3], 0) << href << " was drawn";
  }
}

TEST_F(SvgRasterizerTest, RefusesWhatIsNoDrawing) {
  struct Case {
    std::string document;
    std::string reason_start;
  };
  // The first three fail in the parser: plain text, a tag that is never closed, and no content.
  // The last is well-formed, but a width of 0 leaves nothing to draw.
  const Case cases[] = {
      {"not a drawing", "XML parse error"},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\"", "XML parse error"},
      {"", "XML parse error"},
      {testing::svg_document("width=\"0\" height=\"10\""), "the drawing has no area"},
  };
  for (const Case& c : cases) {
    auto raster = rasterize(c.document);
    // The call itself succeeds, since an unreadable drawing is an outcome with a reason and not an
    // error.
    ASSERT_TRUE(raster) << c.document << ": " << raster.error().display();
    EXPECT_EQ(raster->outcome, SvgRaster::Outcome::unreadable) << c.document;
    EXPECT_TRUE(raster->reason.starts_with(c.reason_start)) << raster->reason;
    EXPECT_TRUE(raster->pngs.empty());
  }
}

TEST_F(SvgRasterizerTest, ADrawingOverItsLimitsIsNotDrawn) {
  auto slow = rasterize(testing::long_text_drawing());
  ASSERT_TRUE(slow) << slow.error().display();
  EXPECT_EQ(slow->outcome, SvgRaster::Outcome::over_limits);
  // The exact text also pins the default time limit at 2000 ms.
  EXPECT_EQ(slow->reason, "it took longer than 2000 ms");

  auto crowded = rasterize(testing::crowded_drawing());
  ASSERT_TRUE(crowded) << crowded.error().display();
  EXPECT_EQ(crowded->outcome, SvgRaster::Outcome::over_limits);
  // The memory cap has no message of its own: a failed allocation aborts the renderer, and the
  // reason names that signal.
  EXPECT_EQ(crowded->reason, fmt::format("the renderer ended by signal {}", SIGABRT)) << "its allocations fail at the cap";
}

TEST_F(SvgRasterizerTest, ARendererThatCannotRunIsAnError) {
  limits_.renderer = dir_.sub("missing-renderer");
  auto raster = rasterize(testing::red_drawing());
  // Unlike a bad or too costly drawing, a renderer that cannot start gives no outcome at all, so
  // callers can tell the two apart.
  ASSERT_FALSE(raster);
  EXPECT_EQ(raster.error().code(), ErrorCode::IO);
}

}  // namespace
}  // namespace kelvoran
