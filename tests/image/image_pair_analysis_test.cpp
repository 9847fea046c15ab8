// The measurements of two versions of an image and the difference image.
#include <gtest/gtest.h>

#include "analysis/image/difference_hash.hpp"
#include "analysis/image/difference_image.hpp"
#include "analysis/image/image_analysis_json.hpp"
#include "analysis/image/image_codec.hpp"
#include "analysis/image/image_pair_analysis.hpp"

namespace kelvoran {
namespace {

// Checks pair measurements against numbers worked out by hand on small synthetic frames. The tests
// fill a frame with one colour, paint rectangles on a copy and pass both to the analysis, earlier
// version first; as areas and tones are known exactly, percentages, scores and labels can be
// stated as literals. Further tests cover the score bands, the size limit, the rendered difference
// image, the difference hash and the JSON form, which must read back to an equal value. A solid
// fill takes its format from the number of values given: four make Rgba8, other counts Rgb8.
DecodedImage solid(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> value) {
  const ColourType type = value.size() == 4 ? ColourType::Rgba8 : ColourType::Rgb8;
  DecodedImage image = make_image(w, h, type);
  // The value list repeats over the samples, so its length must equal the channel count: in an
  // Rgb8 frame sample 4 takes value[1], the second channel of pixel 1. It must not be empty, since
  // its size is the divisor.
  for (std::size_t i = 0; i < image.samples8.size(); ++i) image.samples8[i] = value[i % value.size()];
  return image;
}

// Fills the half-open rectangle from (x0, y0) up to but excluding (x1, y1), so 30 to 60 covers 30
// columns. Nothing is clipped: the rectangle must lie inside the image and value must hold at
// least one entry per channel.
void paint(DecodedImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
           std::vector<std::uint8_t> value) {
  const unsigned n = image.channels();
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      for (unsigned c = 0; c < n; ++c) image.samples8[(std::size_t{y} * image.width + x) * n + c] = value[c];
    }
  }
}

ImageAnalysis analyse(const DecodedImage& a, const DecodedImage& b) {
  auto result = analyse_image_pair(a, b);
  // The helper returns a value, so an ASSERT, which returns void, cannot be used. A failure is
  // recorded here and the caller goes on with a default analysis; the error text is read only when
  // the check fails.
  EXPECT_TRUE(result) << result.error().display();
  return result ? *result : ImageAnalysis{};
}

std::vector<std::string> labels(const ImageAnalysis& a) {
  std::vector<std::string> out;
  for (const RegionChange& r : a.regions) out.push_back(r.label);
  return out;
}

TEST(ImagePairAnalysis, FindsAChangeInTheCentreCell) {
  const DecodedImage before = solid(90, 90, {100, 100, 100});
  DecodedImage after = before;
  // The square is exactly the centre cell of the 3 x 3 grid: 900 of 8100 pixels, or 11.1 % of the
  // frame. Each of its samples differs by 100, which averages 100 * 900 / 8100 = 11.11 over the
  // whole frame.
  paint(after, 30, 30, 60, 60, {200, 200, 200});
  const ImageAnalysis a = analyse(before, after);
  EXPECT_EQ(a.before, (Dimensions{90, 90}));
  EXPECT_FALSE(a.dimensions_changed);
  EXPECT_DOUBLE_EQ(a.changed_area_percent, 11.1);
  EXPECT_DOUBLE_EQ(a.mean_difference, 11.11);
  // Stops the test here if the count is wrong, because regions[0] is read next.
  ASSERT_EQ(a.regions.size(), 1u);
  const RegionChange& centre = a.regions[0];
  EXPECT_EQ(centre.label, "CENTRE");
  EXPECT_EQ(centre.row, 1u);
  EXPECT_EQ(centre.column, 1u);
  EXPECT_DOUBLE_EQ(centre.changed_percent, 100.0);
  EXPECT_DOUBLE_EQ(centre.share_of_frame, 11.1);
  EXPECT_DOUBLE_EQ(centre.mean_difference, 100.0);
  // The hash distance is not fixed by this test, so the expected score is rebuilt from the
  // reported one. The area part uses the exact share 900 / 8100, not the rounded 11.1, and
  // contributes about 7.2 points.
  const double raw = (0.35 * std::min(1.0, a.perceptual_distance / 64.0) + 0.65 * (900.0 / 8100.0)) * 100.0;
  EXPECT_EQ(a.visual_change_score, static_cast<int>(std::round(raw)));
  EXPECT_EQ(a.magnitude, magnitude_for_score(a.visual_change_score));
  EXPECT_FALSE(a.identical_content);
  EXPECT_EQ(a.analysis_version, 2u);
  EXPECT_EQ(a.derivation, "65% share of frame changed beyond the noise floor, 35% perceptual hash distance");
}

