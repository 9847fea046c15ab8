// The alignment search and the lossless pixel moves of the codec layer, on generated pictures.
#include <gtest/gtest.h>

#include "analysis/image/image_resize.hpp"
#include "analysis/image/pixel_moves.hpp"
#include "archaeology/align/alignment_search.hpp"
#include "archaeology/align/measure_rounding.hpp"
#include "generated_scene.hpp"

namespace kelvoran {
namespace {

using testing::decoded_from_raw;
using testing::scene_image;

// A generated RGB picture with detail in it; tests pass different seeds when they need pictures
// that must not match each other.
DecodedImage scene(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
  return decoded_from_raw(scene_image(w, h, seed));
}

// A picture of one colour: the plain canvas for the border tests, and the needle that offers the
// search no detail to place.
DecodedImage flat(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return decoded_from_raw(testing::solid_image(w, h, 3, {r, g, b}));
}

// `picture` pasted onto `canvas` at (x, y); both RGB.
DecodedImage pasted(DecodedImage canvas, const DecodedImage& picture, std::uint32_t x, std::uint32_t y) {
  // Copies row by row, because a row of the picture is shorter than a row of the canvas. There is
  // no bounds check, so the picture must fit at (x, y). The canvas is taken by value, which lets
  // one canvas serve several pastes.
  for (std::uint32_t row = 0; row < picture.height; ++row) {
    // Offsets are in samples, three to a pixel: pasting at (120, 110) on a canvas 480 wide starts
    // at (110 * 480 + 120) * 3 = 158760. Widening to size_t comes before the multiplication so
    // that it is not done in 32 bits.
    std::copy_n(picture.samples8.data() + std::size_t{row} * picture.width * 3, picture.width * 3,
                canvas.samples8.data() + ((std::size_t{y} + row) * canvas.width + x) * 3);
  }
  return canvas;
}

// ---- Pixel moves ---------------------------------------------------------------------------

TEST(PixelMoves, EachMoveSendsEverySourcePixelWhereItsFormulaSays) {
  // 3 x 2 grey and alpha, 16-bit, with every pixel distinct, so a wrong mapping or a channel
  // mix-up shows.
  DecodedImage src = make_image(3, 2, ColourType::La16);
  // Twelve samples, 1000 to 1011: pixel (x, y) holds grey 1000 + 2 * (3y + x) and alpha one
  // higher, so swapped channels differ as surely as swapped pixels.
  for (std::size_t i = 0; i < src.samples16.size(); ++i) src.samples16[i] = static_cast<std::uint16_t>(1000 + i);
  // Uses the width of the image it is given, so the same lambda reads the 3 x 2 source and the 2 x
  // 3 results.
  auto at = [](const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * image.width + x) * 2;
    return std::pair{image.samples16[i], image.samples16[i + 1]};
  };
  struct Row {
    const char* name;
    DecodedImage (*move)(const DecodedImage&);
    std::uint32_t out_w, out_h;
    // Maps a source position to its place in the result. For the 90 degree turn, (0, 0) goes to
    // (1, 0) and (2, 1) goes to (0, 2).
    std::pair<std::uint32_t, std::uint32_t> (*target)(std::uint32_t, std::uint32_t);
  };
  const Row rows[] = {
      {"mirror h", mirror_horizontally, 3, 2, [](std::uint32_t x, std::uint32_t y) { return std::pair{2 - x, y}; }},
      {"mirror v", mirror_vertically, 3, 2, [](std::uint32_t x, std::uint32_t y) { return std::pair{x, 1 - y}; }},
      {"rotate 90", rotate_90, 2, 3, [](std::uint32_t x, std::uint32_t y) { return std::pair{1 - y, x}; }},
      {"rotate 180", rotate_180, 3, 2, [](std::uint32_t x, std::uint32_t y) { return std::pair{2 - x, 1 - y}; }},
      {"rotate 270", rotate_270, 2, 3, [](std::uint32_t x, std::uint32_t y) { return std::pair{y, 2 - x}; }},
  };
  for (const Row& row : rows) {
    const DecodedImage out = row.move(src);
    ASSERT_EQ(out.width, row.out_w) << row.name;
    ASSERT_EQ(out.height, row.out_h) << row.name;
    EXPECT_EQ(out.colour, ColourType::La16) << row.name;
    // The loops walk the source, not the result; as each formula is one-to-one and the sizes
    // agree, all six result pixels get checked.
    for (std::uint32_t y = 0; y < 2; ++y) {
      for (std::uint32_t x = 0; x < 3; ++x) {
        const auto [tx, ty] = row.target(x, y);
        EXPECT_EQ(at(out, tx, ty), at(src, x, y)) << row.name << " source " << x << "," << y;
      }
    }
  }
}

TEST(PixelMoves, FourQuarterTurnsAndTwoMirrorsGiveTheImageBack) {
  // Unequal sides make a move that confuses width with height change the order of the samples.
  const DecodedImage src = scene(37, 23);
  EXPECT_EQ(rotate_90(rotate_90(rotate_90(rotate_90(src)))).samples8, src.samples8);
  EXPECT_EQ(rotate_270(rotate_90(src)).samples8, src.samples8);
  EXPECT_EQ(mirror_vertically(mirror_horizontally(src)).samples8, rotate_180(src).samples8);
}

// ---- The search ----------------------------------------------------------------------------

TEST(AlignmentSearch, ANeedleThatIsTheHaystackMatchesWholeAtScaleOne) {
  const DecodedImage image = scene(300, 200);
  const auto a = align_images(image, image);
  ASSERT_TRUE(a);
  // Exact equality is intended here and below: an identical pair must not lose anything to
  // resizing or rounding.
  EXPECT_EQ(a->correlation, 1.0);
  EXPECT_EQ(a->x, 0u);
  EXPECT_EQ(a->y, 0u);
  EXPECT_EQ(a->width, 300u);
  EXPECT_EQ(a->height, 200u);
  EXPECT_EQ(a->coverage, 1.0);
  EXPECT_EQ(a->scale, 1.0);
  EXPECT_FALSE(a->needle_trim);
}

TEST(AlignmentSearch, ACropIsFoundWhereItWasCut) {
  const DecodedImage haystack = scene(640, 480, 7);
  // The cut is half the haystack each way, so the expected coverage is 320 * 240 / (640 * 480) =
  // 0.25. The position and width get a tolerance in pixels, as the search need not land on the
  // exact cut.
  const DecodedImage needle = crop_image(haystack, 200, 120, 320, 240);
  const auto a = align_images(haystack, needle);
  ASSERT_TRUE(a);
  EXPECT_GE(a->correlation, 0.93);
  EXPECT_NEAR(a->x, 200.0, 6.0);
  EXPECT_NEAR(a->y, 120.0, 6.0);
  EXPECT_NEAR(a->width, 320.0, 20.0);
  EXPECT_NEAR(a->coverage, 0.25, 0.04);
}

TEST(AlignmentSearch, NoPlacementIsStatedWhereNoneCanBe) {
  const DecodedImage picture = scene(200, 150, 3);
  EXPECT_FALSE(align_images(picture, flat(80, 60, 90, 140, 30))) << "flat needle";
  EXPECT_FALSE(align_images(scene(11, 200), scene(40, 40))) << "haystack narrower than 12";
  EXPECT_FALSE(align_images(scene(400, 40), scene(20, 200))) << "needle taller than the haystack at every factor";
  EXPECT_FALSE(align_images(make_image(0, 0, ColourType::Rgb8), picture)) << "empty haystack";
  EXPECT_FALSE(align_images(picture, scene(200, 150, 99))) << "unrelated pictures";
}

TEST(AlignmentSearch, TheFloorAcceptsExactly074AndRefuses07399) {
  // The placement is in the coordinates of a 480 x 240 search image while the haystack is 960 x
  // 480, so every coordinate doubles: (10, 20) becomes (20, 40) and 100 x 50 becomes 200 x 100.
  const FinePlacement at_floor{0.74, 10, 20, 100, 50};
  const auto a = alignment_from_placement(at_floor, 480, 240, 960, 480, 200, std::nullopt);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->correlation, 0.74);
  EXPECT_EQ(a->x, 20u);
  EXPECT_EQ(a->y, 40u);
  EXPECT_EQ(a->width, 200u);
  EXPECT_EQ(a->height, 100u);
  EXPECT_EQ(a->coverage, round_decimals(200.0 * 100 / (960.0 * 480), 4));
  // The placed width of 200 divided by the needle's width of 200.
  EXPECT_EQ(a->scale, 1.0);
  // Only the correlation differs from the accepted call, so nothing but the floor can cause the
  // refusal.
  EXPECT_FALSE(alignment_from_placement({0.7399, 10, 20, 100, 50}, 480, 240, 960, 480, 200, std::nullopt));
}