TEST(ImagePairAnalysis, ScoresAUniformToneShift) {
  const ImageAnalysis a = analyse(solid(60, 30, {100, 100, 100}), solid(60, 30, {120, 120, 120}));
  EXPECT_EQ(a.perceptual_distance, 0u);  // both difference hashes are 0
  EXPECT_EQ(a.perceptual_hash_before, "0000000000000000");
  EXPECT_EQ(a.structural_similarity, PerceptualConfidence::IDENTICAL);
  // A shift of 20 is above the noise floor of 12, so the whole frame counts as changed although
  // its structure is the same.
  EXPECT_DOUBLE_EQ(a.changed_area_percent, 100.0);
  EXPECT_DOUBLE_EQ(a.mean_difference, 20.0);
  EXPECT_DOUBLE_EQ(a.colour_intersection, 0.0);  // bins 12 and 15 share nothing
  EXPECT_EQ(a.colour_verdict, ColourVerdict::REDISTRIBUTED);
  // The hash part is 0 and the area part is 0.65 * 1.0, which gives 65 and falls in the band from
  // 41 to 70.
  EXPECT_EQ(a.visual_change_score, 65);
  EXPECT_EQ(a.magnitude, ChangeMagnitude::SUBSTANTIAL);
  // Nine equal cells keep the row-by-row order.
  EXPECT_EQ(labels(a), (std::vector<std::string>{"TOP LEFT", "TOP EDGE", "TOP RIGHT", "LEFT EDGE", "CENTRE",
                                                  "RIGHT EDGE", "BOTTOM LEFT", "BOTTOM EDGE", "BOTTOM RIGHT"}));
}

TEST(ImagePairAnalysis, ReportsNothingForIdenticalPixels) {
  DecodedImage image = solid(40, 40, {10, 200, 30});
  // Two tones put an edge into the picture, so the equal hashes and the full colour match are not
  // those of a uniform frame.
  paint(image, 0, 0, 20, 40, {250, 250, 250});
  const ImageAnalysis a = analyse(image, image);
  EXPECT_EQ(a.perceptual_distance, 0u);
  EXPECT_EQ(a.perceptual_hash_before, a.perceptual_hash_after);
  EXPECT_EQ(a.structural_similarity, PerceptualConfidence::IDENTICAL);
  EXPECT_DOUBLE_EQ(a.changed_area_percent, 0.0);
  EXPECT_DOUBLE_EQ(a.mean_difference, 0.0);
  EXPECT_DOUBLE_EQ(a.colour_intersection, 1.0);
  EXPECT_EQ(a.colour_verdict, ColourVerdict::UNCHANGED);
  EXPECT_EQ(a.visual_change_score, 0);
  EXPECT_EQ(a.magnitude, ChangeMagnitude::NEGLIGIBLE);
  EXPECT_TRUE(a.regions.empty());
  EXPECT_FALSE(a.identical_content);  // only identical_analysis claims identical content
}