TEST(AlignmentSearch, PlacementsAreClampedIntoTheHaystack) {
  // A placement whose corner scales onto the haystack's far edge, and a height that rounds to 0.
  const auto a = alignment_from_placement({0.9, 480, 240, 3, 0}, 480, 240, 1001, 499, 7, Rect{1, 2, 3, 4});
  ASSERT_TRUE(a);
  // 480 * 1001 / 480 gives 1001, one past the last column, so x is pulled back to 1000; y goes
  // from 499 to 498 in the same way.
  EXPECT_EQ(a->x, 1000u);
  EXPECT_EQ(a->y, 498u);
  // 3 * 1001 / 480 is 6.26, which rounds to 6; the height of 0 is raised to 1 so that a placement
  // is never empty.
  EXPECT_EQ(a->width, 6u);
  EXPECT_EQ(a->height, 1u);
  EXPECT_EQ(a->needle_trim, (Rect{1, 2, 3, 4}));
}

TEST(BorderTrim, NarrowNeedlesAreNeverTrimmedAndSmallOnesCanBe) {
  DecodedImage narrow = flat(15, 200, 255, 255, 255);
  narrow = pasted(narrow, scene(5, 60), 5, 70);
  EXPECT_FALSE(border_trim(narrow));

  // The 8 x 8 picture keeps 64 of 256 pixels, 25 %, so the share rule of the next test does not
  // stand in the way.
  DecodedImage small = flat(16, 16, 255, 255, 255);
  small = pasted(small, scene(8, 8), 4, 4);
  EXPECT_EQ(border_trim(small), (Rect{4, 4, 8, 8}));
}