TEST(ImagePairAnalysis, ReportsACellFromEightPercentAndSortsTies) {
  const DecodedImage before = solid(90, 90, {0, 0, 0});
  DecodedImage exact = before;
  paint(exact, 0, 30, 30, 32, {255, 255, 255});  // 60 of the middle-left cell's 900 pixels
  paint(exact, 0, 32, 12, 33, {255, 255, 255});  // 12 more: exactly 8 %
  // 72 of 900 pixels is exactly 8.0 %, and the cell is listed, so the lower bound is inclusive.
  const ImageAnalysis eight = analyse(before, exact);
  ASSERT_EQ(eight.regions.size(), 1u);
  EXPECT_EQ(eight.regions[0].label, "LEFT EDGE");
  EXPECT_DOUBLE_EQ(eight.regions[0].changed_percent, 8.0);

  DecodedImage below = before;
  paint(below, 0, 30, 30, 32, {255, 255, 255});
  paint(below, 0, 32, 11, 33, {255, 255, 255});  // 71 pixels: 7.9 %
  EXPECT_TRUE(analyse(before, below).regions.empty());

  DecodedImage ties = before;
  paint(ties, 60, 0, 90, 15, {255, 255, 255});   // top right, half
  paint(ties, 0, 60, 30, 75, {255, 255, 255});   // bottom left, half
  paint(ties, 30, 30, 60, 60, {255, 255, 255});  // centre, all
  // The centre comes first with 100 %. The other two cells tie at 450 of 900 pixels, and the tie
  // keeps grid order, row 0 before row 2.
  EXPECT_EQ(labels(analyse(before, ties)), (std::vector<std::string>{"CENTRE", "TOP RIGHT", "BOTTOM LEFT"}));
}

TEST(ImagePairAnalysis, ChoosesTheWorkingGeometry) {
  // Checks that both working images have one common size and returns it, so each case below needs
  // a single comparison.
  auto size = [](const DecodedImage& a, const DecodedImage& b) {
    const auto [x, y] = working_pair(a, b);
    EXPECT_EQ(x.width, y.width);
    EXPECT_EQ(x.height, y.height);
    return std::pair{x.width, x.height};
  };
  EXPECT_EQ(size(solid(100, 50, {1, 2, 3}), solid(100, 50, {1, 2, 3})), (std::pair{100u, 50u}));
  // Equal sizes are kept while both sides are at most 256, as in the 100 x 50 and 2 x 256 cases. A
  // 300 x 300 pair is brought to 256 x 256, and so is a pair whose heights differ by a single
  // pixel.
  EXPECT_EQ(size(solid(300, 300, {1, 2, 3}), solid(300, 300, {1, 2, 3})), (std::pair{256u, 256u}));
  EXPECT_EQ(size(solid(100, 100, {1, 2, 3}), solid(100, 101, {1, 2, 3})), (std::pair{256u, 256u}));
  EXPECT_EQ(size(solid(2, 256, {1, 2, 3}), solid(2, 256, {1, 2, 3})), (std::pair{2u, 256u}));

  // The reported dimensions are those of the inputs, not of the 256 x 256 copies that are
  // measured.
  const ImageAnalysis grown = analyse(solid(100, 100, {5, 5, 5}), solid(100, 101, {5, 5, 5}));
  EXPECT_TRUE(grown.dimensions_changed);
  EXPECT_EQ(grown.before, (Dimensions{100, 100}));
  EXPECT_EQ(grown.after, (Dimensions{100, 101}));

  // A 2 x 256 working pair has no grid.
  EXPECT_TRUE(analyse(solid(2, 256, {0, 0, 0}), solid(2, 256, {255, 255, 255})).regions.empty());
}

TEST(ImagePairAnalysis, CompositesOverGreyAndAppliesTheNoiseFloor) {
  // With alpha 0 the colour (9, 250, 3) has no effect and the pixel becomes the grey 128, equal to
  // the opaque pixel beside it.
  EXPECT_DOUBLE_EQ(analyse(solid(1, 1, {9, 250, 3, 0}), solid(1, 1, {128, 128, 128, 255})).changed_area_percent, 0.0);
  // A difference of 12 is still noise and 13 counts. Only green moves, so one channel is enough to
  // mark a pixel as changed.
  EXPECT_DOUBLE_EQ(analyse(solid(1, 1, {100, 100, 100}), solid(1, 1, {100, 112, 100})).changed_area_percent, 0.0);
  EXPECT_DOUBLE_EQ(analyse(solid(1, 1, {100, 100, 100}), solid(1, 1, {100, 113, 100})).changed_area_percent, 100.0);
}