TEST(BorderTrim, KeptShareMustLieBetweenAFifthAndNinetySixPercent) {
  // 100 x 100 canvas: a 99 x 98 picture keeps 97 % (too much), a 20 x 9 one 1.8 % (too little),
  // a 50 x 40 one 20 % (kept).
  const DecodedImage canvas = flat(100, 100, 250, 250, 250);
  EXPECT_FALSE(border_trim(pasted(canvas, scene(99, 98), 1, 1)));
  EXPECT_FALSE(border_trim(pasted(canvas, scene(20, 9), 30, 30)));
  // 50 * 40 of 10000 pixels is exactly a fifth, which shows that the lower bound itself is
  // accepted.
  EXPECT_EQ(border_trim(pasted(canvas, scene(50, 40), 30, 30)), (Rect{30, 30, 50, 40}));
  // A corner of another colour stops the trim.
  DecodedImage odd_corner = pasted(canvas, scene(50, 40), 30, 30);
  // Changes the red sample of the bottom right pixel from 250 to 0. The pasted picture ends at
  // column 79 and row 69, so this touches the canvas alone.
  odd_corner.samples8[(99 * 100 + 99) * 3] = 0;
  EXPECT_FALSE(border_trim(odd_corner));
}

TEST(AlignmentSearch, APictureOnAPlainCanvasIsFoundByItsTrimmedSearch) {
  const DecodedImage picture = scene(240, 180, 11);
  // The roles are reversed from the crop test: the larger canvas is the needle, and only its
  // trimmed middle corresponds to the haystack.
  const DecodedImage canvas = pasted(flat(480, 400, 255, 255, 255), picture, 120, 110);
  const auto a = align_images(picture, canvas);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->needle_trim, (Rect{120, 110, 240, 180}));
  EXPECT_GE(a->correlation, 0.99);
  // The scale is measured against the trimmed width of 240, not the canvas width of 480.
  EXPECT_EQ(a->scale, round_decimals(static_cast<double>(a->width) / 240, 4));
  // The same search without a trim has to find nothing or do worse, which shows that the trim is
  // what earned the result.
  const auto plain = search_alignment(picture, canvas, std::nullopt);
  EXPECT_TRUE(!plain || plain->correlation < a->correlation);
}

TEST(AlignmentSearch, TheMemoisedSearchEqualsTheStraightforwardOne) {
  const DecodedImage big = scene(900, 600, 21);
  const DecodedImage picture = scene(240, 180, 11);
  // A needle wide enough that its fine sizes are resized in several walks.
  const DecodedImage large = scene(1800, 1200, 23);
  // The pairs cover plain and resized crops, a trimmed border, no match, identity and a large
  // needle, so a shortcut that goes wrong on one path has a case to show it.
  const struct {
    const char* name;
    DecodedImage haystack, needle;
  } pairs[] = {
      {"crop", big, crop_image(big, 300, 100, 400, 300)},
      {"resized crop", big, resize_triangle(crop_image(big, 50, 60, 500, 400), 250, 200)},
      {"canvas", picture, pasted(flat(480, 400, 255, 255, 255), picture, 120, 110)},
      {"unrelated", picture, scene(300, 200, 5)},
      {"same", picture, picture},
      {"large needle", large, crop_image(large, 150, 60, 1600, 1100)},
  };
  for (const auto& pair : pairs) {
    const auto straightforward = alignment_detail::align_images_straightforward(pair.haystack, pair.needle);
    // Compares the whole optional result for equality, with no tolerance: the faster search may
    // save work but must not change a number, or turn a refusal into a match. The threaded run
    // below is held to the same result.
    EXPECT_EQ(align_images(pair.haystack, pair.needle), straightforward) << pair.name;
    EXPECT_EQ(align_images(pair.haystack, pair.needle, CascadeThreads::Several), straightforward) << pair.name;
  }
}

}  // namespace
}  // namespace kelvoran