TEST(ImagePairAnalysis, BandsAndVerdicts) {
  // Both ends of each band are listed, so moving a boundary by one point fails a row.
  struct {
    std::uint8_t score;
    ChangeMagnitude magnitude;
  } const scores[] = {{0, ChangeMagnitude::NEGLIGIBLE},  {2, ChangeMagnitude::NEGLIGIBLE}, {3, ChangeMagnitude::MINIMAL},
                      {15, ChangeMagnitude::MINIMAL},    {16, ChangeMagnitude::MINOR},     {40, ChangeMagnitude::MINOR},
                      {41, ChangeMagnitude::SUBSTANTIAL}, {70, ChangeMagnitude::SUBSTANTIAL}, {71, ChangeMagnitude::MAJOR},
                      {100, ChangeMagnitude::MAJOR}};
  // The score is converted to int for the message because a stream prints a std::uint8_t as a
  // character.
  for (const auto& c : scores) EXPECT_EQ(magnitude_for_score(c.score), c.magnitude) << int{c.score};

  // The adjacent raw literals join into one string, so the commas between objects sit inside them.
  // The text also fixes the key order: label, lower, upper.
  EXPECT_EQ(dump_json(magnitude_bands_json(magnitude_bands())),
            R"([{"label":"NEGLIGIBLE","lower":0,"upper":2},{"label":"MINIMAL","lower":3,"upper":15},)"
            R"({"label":"MINOR","lower":16,"upper":40},{"label":"SUBSTANTIAL","lower":41,"upper":70},)"
            R"({"label":"MAJOR","lower":71,"upper":100}])");

  // Distances on either side of each step: 6 is the last HIGH, 7 to 18 is MODERATE and 19 is LOW.
  EXPECT_EQ(perceptual_confidence_for(true, 0), PerceptualConfidence::IDENTICAL);
  EXPECT_EQ(perceptual_confidence_for(false, 6), PerceptualConfidence::HIGH);
  EXPECT_EQ(perceptual_confidence_for(false, 7), PerceptualConfidence::MODERATE);
  EXPECT_EQ(perceptual_confidence_for(false, 18), PerceptualConfidence::MODERATE);
  EXPECT_EQ(perceptual_confidence_for(false, 19), PerceptualConfidence::LOW);

  // Both colour thresholds belong to the better verdict: 0.88 is still SHIFTED, while 0.8799 is
  // not.
  EXPECT_EQ(colour_verdict_for(0.985), ColourVerdict::UNCHANGED);
  EXPECT_EQ(colour_verdict_for(0.88), ColourVerdict::SHIFTED);
  EXPECT_EQ(colour_verdict_for(0.8799), ColourVerdict::REDISTRIBUTED);
}

TEST(ImagePairAnalysis, RefusesImagesBeyondTheLimitEarlierFirst) {
  // The limit is inclusive and counts decimal megapixels: 8000 * 8000 is exactly 64,000,000, and
  // one more column makes 64,008,000.
  EXPECT_TRUE(check_analysis_limit(8000, 8000, "earlier"));
  auto over = check_analysis_limit(8001, 8000, "earlier");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "invalid input: the earlier version is 8001x8000, beyond the 64 megapixel analysis limit");

  // The limit is tested before any pixel is read, so images without samples stand in for huge ones.
  DecodedImage huge;
  huge.width = 10000;
  huge.height = 10000;
  huge.colour = ColourType::Rgb8;
  // Both images are too large, so the message shows which is tested first.
  auto both = analyse_image_pair(huge, huge);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().detail, "the earlier version is 10000x10000, beyond the 64 megapixel analysis limit");
  auto later = render_difference_image(solid(2, 2, {0, 0, 0}), huge);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().code(), ErrorCode::INVALID);
  EXPECT_EQ(later.error().detail, "the later version is 10000x10000, beyond the 64 megapixel analysis limit");
}

TEST(DifferenceImage, DarkensUnchangedPixelsAndRampsChangedOnes) {
  DecodedImage before = make_image(4, 1, ColourType::Rgb8);
  // Four cases in a row: unchanged white, unchanged black, a green difference of 13, just above
  // the noise floor, and the full difference of 255.
  before.samples8 = {255, 255, 255, 0, 0, 0, 100, 100, 100, 0, 0, 0};
  DecodedImage after = make_image(4, 1, ColourType::Rgb8);
  after.samples8 = {255, 255, 255, 0, 0, 0, 100, 113, 100, 255, 255, 255};
  auto png = render_difference_image(before, after);
  ASSERT_TRUE(png) << png.error().display();
  // The PNG is decoded again so that the test compares pixels and does not depend on how the
  // encoder compresses them.
  auto image = decode_image(byte_span(*png));
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->colour, ColourType::Rgba8);
  EXPECT_EQ(image->width, 4u);
  EXPECT_EQ(image->samples8, (std::vector<std::uint8_t>{56, 56, 57, 255, 0, 0, 1, 255, 60, 17, 9, 255, 255, 73, 40, 255}));
}

TEST(DifferenceHash, ComparesNeighbours) {
  EXPECT_EQ(difference_hash(solid(50, 50, {90, 90, 90})), 0u);
  DecodedImage falling = make_image(90, 16, ColourType::L8);
  for (std::uint32_t y = 0; y < 16; ++y) {
    // Brightness falls by 2 per column, from 250 to 72 at column 89, so it does not wrap around
    // and each pixel is brighter than its right neighbour.
    for (std::uint32_t x = 0; x < 90; ++x) falling.samples8[y * 90 + x] = static_cast<std::uint8_t>(250 - x * 2);
  }
  // Falling brightness sets all 64 bits, while the uniform frame above sets none: equal neighbours
  // count as 0.
  EXPECT_EQ(difference_hash(falling), ~std::uint64_t{0});
  EXPECT_EQ(hash_hex(1), "0000000000000001");
}

TEST(ImageAnalysisJson, WritesDeclarationOrderAndReadsItBack) {
  const DecodedImage before = solid(90, 90, {100, 100, 100});
  DecodedImage after = before;
  paint(after, 30, 30, 60, 60, {200, 200, 200});
  const ImageAnalysis a = analyse(before, after);
  const Json j = image_analysis_json(a);
  std::vector<std::string> keys;
  // The sequence of keys is compared, not just the set, so an object that sorts its keys would
  // fail by starting with "after".
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"before", "after", "dimensions_changed", "perceptual_distance",
                                            "perceptual_hash_before", "perceptual_hash_after", "structural_similarity",
                                            "changed_area_percent", "mean_difference", "colour_intersection",
                                            "colour_verdict", "visual_change_score", "magnitude", "derivation",
                                            "identical_content", "regions", "analysis_version"}));
  EXPECT_EQ(dump_json(j["regions"][0]),
            R"({"row":1,"column":1,"label":"CENTRE","changed_percent":100.0,"share_of_frame":11.1,"mean_difference":100.0})");
  auto back = parse_image_analysis(dump_json(j));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, a);

  // This result is built from a size and a hash alone, without pixels, and is the case where
  // identical_content is true.
  const ImageAnalysis same = identical_analysis(640, 480, 0xabc);
  auto same_back = parse_image_analysis(dump_json(image_analysis_json(same)));
  ASSERT_TRUE(same_back);
  EXPECT_EQ(*same_back, same);
  EXPECT_EQ(same.perceptual_hash_before, "0000000000000abc");
  EXPECT_DOUBLE_EQ(same.colour_intersection, 1.0);
  EXPECT_TRUE(same.regions.empty());
  EXPECT_TRUE(same.identical_content);
  EXPECT_EQ(same.derivation, "content hashes are identical; no measurement was required");
}

TEST(ImageAnalysisJson, RefusesOtherShapes) {
  Json j = image_analysis_json(identical_analysis(1, 1, 0));
  // Applies one change to a fresh copy of a valid document and parses its text, so the cases do
  // not affect each other.
  auto with = [&](auto change) {
    Json copy = j;
    change(copy);
    return parse_image_analysis(dump_json(copy));
  };
  EXPECT_FALSE(with([](Json& c) { c.erase("magnitude"); }));
  EXPECT_FALSE(with([](Json& c) { c["magnitude"] = "negligible"; }));
  EXPECT_FALSE(with([](Json& c) { c["before"]["width"] = "1"; }));
  EXPECT_FALSE(with([](Json& c) { c["perceptual_distance"] = -1; }));
  EXPECT_FALSE(with([](Json& c) { c["regions"] = Json::object(); }));
  EXPECT_FALSE(parse_image_analysis("{\"before\": "));
  // An extra key is accepted. This also shows that the base document is valid, so the refusals
  // above come from their own change.
  EXPECT_TRUE(with([](Json& c) { c["unknown"] = 5; }));
}

}  // namespace
}  // namespace kelvoran
