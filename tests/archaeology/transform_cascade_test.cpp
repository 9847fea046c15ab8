// The transformation cascade, its hypotheses and its conclusion, on generated pairs whose
// transformation is known: each row names the subject and the candidate and checks the
// relation, grade, direction, headlines and the summary against its sentence.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <map>
#include <regex>

#include "analysis/image/image_codec.hpp"
#include "analysis/image/image_resize.hpp"
#include "analysis/image/pixel_moves.hpp"
#include "archaeology/align/measure_rounding.hpp"
#include "archaeology/fingerprint/colour_histogram.hpp"
#include "archaeology/transform/archaeology_scale.hpp"
#include "archaeology/transform/cascade_measures.hpp"
#include "archaeology/transform/number_text.hpp"
#include "archaeology/transform/transform_cascade.hpp"
#include "archaeology/transform/transform_conclusion.hpp"
#include "archaeology/transform/transform_hypotheses.hpp"
#include "archaeology/transform/transform_report_json.hpp"
#include "generated_scene.hpp"
#include "support/started_archive.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

using testing::decoded_from_raw;
using testing::scene_image;

// An unreadable file records a test failure and yields an empty image, so the calling test carries
// on and fails in its own checks too. The error message is read only when decoding failed.
DecodedImage decoded(const std::string& file) {
  auto image = decode_image(byte_span(file));
  EXPECT_TRUE(image) << image.error().message;
  return image ? *image : DecodedImage{};
}

// Copies the 8-bit samples and their layout, so the image given must be one that keeps its pixels
// in samples8. It is the way back from a decoded image to the encoder's input.
testing::RawImage raw_of(const DecodedImage& rgb) {
  return testing::RawImage{rgb.width, rgb.height, rgb.channels(), rgb.samples8};
}

// The scene as decoded from a PNG of it, and from JPEG re-encodes.
DecodedImage png_scene(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  return decoded(testing::png_file(scene_image(w, h, seed)));
}
// The quality sets how far the pixels drift from the source: the tests use 90 for a light loss, 60
// for a middling one and 40 for a loss that reads as heavy.
DecodedImage jpeg_of(const DecodedImage& rgb, int quality) { return decoded(testing::jpeg_file(raw_of(rgb), quality)); }

// The number of values in the colour sets the number of channels: {255, 255, 255} gives a
// three-channel white image, which is what a three-channel picture needs when it is pasted on.
DecodedImage flat(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> colour) {
  return decoded_from_raw(testing::solid_image(w, h, static_cast<unsigned>(colour.size()), colour));
}

// The canvas is taken by value, so the caller's image stays as it was. Both images must have the
// same number of channels and the picture must fit at (x, y), because rows are copied by plain
// arithmetic with no bounds check.
DecodedImage pasted(DecodedImage canvas, const DecodedImage& picture, std::uint32_t x, std::uint32_t y) {
  const std::size_t n = picture.channels();
  for (std::uint32_t row = 0; row < picture.height; ++row) {
    // Rows are copied one at a time because the two widths differ. For a three-channel picture at
    // (90, 70) on a canvas 360 wide, row 0 lands at sample (70 * 360 + 90) * 3 = 75870. The size_t
    // conversions keep the products out of 32-bit arithmetic.
    std::copy_n(picture.samples8.data() + std::size_t{row} * picture.width * n, picture.width * n,
                canvas.samples8.data() + ((std::size_t{y} + row) * canvas.width + x) * n);
  }
  return canvas;
}

// Each colour sample replaced by f(sample); alpha untouched.
template <class F>
DecodedImage toned(DecodedImage image, F f) {
  const unsigned n = image.channels();
  for (std::size_t i = 0; i < image.samples8.size(); ++i) {
    // With four channels, sample indexes 3, 7, 11 and so on are alpha. Changing them would turn a
    // tone change into a transparency change as well.
    if (n == 4 && i % 4 == 3) continue;
    // The result is rounded to the nearest level and held within 0 to 255 before it is narrowed.
    // Brightening 250 by 24 gives 274, stored as 255; without the clamp the cast would wrap it
    // round to 18.
    image.samples8[i] = static_cast<std::uint8_t>(std::clamp(std::lround(f(image.samples8[i])), 0L, 255L));
  }
  return image;
}

// The grey level is written to all three channels of an RGB image, so the copy differs from its
// source in colour and not in channel layout. The cascade then has to find the greyscale from the
// pixel values.
DecodedImage greyscale_copy(const DecodedImage& rgb) {
  const Luma8Image grey = to_luma8(rgb);
  DecodedImage out = make_image(rgb.width, rgb.height, ColourType::Rgb8);
  for (std::size_t i = 0; i < grey.pixels.size(); ++i) {
    for (int c = 0; c < 3; ++c) out.samples8[i * 3 + c] = grey.pixels[i];
  }
  return out;
}

// The fourth sample per pixel is what lets a test change transparency without touching the colour
// samples.
DecodedImage with_alpha(const DecodedImage& rgb) { return rgba_image(rgb); }

// The sentence with every {} standing for a number; the numbers found, in order.
std::optional<std::vector<double>> match_sentence(const std::string& text, const std::string& pattern) {
  // The pattern is turned into a regular expression one character at a time: placeholders become
  // number groups, and everything else has to appear literally.
  std::string regex;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Placeholders are looked for before the escaping below, since both braces are also in the
    // list of special characters and would otherwise be taken as literal text.
    if (pattern.compare(i, 2, "{}") == 0) {
      // A fraction needs a digit after its point, so the full stop that ends a sentence is not
      // read as part of a number. The inner group does not capture, which keeps exactly one
      // captured number for each placeholder. "{}/{}" against "1/2" gives 1 and 2.
      regex += "([-+]?[0-9]+(?:\\.[0-9]+)?)";
      // Steps over the closing brace, which the loop's own increment would otherwise visit as a
      // character of its own.
      ++i;
    } else if (std::string_view("\\^$.|?*+()[]{}").find(pattern[i]) != std::string_view::npos) {
      regex += '\\';
      regex += pattern[i];
    } else {
      regex += pattern[i];
    }
  }
  std::smatch match;
  // The whole text has to match, not a part of it, so a missing or an extra sentence in a summary
  // is also caught. No match gives nullopt, which differs from a match that holds no numbers.
  if (!std::regex_match(text, match, std::regex(regex))) return std::nullopt;
  std::vector<double> numbers;
  // Group 0 is the whole text, so the numbers start at group 1 and come out in the order of the
  // placeholders.
  for (std::size_t i = 1; i < match.size(); ++i) numbers.push_back(std::stod(match[i].str()));
  return numbers;
}

// The report's order is kept, so comparing with an expected list checks which hypotheses were
// formed and also the order they stand in.
std::vector<std::string> headlines(const TransformReport& report) {
  std::vector<std::string> out;
  for (const Hypothesis& h : report.hypotheses) out.push_back(h.headline);
  return out;
}

// The pointer refers into the hypothesis and is good only as long as that hypothesis is. It is
// null when no line has the label, and the first line wins if a label occurs twice.
const EvidenceLine* evidence(const Hypothesis& h, std::string_view label) {
  for (const EvidenceLine& line : h.evidence) {
    if (line.label == label) return &line;
  }
  return nullptr;
}

// ---- The table of pairs ----------------------------------------------------------------------

struct PairRow {
  std::string name;
  DecodedImage subject;
  DecodedImage candidate;
  // Handed to the cascade as it is. It says that the two files have the same bytes, which the
  // cascade is told and does not work out from the decoded pixels.
  bool identical = false;
  // Empty means that the conclusion must name no link between the two images, even where a
  // hypothesis was formed, as in the transparency row.
  std::optional<Relation> relation;
  Grade grade;
  Direction direction;
  std::vector<std::string> headlines;
  // An empty string would skip the check of the summary.
  std::string summary;  // with {} for each number
  // Numbers the summary must carry, where they can be derived (NaN: not checked).
  std::function<std::vector<double>(const TransformReport&)> numbers;
};

constexpr double kAny = std::numeric_limits<double>::quiet_NaN();

// In each row the first image is the subject and the second the candidate, and the expected
// relation is read as "subject RELATION candidate". Swapping the two changes the answer: the
// picture and its canvas stand in the table both ways round, with different relations and
// headlines.
std::vector<PairRow> pair_table() {
  const DecodedImage original = png_scene(240, 180, 4);
  const DecodedImage wide = png_scene(480, 360, 8);
  // The picture in the canvas's top-left corner, at a size the search reaches exactly (factor 0.5
  // of the 360-pixel canvas), so the plain search of the picture correlates 1.
  const DecodedImage picture = png_scene(180, 135, 12);
  const DecodedImage canvas = pasted(flat(360, 300, {255, 255, 255}), picture, 0, 0);
  const std::string resize_summary =
      "240 x 180 and {} x {} are the same picture at two sizes. Resampling the larger onto the smaller leaves {} "
      "levels out of 255. The scale is exactly {}/{} in both directions, which is a deliberate resize rather than "
      "two images that happen to be similar.";
  // Numbers are returned in the order of the placeholders above: the subject's size, the residual
  // and the two parts of the ratio. The residual is read from stage 1, the resize stage, which
  // must have applied for the dereference to hold. The returned function captures by value because
  // it outlives this call.
  auto resize_numbers = [](double w, double h, double p, double q) {
    return [=](const TransformReport& r) { return std::vector<double>{w, h, *r.cascade[1].mean_difference, p, q}; };
  };
  // The name of the move is put into the text as it stands and only the two residuals stay as
  // placeholders, so a summary naming another move does not match.
  auto turn_summary = [](const std::string& name) {
    return "Applying " + name +
           " to the candidate brings the residual down from {} to {} levels out of 255. The untransformed "
           "comparison does not hold, so the correspondence is the transformation and not a symmetry.";
  };
  // The sentence gives the untransformed residual first and the one after the best move second,
  // which are stages 0 and 2. Both must have been measured. They are rounded to two decimals
  // before they are compared with the numbers in the text.
  auto raw_then_geometry = [](const TransformReport& r) {
    return std::vector<double>{round_decimals(*r.cascade[0].mean_difference, 2),
                               round_decimals(*r.cascade[2].mean_difference, 2)};
  };
  std::vector<PairRow> rows;
  // The one row with the flag set. Its cascade stops after a single stage, so the main test
  // expects one entry here and five for the other rows.
  rows.push_back({"identical bytes", original, original, true, Relation::DUPLICATE_OF, Grade::FACT,
                  Direction::UNDETERMINED, {"IDENTICAL"},
                  "These files are byte-identical copies of one another.", nullptr});
  // The expected numbers come from the report's own RAW stage. This checks that the sentence
  // carries what was measured, without fixing the exact loss of a JPEG encoder.
  rows.push_back({"re-encoded at q 90", jpeg_of(original, 90), original, false, Relation::REENCODED_FROM,
                  Grade::INFERRED, Direction::UNDETERMINED, {"RE-ENCODED"},
                  "The same picture at the same size, differing by {} levels out of 255 across {}% of the frame, "
                  "consistent with lossy re-compression rather than an edit.",
                  [](const TransformReport& r) {
                    return std::vector<double>{*r.cascade[0].mean_difference, *r.cascade[0].difference_percent};
                  }});
  // The same pair of sizes as the row before with more loss. The relation and the grade stay the
  // same, and only the headline and the sentence show that the damage is heavier.
  rows.push_back({"re-encoded at q 40", jpeg_of(original, 40), original, false, Relation::REENCODED_FROM,
                  Grade::INFERRED, Direction::UNDETERMINED, {"HEAVILY RE-ENCODED"},
                  "The same picture at the same size, differing by {} levels out of 255 across {}% of the frame. The "
                  "damage is spread evenly rather than concentrated anywhere, which is what lossy compression does "
                  "and what an edit does not.",
                  [](const TransformReport& r) {
                    return std::vector<double>{*r.cascade[0].mean_difference, *r.cascade[0].difference_percent};
                  }});
  // The original is the candidate and the larger of the two, so it is expected to be the earlier
  // one. 120 of 240 and 90 of 180 both give 1/2; the next two rows give 160/240 = 2/3 and 180/240
  // = 3/4.
  rows.push_back({"resized by 1/2", resize_triangle(original, 120, 90), original, false, Relation::RESIZED_FROM,
                  Grade::INFERRED, Direction::CANDIDATE_IS_EARLIER, {"RESIZED"}, resize_summary,
                  resize_numbers(120, 90, 1, 2)});
  rows.push_back({"resized by 2/3", resize_triangle(original, 160, 120), original, false, Relation::RESIZED_FROM,
                  Grade::INFERRED, Direction::CANDIDATE_IS_EARLIER, {"RESIZED"}, resize_summary,
                  resize_numbers(160, 120, 2, 3)});
  rows.push_back({"resized by 3/4", resize_triangle(original, 180, 135), original, false, Relation::RESIZED_FROM,
                  Grade::INFERRED, Direction::CANDIDATE_IS_EARLIER, {"RESIZED"}, resize_summary,
                  resize_numbers(180, 135, 3, 4)});
  // Both images have the aspect 4:3, so a resize is a fair question and has to be turned down
  // first, which gives the leading "NOT A RESIZE". The region is 200 by 150 with its corner at
  // (200, 100).
  rows.push_back({"cropped to a region", crop_image(wide, 200, 100, 200, 150), wide, false, Relation::CROPPED_FROM,
                  Grade::INFERRED, Direction::CANDIDATE_IS_EARLIER, {"NOT A RESIZE", "CROPPED"},
                  "{}% of the candidate corresponds to the whole of this image, at a correlation of {}. That is "
                  "consistent with this image having been cropped out of it. Alternative explanations remain "
                  "possible; nothing here records the crop happening.",
                  nullptr});
  // The white canvas is colour the picture never had, yet no colour change: the tone question
  // compares the colours of the matched pixels, which are the same.
  rows.push_back({"the original of a bordered copy", picture, canvas, false, Relation::CROPPED_FROM, Grade::INFERRED,
                  Direction::CANDIDATE_IS_EARLIER, {"CROPPED"},
                  "{}% of the candidate corresponds to the whole of this image, at a correlation of {}. That is "
                  "consistent with this image having been cropped out of it. Alternative explanations remain "
                  "possible; nothing here records the crop happening.",
                  [](const TransformReport&) { return std::vector<double>{22.5, 1.0}; }});
  // The row before with the sides swapped. The picture covers 180 * 135 = 24300 of the canvas's
  // 360 * 300 = 108000 pixels, which is the 22.5 in both rows. The surround was made in one
  // colour, hence 100% and RGB 255, 255, 255.
  rows.push_back({"a bordered copy of the original", canvas, picture, false, Relation::PARTIAL_MATCH, Grade::INFERRED,
                  Direction::CANDIDATE_IS_EARLIER, {"BORDER OR CANVAS ADDED"},
                  "The candidate appears inside this image occupying {}% of it, and {}% of the surrounding area is a "
                  "single flat colour (RGB {}, {}, {}). That is a canvas extension rather than new content.",
                  [](const TransformReport&) { return std::vector<double>{22.5, 100, 255, 255, 255}; }});
  // Mirroring twice restores the image, so the move that made the candidate is also the one that
  // the headline names.
  rows.push_back({"mirrored", original, mirror_horizontally(original), false, Relation::TRANSFORMED_FROM,
                  Grade::INFERRED, Direction::UNDETERMINED, {"MIRRORED HORIZONTALLY"},
                  turn_summary("mirrored horizontally"), raw_then_geometry});
  // The headline names the move that takes the candidate back to the subject, not the one that
  // made it. A candidate turned by 90° needs another 270° to complete the circle. The row turned
  // by 270° names 90° for the same reason, while the half turn undoes itself.
  rows.push_back({"turned a quarter clockwise", original, rotate_90(original), false, Relation::TRANSFORMED_FROM,
                  Grade::INFERRED, Direction::UNDETERMINED, {"ROTATED 270°"}, turn_summary("rotated 270°"),
                  raw_then_geometry});
  rows.push_back({"turned by a half", original, rotate_180(original), false, Relation::TRANSFORMED_FROM,
                  Grade::INFERRED, Direction::UNDETERMINED, {"ROTATED 180°"}, turn_summary("rotated 180°"),
                  raw_then_geometry});
  rows.push_back({"turned three quarters", original, rotate_270(original), false, Relation::TRANSFORMED_FROM,
                  Grade::INFERRED, Direction::UNDETERMINED, {"ROTATED 90°"}, turn_summary("rotated 90°"),
                  raw_then_geometry});
  // Starts with the full stop that closes the sentence before it, so the rows that append it end
  // their own text without one.
  const std::string tone_tail =
      ". Which application performed this is not recorded in either file and is not claimed here. The only "
      "evidence is a change in appearance with no geometric relationship established, which supports a "
      "possibility rather than a conclusion.";
  // The image keeps its edges and loses its colour. No geometric move is involved, so the relation
  // can be no more than a possibility, and the same holds for the two rows after it.
  rows.push_back({"a greyscale copy", greyscale_copy(original), original, false, Relation::POSSIBLY_DERIVED_FROM,
                  Grade::POSSIBLE, Direction::UNDETERMINED, {"CONVERTED TO GREYSCALE"},
                  "Structure is preserved, the two gradient fields correlate at {}, while the colour distributions do "
                  "not overlap. the later image has a mean channel spread of {} against {}, which is colour removed "
                  "rather than colour changed" + tone_tail,
                  nullptr});
  // Each sample rises by 24 levels, and those above 231 stop at 255. The fitted line should then
  // be mostly an offset with a gain close to 1, which tells brightness from contrast.
  rows.push_back({"brightened", toned(original, [](int v) { return v + 24.0; }), original, false,
                  Relation::POSSIBLY_DERIVED_FROM, Grade::POSSIBLE, Direction::UNDETERMINED, {"BRIGHTNESS ADJUSTED"},
                  "Structure is preserved, the two gradient fields correlate at {}, while the colour distributions do "
                  "not overlap. a constant offset of {} levels accounts for {}% of the later image's tonal variance, "
                  "with the gain effectively unchanged at {}" + tone_tail,
                  nullptr});
  // Stretches the levels around 128, which stays where it is: 200 becomes 221.6, stored as 222,
  // and 50 becomes 26.6, stored as 27. The change is therefore one of gain, and its sentence
  // mentions no offset.
  rows.push_back({"contrast raised", toned(original, [](int v) { return 128 + (v - 128) * 1.3; }), original, false,
                  Relation::POSSIBLY_DERIVED_FROM, Grade::POSSIBLE, Direction::UNDETERMINED, {"CONTRAST ADJUSTED"},
                  "Structure is preserved, the two gradient fields correlate at {}, while the colour distributions do "
                  "not overlap. a straight line of gain {} accounts for {}% of the later image's tonal variance" +
                      tone_tail,
                  nullptr});
  DecodedImage holed = with_alpha(original);
  for (std::uint32_t y = 0; y < 90; ++y) {
    // Only the alpha of the top-left 120 by 90 pixels, a quarter of the frame, is set to 0. The
    // colour samples underneath are left alone, so the two images differ in transparency and in
    // nothing else.
    for (std::uint32_t x = 0; x < 120; ++x) holed.samples8[(std::size_t{y} * 240 + x) * 4 + 3] = 0;
  }
  rows.push_back({"differing only in transparency", holed, with_alpha(original), false, std::nullopt, Grade::UNKNOWN,
                  Direction::UNDETERMINED, {"TRANSPARENCY CHANGED"},
                  "These two files differ in transparency and in nothing else that could be tested. That is a fact "
                  "about the files, not a link between them.",
                  nullptr});
  // The two images share their size and their kind of content but not their seed. Equal dimensions
  // must not be enough for a link.
  rows.push_back({"two unrelated photographs", png_scene(240, 180, 31), original, false, std::nullopt,
                  Grade::UNKNOWN, Direction::UNDETERMINED, {},
                  "No transformation KELVORAN can test for connects these two images. That is not proof they are "
                  "unrelated, only that nothing measurable links them.",
                  nullptr});
  return rows;
}

// Runs the cascade on each row and checks the parts of the conclusion separately. These are
// non-fatal expectations, so one wrong field does not hide the others or the later rows, and the
// trace names the row.
TEST(TransformCascade, PairsWithKnownTransformationsAreNamedAndConcluded) {
  for (const PairRow& row : pair_table()) {
    SCOPED_TRACE(row.name);
    const TransformReport report = run_transform_cascade(row.subject, row.candidate, row.identical);
    // Used only as the failure message, and cut at 1500 characters to keep the output readable.
    const std::string json = serialize_transform_report(report).substr(0, 1500);
    EXPECT_EQ(report.relation, row.relation) << json;
    EXPECT_EQ(report.grade, row.grade) << json;
    EXPECT_EQ(report.direction, row.direction) << json;
    EXPECT_EQ(headlines(report), row.headlines) << json;
    if (!row.summary.empty()) {
      const auto numbers = match_sentence(report.summary, row.summary);
      EXPECT_TRUE(numbers) << report.summary;
      if (numbers && row.numbers) {
        const std::vector<double> expected = row.numbers(report);
        EXPECT_EQ(numbers->size(), expected.size());
        // A different count has already been reported, but the test goes on, so the loop stops at
        // the shorter list and does not read past its end.
        for (std::size_t i = 0; i < std::min(expected.size(), numbers->size()); ++i) {
          if (!std::isnan(expected[i])) {
            // Half a unit of the second decimal: a measured value and the same value printed with
            // two decimals differ by no more than this.
            EXPECT_NEAR((*numbers)[i], expected[i], 0.005) << report.summary;
          }
        }
      }
    }
    // Stages that could not be applied still take their place in the list, which is why the tests
    // can use fixed indexes such as 1 for the resize and 2 for the geometry.
    EXPECT_EQ(report.cascade.size(), row.identical ? 1u : 5u);
    EXPECT_EQ(report.analysis_version, 1u);
    const std::map<std::string, std::string> scales = {
        {"resized by 1/2", "1/2 (0.5000x)"}, {"resized by 2/3", "2/3 (0.6667x)"}, {"resized by 3/4", "3/4 (0.7500x)"}};
    // Only the rows that were resized have an expected scale. The check for an empty list comes
    // before the index below, because a wrong headline list does not stop the test.
    if (scales.contains(row.name) && !report.hypotheses.empty()) {
      const EvidenceLine* scale = evidence(report.hypotheses[0], "Scale");
      ASSERT_TRUE(scale);
      EXPECT_EQ(scale->value, scales.at(row.name));
    }
  }
}

TEST(TransformCascade, ACropIsAColourChangeOnlyWhenItsMatchedPixelsChangedColour) {
  // A smooth photograph: the corner holds other colours than the whole frame, so the whole
  // images' histograms overlap by about 0.9 although the cropped pixels are untouched.
  const DecodedImage photo = decoded(testing::png_file(scene_image(320, 240, 21, 0)));
  // Half of each side, so the crop has the photograph's own aspect and a resize is considered
  // before the crop is found.
  const DecodedImage quarter = crop_image(photo, 0, 0, 160, 120);
  // The first two rows leave the colours alone, with and without a change of size. The third maps
  // v to v * 0.8 + 30, so 0 becomes 30 and 255 becomes 234. Nothing is cut off at either end and a
  // straight line can account for the whole change.
  const struct {
    const char* name;
    DecodedImage subject;
    std::vector<std::string> headlines;
  } rows[] = {
      {"the top-left quarter", quarter, {"NOT A RESIZE", "CROPPED"}},
      {"a crop made smaller", resize_triangle(crop_image(photo, 0, 0, 240, 180), 160, 120), {"NOT A RESIZE", "CROPPED"}},
      {"a crop recoloured", toned(quarter, [](int v) { return v * 0.8 + 30; }),
       {"NOT A RESIZE", "CROPPED", "CONTRAST ADJUSTED"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TransformReport report = run_transform_cascade(row.subject, photo, false);
    EXPECT_EQ(headlines(report), row.headlines) << serialize_transform_report(report).substr(0, 1500);
    EXPECT_EQ(report.relation, Relation::CROPPED_FROM);
    EXPECT_EQ(report.grade, Grade::INFERRED);
    const Hypothesis& tone = report.hypotheses.back();
    // The first two rows end with the crop, so only the recoloured one goes on to the checks of
    // its evidence.
    if (tone.kind != TransformKind::CONTRAST_ADJUSTED) continue;
    // The overlap shown is that of the tone stage's pair: the matched region of the photo and the
    // crop, each at 192 x 192, with histograms made as a fingerprint makes its own.
    ASSERT_TRUE(tone.evidence.size() == 3 && report.hypotheses[1].region);
    // The crop is the second hypothesis, after "NOT A RESIZE". Its region is in the photo's pixels
    // and is used below to cut out the same area again.
    const Alignment& a = *report.hypotheses[1].region;
    const double pair_overlap =
        colour_overlap(colour_histogram(resize_to_rgba(row.subject, 192, 192).samples8),
                       colour_histogram(resize_to_rgba(crop_image(photo, a.x, a.y, a.width, a.height), 192, 192).samples8));
    // The overlap that would be shown if the tone stage compared the whole images. It is worked
    // out only to be told apart from the one above.
    const double whole_overlap =
        colour_overlap(report.subject.colour_histogram, report.candidate.colour_histogram);
    EXPECT_EQ(tone.evidence[1].label, "Colour overlap");
    EXPECT_EQ(tone.evidence[1].value, fixed_text(pair_overlap, 3));
    // Keeps the check before it meaningful: if both overlaps printed the same three decimals, the
    // evidence could not show which pair had been compared.
    EXPECT_NE(fixed_text(pair_overlap, 3), fixed_text(whole_overlap, 3));
  }
}

// With the identical flag set there is nothing left to measure between the two, so the report has
// one stage with residuals of exactly 0 and one hypothesis. Both fingerprints are still filled in,
// as the width shows.
TEST(TransformCascade, TheSameFileIsMeasuredOnlyByItsFingerprints) {
  const DecodedImage image = png_scene(64, 48, 2);
  const TransformReport report = run_transform_cascade(image, image, true);
  ASSERT_EQ(report.cascade.size(), 1u);
  EXPECT_EQ(report.cascade[0], (Residual{"RAW", "The two files are byte for byte the same object.", 0.0, 0.0, true}));
  EXPECT_EQ(report.subject, report.candidate);
  EXPECT_EQ(report.subject.width, 64u);
  ASSERT_EQ(report.hypotheses.size(), 1u);
  EXPECT_EQ(report.hypotheses[0].evidence,
            (std::vector<EvidenceLine>{{"Content hash", "identical", "SHA-256 of each file's full contents"}}));
}

TEST(TransformCascade, ASubjectSevenPixelsHighSkipsGeometry) {
  const DecodedImage subject = png_scene(60, 7, 3);
  const TransformReport report = run_transform_cascade(subject, png_scene(60, 7, 5), false);
  ASSERT_EQ(report.cascade.size(), 5u);
  // The two values are absent and not 0. A residual of 0 would mean a perfect match, while here
  // nothing was measured.
  EXPECT_EQ(report.cascade[2], (Residual{"GEOMETRY", "No flip or quarter turn was tried; the images are too small to "
                                                     "correlate.", std::nullopt, std::nullopt, false}));
  // The two images have the same size as well as being low, so the resize stage is left out for a
  // reason of its own, with its own note.
  EXPECT_EQ(report.cascade[1].note, "Both images already share one geometry, so there is nothing to normalise.");
  EXPECT_FALSE(report.cascade[1].applicable);
}

// Three pairs take the stages through their conditions: equal sizes, equal aspects at different
// sizes, and different aspects. The notes are compared word for word because they are part of the
// report.
TEST(TransformCascade, StagesApplyByTheShapesOfThePair) {
  // Same size, unrelated: shared-geometry RAW, no resize, no alignment, tone on the whole images.
  const TransformReport same = run_transform_cascade(png_scene(120, 90, 1), png_scene(120, 90, 2), false);
  EXPECT_EQ(same.cascade[0].note, "Compared at their shared geometry, with no normalisation.");
  EXPECT_FALSE(same.cascade[1].applicable);
  EXPECT_EQ(same.cascade[3], (Residual{"ALIGNED", "Neither image was found inside the other above the correlation "
                                                  "floor.", std::nullopt, std::nullopt, false}));
  EXPECT_TRUE(same.cascade[4].applicable);

  // 1000 x 500 and a 500 x 250 copy: one aspect, the larger resampled to the smaller's size.
  const DecodedImage large = png_scene(1000, 500, 3);
  // Here the subject is the larger image, the reverse of the resize rows in the table. The stage
  // shrinks whichever is larger, so the note gives the smaller size, 500x250, in either order.
  const TransformReport halved = run_transform_cascade(large, resize_triangle(large, 500, 250), false);
  EXPECT_EQ(halved.cascade[1].note, "The larger image resampled to 500x250 and compared against the smaller.");
  EXPECT_TRUE(halved.cascade[1].applicable);

  // Aspects 1.333 and 1.5, unrelated: neither a resize nor a tone fit can be tried.
  const TransformReport shapes = run_transform_cascade(png_scene(120, 90, 4), png_scene(150, 100, 5), false);
  // 120 / 90 is 1.333 and 150 / 100 is 1.5. With no shared frame and no region found there are no
  // matching pixels, which is why the tone stage has nothing to fit either.
  EXPECT_EQ(shapes.cascade[1].note,
            "The two aspect ratios differ, so no scale relationship could make these the same frame.");
  EXPECT_FALSE(shapes.cascade[3].applicable);
  EXPECT_EQ(shapes.cascade[4], (Residual{"TONE NORMALISED", "No geometric correspondence was established, so there "
                                                            "was nothing to fit a tone curve against.",
                                         std::nullopt, std::nullopt, false}));
  EXPECT_EQ(shapes.summary,
            "No transformation KELVORAN can test for connects these two images. That is not proof they are "
            "unrelated, only that nothing measurable links them.");
}

TEST(TransformCascade, APictureCentredOnACanvasIsReadFromTheTrimmedSearch) {
  // The trimmed canvas matches the picture exactly; the plain search of the picture inside the
  // canvas reaches no exact size, so the canvas's search wins and question 4 reads the frame.
  const DecodedImage picture = png_scene(200, 150, 12);
  // The picture spans x 90 to 289 and y 70 to 219, which leaves a margin on all four sides. It
  // covers 30000 of 108000 pixels, or 27.8%, written as 28% in the explanation.
  const DecodedImage canvas = pasted(flat(360, 300, {255, 255, 255}), picture, 90, 70);
  const TransformReport report = run_transform_cascade(picture, canvas, false);
  ASSERT_FALSE(report.hypotheses.empty());
  const Hypothesis& h = report.hypotheses[0];
  EXPECT_EQ(h.headline, "BORDER OR CANVAS ADDED");
  EXPECT_EQ(h.explanation,
            "The picture occupies 28% of this image; the rest is a single flat colour (RGB 255, 255, 255) covering "
            "100% of the surround. The correspondence below was measured against the picture, not the frame.");
  ASSERT_TRUE(h.region);
  // The trimmed rectangle is in the canvas's pixels and must give back the exact place and size
  // the picture was pasted at.
  EXPECT_EQ(h.region->needle_trim, (Rect{90, 70, 200, 150}));
  EXPECT_EQ(h.evidence[0], (EvidenceLine{"Picture within the canvas", "200x150 at (90, 70)",
                                         "the largest rectangle left after removing rows and columns that are "
                                         "within ten levels of the corner colour"}));
  // The candidate is the canvas here, as in the table's "original of a bordered copy", but that
  // row concludes a crop. Which of the two searches wins decides between the relations.
  EXPECT_EQ(report.relation, Relation::PARTIAL_MATCH);
}

TEST(TransformCascade, ADoublySymmetricPictureTurnedByAHalfReadsAsTheFirstEqualMove) {
  // Symmetric about both axes: mirroring either way and the half turn all measure 0.
  testing::RawImage half = scene_image(40, 30, 9);
  DecodedImage image = make_image(80, 60, ColourType::Rgb8);
  for (std::uint32_t y = 0; y < 60; ++y) {
    for (std::uint32_t x = 0; x < 80; ++x) {
      // The quarter image is folded out over both axes: column 40 reads column 39 and column 79
      // reads column 0, and the rows do the same around 30. The result is unchanged by either
      // mirroring.
      const std::uint8_t* p = half.pixel(x < 40 ? x : 79 - x, y < 30 ? y : 59 - y);
      std::copy_n(p, 3, image.samples8.data() + (std::size_t{y} * 80 + x) * 3);
    }
  }
  // Proves the symmetry that the test rests on. Without it, a named mirroring would say nothing
  // about how ties are settled.
  ASSERT_EQ(rotate_180(image).samples8, image.samples8);
  const TransformReport report = run_transform_cascade(image, rotate_180(image), false);
  EXPECT_EQ(report.cascade[2].note,
            "Best of the quarter turns and mirrorings: MIRRORED HORIZONTALLY, then resampled onto the subject's "
            "geometry.");
  // An exact 0: the samples are the same after the move, so there is no rounding to allow for.
  EXPECT_EQ(report.cascade[2].mean_difference, 0.0);
}

// Pairs that take every stage through its cases, for the tests that hold two ways of measuring
// to the same result.
struct NamedPair {
  const char* name;
  DecodedImage subject, candidate;
};

// The order matters, since other tests pick pairs by index: 0 is the resize, 1 the crop, 2 the
// turn and 4 the canvas. Add a new pair at the end, or adjust those indexes.
std::vector<NamedPair> measured_pairs() {
  const DecodedImage original = png_scene(240, 180, 4);
  const DecodedImage wide = png_scene(480, 360, 8);
  const DecodedImage picture = png_scene(200, 150, 12);
  return {
      {"resized", resize_triangle(original, 160, 120), original},
      {"crop", crop_image(wide, 100, 50, 300, 200), wide},
      {"turned", original, rotate_90(original)},
      {"re-encoded", jpeg_of(original, 60), original},
      {"on a canvas", pasted(flat(360, 300, {255, 255, 255}), picture, 90, 70), picture},
      {"recoloured", toned(original, [](int v) { return v * 0.8 + 30; }), original},
      {"unrelated shapes", png_scene(120, 90, 4), png_scene(150, 100, 5)},
  };
}

// The straightforward form serves as the reference. Comparing the serialised reports covers all
// that a report writes out, including texts and rounded numbers, so a shortcut that changes a
// visible result is caught.
TEST(TransformCascade, TheLeanFormEqualsTheStraightforwardOne) {
  for (const NamedPair& pair : measured_pairs()) {
    EXPECT_EQ(serialize_transform_report(run_transform_cascade(pair.subject, pair.candidate, false)),
              serialize_transform_report(
                  cascade_detail::run_transform_cascade_straightforward(pair.subject, pair.candidate, false)))
        << pair.name;
  }
}

// The unrounded measurements as their bits, so that equal means identical.
std::optional<std::uint64_t> bits(std::optional<double> value) {
  // An absent value stays absent and so differs from any measured one. Comparing bits also tells
  // 0.0 from -0.0 and lets a NaN equal itself, neither of which the double's own comparison does.
  if (!value) return std::nullopt;
  return std::bit_cast<std::uint64_t>(*value);
}

// Compares the measurements before they are rounded or put into words. A difference in the last
// bit, such as one from adding in another order, would disappear in a serialised report.
void expect_same_measurements(const CascadeMeasurements& one, const CascadeMeasurements& several) {
  EXPECT_EQ(one.subject_fingerprint, several.subject_fingerprint);
  EXPECT_EQ(one.candidate_fingerprint, several.candidate_fingerprint);
  EXPECT_EQ(one.subject_working.samples8, several.subject_working.samples8);
  EXPECT_EQ(one.candidate_working.samples8, several.candidate_working.samples8);
  EXPECT_EQ(one.same_dimensions, several.same_dimensions);
  EXPECT_EQ(one.same_aspect, several.same_aspect);
  for (auto stage : {&CascadeMeasurements::raw, &CascadeMeasurements::resize, &CascadeMeasurements::geometry,
                     &CascadeMeasurements::aligned, &CascadeMeasurements::tone}) {
    EXPECT_EQ(one.*stage, several.*stage);
  }
  // Both must have a value or both must lack one, so testing one side is enough before both are
  // read. A failure here ends this helper but not the test that called it.
  ASSERT_EQ(one.geometry_best.has_value(), several.geometry_best.has_value());
  if (one.geometry_best) {
    EXPECT_EQ(one.geometry_best->name, several.geometry_best->name);
    EXPECT_EQ(bits(one.geometry_best->mean_difference), bits(several.geometry_best->mean_difference));
    EXPECT_EQ(bits(one.geometry_best->changed_share), bits(several.geometry_best->changed_share));
  }
  EXPECT_EQ(one.alignment, several.alignment);
  EXPECT_EQ(one.subject_inside_candidate, several.subject_inside_candidate);
  ASSERT_EQ(one.tone_fit.has_value(), several.tone_fit.has_value());
  if (one.tone_fit) {
    EXPECT_EQ(bits(one.tone_fit->gain), bits(several.tone_fit->gain));
    EXPECT_EQ(bits(one.tone_fit->offset), bits(several.tone_fit->offset));
    EXPECT_EQ(bits(one.tone_fit->r_squared), bits(several.tone_fit->r_squared));
  }
  EXPECT_EQ(bits(one.structure_correlation), bits(several.structure_correlation));
  EXPECT_EQ(bits(one.resize_measured), bits(several.resize_measured));
  EXPECT_EQ(bits(one.enlargement_measured), bits(several.enlargement_measured));
  EXPECT_EQ(bits(one.tone_pair_colour_overlap), bits(several.tone_pair_colour_overlap));
}

TEST(TransformCascade, SeveralThreadsMeasureBitForBitWhatOneThreadMeasures) {
  const std::vector<NamedPair> pairs = measured_pairs();
  for (const NamedPair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    const CascadeMeasurements one =
        cascade_detail::measure_transform_cascade(pair.subject, pair.candidate, CascadeThreads::One);
    const CascadeMeasurements several =
        cascade_detail::measure_transform_cascade(pair.subject, pair.candidate, CascadeThreads::Several);
    expect_same_measurements(one, several);
    // Both values of the flag are run on the same images, so the short path for identical files is
    // compared across the thread settings as well.
    for (const bool identical : {false, true}) {
      EXPECT_EQ(serialize_transform_report(
                    run_transform_cascade(pair.subject, pair.candidate, identical, CascadeThreads::One)),
                serialize_transform_report(
                    run_transform_cascade(pair.subject, pair.candidate, identical, CascadeThreads::Several)));
    }
  }
  // The resized pair reads both measurements of the detail asymmetry from the cascade.
  const CascadeMeasurements resized = cascade_detail::measure_transform_cascade(
      pairs[0].subject, pairs[0].candidate, CascadeThreads::Several);
  // Checked first because two absent values would also compare equal below.
  EXPECT_TRUE(resized.resize_measured && resized.enlargement_measured);
  // The cascade keeps a measurement that can also be made directly from the two images. The stored
  // value has to be the very number that the direct call gives, or a reader of the cascade would
  // reach another result.
  EXPECT_EQ(bits(resized.enlargement_measured), bits(detail_enlargement(pairs[0].subject, pairs[0].candidate)));
}

// Looks at a cancel flag, counted; the flag is raised from the look numbered `raise_at` (0: never).
struct CountedCancel {
  std::atomic<bool> flag{false};
  // Atomic because the looks may come from several threads at once.
  std::atomic<int> looks{0};
  // Set before the watch is handed to a run, because it is a plain integer that the looking
  // threads read.
  int raise_at = 0;
  // Declared last because members are initialised in order and the watch takes the flag. Its
  // function holds this object's address, so the object must stay in place while a run uses the
  // watch.
  CancelWatch watch{flag, [this] {
                      // fetch_add returns the count before this look, so adding 1 gives the look's
                      // own number, starting at 1. Each number goes to exactly one thread, so the
                      // flag is raised once, and a raise_at of 0 matches no look.
                      if (looks.fetch_add(1) + 1 == raise_at) flag.store(true);
                    }};
};

TEST(TransformCascade, ACancelEndsTheCascadeAtTheNextStageOrLevelOnEveryThread) {
  const std::vector<NamedPair> all = measured_pairs();
  // A resize, a crop (one search finds it), a turn (GEOMETRY) and a canvas (the trimmed search).
  for (const NamedPair& pair : {all[0], all[1], all[2], all[4]}) {
    // Both settings are needed: on one thread a cancel is met in sequence, while on several, other
    // pieces of work may already be running when it is raised.
    for (const CascadeThreads threads : {CascadeThreads::One, CascadeThreads::Several}) {
      SCOPED_TRACE(std::string(pair.name) + (threads == CascadeThreads::One ? " on one thread" : " on several"));
      // With raise_at left at 0 this run goes to its end and counts the looks, which gives the
      // positions at which the later runs are cut.
      CountedCancel never;
      const auto whole = run_transform_cascade(pair.subject, pair.candidate, false, threads, never.watch);
      ASSERT_TRUE(whole);
      // Being watched must not change the result: the run with a watch and the one without give
      // the same report.
      EXPECT_EQ(serialize_transform_report(*whole),
                serialize_transform_report(run_transform_cascade(pair.subject, pair.candidate, false, threads)));
      const int total = never.looks.load();
      // Each stage, each GEOMETRY move and each level and needle size of both alignment searches.
      EXPECT_GE(total, 30);
      // Cuts at the very first look, about a quarter and half of the way through, and just before
      // the last. With 40 looks these are 1, 10, 20 and 39.
      for (const int raise_at : {1, total / 4, total / 2, total - 1}) {
        // A new one for each run, since a raised flag stays raised and the count has to start from
        // 0 again.
        CountedCancel cancel;
        cancel.raise_at = raise_at;
        const auto cut = run_transform_cascade(pair.subject, pair.candidate, false, threads, cancel.watch);
        // A cut run gives no report at all, not a partial one that could be taken for a finished
        // result.
        EXPECT_FALSE(cut) << "raised at look " << raise_at << " of " << total;
        // After the look that saw it, only the pieces already running look once more on their
        // way out, and every caller above them on its own: no further level or stage is begun.
        EXPECT_LE(cancel.looks.load() - raise_at, threads == CascadeThreads::One ? 8 : 24)
            << "raised at look " << raise_at << " of " << total;
      }
    }
  }
}

TEST(TransformCascade, PixelsWithAlphaZeroCompareAsGreyWhateverTheirColour) {
  DecodedImage a = make_image(20, 20, ColourType::Rgba8), b = make_image(20, 20, ColourType::Rgba8);
  for (std::size_t i = 0; i < a.samples8.size(); ++i) {
    // The colours of the two images run through different sequences, wrapped to 8 bits by the
    // cast, while each alpha is 0. A comparison that looked at the hidden colours would find large
    // differences.
    a.samples8[i] = i % 4 == 3 ? 0 : static_cast<std::uint8_t>(i * 7);
    b.samples8[i] = i % 4 == 3 ? 0 : static_cast<std::uint8_t>(255 - i * 3);
  }
  const ResidualMeasure r = measure_residual(a, b);
  // Exactly 0 for both measures, so neither the mean nor the share of changed pixels counts a
  // colour that cannot be seen.
  EXPECT_EQ(r.mean_difference, 0.0);
  EXPECT_EQ(r.changed_share, 0.0);
}

TEST(TransformCascade, ResidualsReadEveryLayoutAsItsRgbaConversion) {
  const DecodedImage rgb = png_scene(33, 21, 6);
  DecodedImage grey_alpha = make_image(33, 21, ColourType::La8);
  // The multiples of 37 wrap at 256 and fill grey and alpha alike, so partly transparent pixels
  // are compared too.
  for (std::size_t i = 0; i < grey_alpha.samples8.size(); ++i) grey_alpha.samples8[i] = static_cast<std::uint8_t>(i * 37);
  DecodedImage deep = make_image(33, 21, ColourType::Rgb16);
  // Sixteen-bit images keep their pixels in samples16. The multiples of 977 wrap at 65536, so the
  // low bytes vary as well and a wrong reduction to 8 bits would show.
  for (std::size_t i = 0; i < deep.samples16.size(); ++i) deep.samples16[i] = static_cast<std::uint16_t>(i * 977);
  // Four layouts: RGB, grey with alpha, 16-bit RGB and RGBA. The loops below try all sixteen
  // ordered pairs, including each image with itself.
  const DecodedImage images[] = {rgb, grey_alpha, deep, rgba_image(toned(rgb, [](int v) { return v / 2; }))};
  for (const DecodedImage& a : images) {
    for (const DecodedImage& b : images) {
      // Measuring straight from the stored layout must give exactly what comes from converting
      // both images to RGBA first, with no tolerance.
      const ResidualMeasure in_place = measure_residual(a, b);
      const ResidualMeasure converted = measure_residual(rgba_image(a), rgba_image(b));
      EXPECT_EQ(in_place.mean_difference, converted.mean_difference);
      EXPECT_EQ(in_place.changed_share, converted.changed_share);
    }
  }
}

// ---- Tone fit and number texts ---------------------------------------------------------------

TEST(ToneFit, RoundsGainAndOffsetAsStoredAndTheNoteWritesThemFixed) {
  std::vector<double> c, s;
  for (int i = 0; i < 200; ++i) {
    c.push_back(i);
    // The points lie on one line, so the fit is perfect up to rounding. The gain 1.04999 and the
    // offset 12.3456 are chosen so that rounding to three decimals changes both, to 1.05 and
    // 12.346.
    s.push_back(1.04999 * i + 12.3456);
  }
  // The line maps the first list onto the second: s = gain * c + offset. Swapping the arguments
  // would give the inverse line.
  const ToneFit fit = fit_tone(c, s);
  EXPECT_EQ(fit.gain, 1.05);
  EXPECT_EQ(fit.offset, 12.346);
  EXPECT_EQ(fit.r_squared, 1.0);
  // The number is stored as 1.05, but its text keeps three decimals, including the closing zero.
  EXPECT_EQ(fixed_text(fit.gain, 3), "1.050");
  EXPECT_EQ(signed_fixed_text(fit.offset, 1), "+12.3");
}

TEST(ToneFit, AFlatSideGivesGainOneAndTheDifferenceOfTheMeans) {
  // When all samples on a side are equal there is no slope to find. The gain is set to 1 and the
  // offset becomes 42.5 - 10 = 32.5, while an r_squared of 0 says that the line explains nothing.
  const ToneFit fit = fit_tone(std::vector<double>(50, 10.0), std::vector<double>(50, 42.5));
  EXPECT_EQ(fit.gain, 1.0);
  EXPECT_EQ(fit.offset, 32.5);
  EXPECT_EQ(fit.r_squared, 0.0);
  // A single sample is a case of its own: the offset is 0, not the difference 4 - 3 = 1 that the
  // rule for flat sides would give.
  const ToneFit single = fit_tone({3.0}, {4.0});
  EXPECT_EQ(single.gain, 1.0);
  EXPECT_EQ(single.offset, 0.0);
}

TEST(NumberText, DigitsSignsAndHalvesAwayFromZero) {
  // 0.125 and 2.5 are exact in binary and so are true halves. They go away from zero, to 0.13 and
  // -3, where rounding to the even digit would give 0.12 and -2.
  EXPECT_EQ(fixed_text(0.125, 2), "0.13");
  EXPECT_EQ(fixed_text(-2.5, 0), "-3");
  EXPECT_EQ(fixed_text(54.1, 2), "54.10");
  EXPECT_EQ(signed_fixed_text(-13.46, 1), "-13.5");
  // Zero gets a plus sign, but a negative zero keeps its minus, and so does -0.04, which rounds to
  // zero. The sign comes from the value before rounding.
  EXPECT_EQ(signed_fixed_text(0.0, 1), "+0.0");
  EXPECT_EQ(signed_fixed_text(-0.0, 1), "-0.0");
  EXPECT_EQ(signed_fixed_text(-0.04, 1), "-0.0");
}

// Installs a locale whose decimal separator is a comma, made from the system's locale sources
// when none is installed, for the C functions and the C++ streams alike.
class CommaLocale {
 public:
  CommaLocale() {
    // The returned text belongs to the C library and may be overwritten by the next call, so it is
    // copied into a string before the locale is changed.
    previous_ = std::setlocale(LC_NUMERIC, nullptr);
    // A null result means that the locale is not installed and that the current one is still in
    // force.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
      const std::string command = "localedef -i de_DE -f UTF-8 " + dir_.sub("de_DE.UTF-8") + " 2>/dev/null";
      // The output is looked for even when the command reports failure, because localedef can end
      // with a non-zero status after mere warnings and still have written the locale.
      if (std::system(command.c_str()) == 0 || std::filesystem::exists(dir_.sub("de_DE.UTF-8"))) {
        ::setenv("LOCPATH", dir_.path().c_str(), 1);
        // The second attempt can succeed because LOCPATH now leads to the folder with the compiled
        // locale. If it fails too, the constructor stays silent and c_uses_comma() tells the
        // caller.
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
      }
    }
    // Only the number punctuation differs from the classic locale. The locale object takes over
    // the facet and deletes it with its last reference, so there is no delete here. The call
    // returns the former global locale, kept for the destructor.
    previous_cpp_ = std::locale::global(std::locale(std::locale::classic(), new Comma));
  }
  ~CommaLocale() {
    // The numeric locale and the C++ global locale belong to the whole process, so later tests
    // would see the comma if they were not put back.
    std::setlocale(LC_NUMERIC, previous_.c_str());
    ::unsetenv("LOCPATH");
    std::locale::global(previous_cpp_);
  }
  // Asks the C library which separator is in force, since the constructor may have failed to
  // install one.
  bool c_uses_comma() const { return std::localeconv()->decimal_point[0] == ','; }

 private:
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  // Holds the compiled locale when the system has none. Being a member, it goes away only after
  // the destructor's body has put the former locale back.
  testing::TempDir dir_;
  std::string previous_;
  std::locale previous_cpp_;
};

TEST(NumberText, SentencesIgnoreACommaLocale) {
  CommaLocale comma;
  // Without a comma in force the checks below would pass for any formatting, so the test fails
  // here and does not pass without having tested anything.
  ASSERT_TRUE(comma.c_uses_comma()) << "could not install a locale with a decimal comma";
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.2f", 1.5);
  ASSERT_STREQ(printed, "1,50");  // the fault the helper exists for
  EXPECT_EQ(fixed_text(1.04999, 3), "1.050");
  EXPECT_EQ(signed_fixed_text(12.3456, 1), "+12.3");
  const DecodedImage original = png_scene(120, 90, 4);
  const TransformReport report = run_transform_cascade(resize_triangle(original, 60, 45), original, false);
  EXPECT_NE(report.summary.find("1/2"), std::string::npos) << report.summary;
  // Finds the first comma and the first comma followed by a space. They are at the same place when
  // the first comma is ordinary punctuation, and both searches give npos when there is none.
  EXPECT_EQ(report.summary.find(','), report.summary.find(", "));  // no decimal comma anywhere
  for (const Residual& r : report.cascade) EXPECT_EQ(r.note.find("0,"), std::string::npos) << r.note;
  EXPECT_EQ(archaeology_scale_json().find("0,9"), std::string::npos);
}

// ---- Hypotheses on given measurements --------------------------------------------------------

// Measurements of two same-sized images with a given RAW residual and nothing else applicable.
struct GivenMeasurements {
  DecodedImage subject = png_scene(30, 30, 1);
  DecodedImage candidate = subject;
  // Has to come after the two images, because members are initialised in the order of their
  // declaration and this one is built from both.
  CascadeMeasurements m{subject, candidate};
  GivenMeasurements(double raw_mean, double raw_percent) {
    // Only the fields that the tests need are filled in and the rest keep their defaults, so a
    // hypothesis formed from these measurements rests on the RAW residual.
    m.subject_fingerprint.width = m.candidate_fingerprint.width = 30;
    m.subject_fingerprint.height = m.candidate_fingerprint.height = 30;
    m.same_dimensions = true;
    m.raw = Residual{"RAW", "", raw_mean, raw_percent, true};
    // Working images that differ evenly: every fifth pixel by 40 levels.
    m.subject_working = rgba_image(subject);
    m.candidate_working = m.subject_working;
    // In RGBA, index i * 4 is a pixel's red sample. The image is 30 wide, so every fifth of its
    // 900 pixels means columns 0, 5, 10 and so on to 25 in each row: 180 pixels spread over the
    // whole frame. The xor changes a sample without leaving the 8-bit range.
    for (std::size_t i = 0; i < 900; i += 5) m.candidate_working.samples8[i * 4] ^= 40;
  }
};

TEST(Hypotheses, ReencodingThresholdsAtTheirEdges) {
  // The rows lie on and just past each limit. A mean of 0.90 counts as the same picture even with
  // 50% changed. Above it, up to 4% is a light re-encoding and more is a heavy one. A mean of 9.0
  // with 30% is still accepted, but 9.01 or 30.1% gives no hypothesis.
  const struct {
    double mean, percent;
    std::vector<std::string> headlines;
    std::size_t evidence_lines;
  } rows[] = {
      {0.90, 50.0, {"RE-ENCODED"}, 2},
      {0.91, 3.9, {"RE-ENCODED"}, 1},
      {0.91, 4.1, {"HEAVILY RE-ENCODED"}, 2},
      {4.5, 4.0, {"RE-ENCODED"}, 1},
      {9.0, 30.0, {"HEAVILY RE-ENCODED"}, 2},
      {9.01, 10.0, {}, 0},
      {5.0, 30.1, {}, 0},
  };
  for (const auto& row : rows) {
    GivenMeasurements given(row.mean, row.percent);
    const std::vector<Hypothesis> hypotheses = form_hypotheses(given.m);
    std::vector<std::string> names;
    for (const Hypothesis& h : hypotheses) names.push_back(h.headline);
    EXPECT_EQ(names, row.headlines) << row.mean << " / " << row.percent;
    if (!hypotheses.empty()) {
      EXPECT_EQ(hypotheses[0].evidence.size(), row.evidence_lines) << row.mean;
    }
  }
  GivenMeasurements identical(0.90, 50.0);
  // Copied out on purpose: the list is a temporary that ends with this statement, so a reference
  // to its element would dangle. at() throws if the list is empty.
  const Hypothesis h = form_hypotheses(identical.m).at(0);
  EXPECT_EQ(h.explanation, "Different files, the same picture. Every pixel agrees to within 0.90 levels out of 255 at "
                           "identical dimensions, which is the arithmetic of decoding, not an edit.");
  EXPECT_EQ(h.evidence[1], (EvidenceLine{"Dimensions", "30x30 both", "read from each file's container header"}));
}

TEST(Hypotheses, AHeavyReencodingConcentratedInACornerIsNotOne) {
  GivenMeasurements given(6.0, 10.0);
  // Takes back the evenly spread changes that the constructor made, so that those in the corner
  // are the only ones left.
  given.m.candidate_working = given.m.subject_working;
  for (std::uint32_t y = 0; y < 10; ++y) {
    // Changes 100 of the 900 pixels, all in the top-left ninth of the frame.
    for (std::uint32_t x = 0; x < 10; ++x) given.m.candidate_working.samples8[(y * 30 + x) * 4] ^= 90;
  }
  // A higher value stands for a change that is more concentrated. The residuals 6.0 and 10.0 alone
  // would read as a heavy re-encoding, so this reading is what leaves the list below empty.
  EXPECT_GT(change_evenness(given.m.candidate_working, given.m.subject_working), 0.85);
  EXPECT_TRUE(form_hypotheses(given.m).empty());
}

TEST(Hypotheses, ScalesAreNamedAsSimpleRatiosWhereTheyAreOne) {
  // A fingerprint with nothing but a size, which is enough for describing a scale.
  auto print = [](std::uint32_t w, std::uint32_t h) {
    Fingerprint f;
    f.width = w;
    f.height = h;
    return f;
  };
  // The scale is the subject's size over the candidate's. 480/240 is written 4/2 and not reduced,
  // 7071/10000 is no simple ratio and stays a decimal, and two different factors are given side by
  // side. A candidate of width 0 allows no ratio and gives "unknown".
  const struct {
    Fingerprint subject, candidate;
    std::string text;
  } rows[] = {
      {print(120, 90), print(240, 180), "1/2 (0.5000x)"},
      {print(160, 120), print(240, 180), "2/3 (0.6667x)"},
      {print(480, 360), print(240, 180), "4/2 (2.0000x)"},
      {print(7071, 7071), print(10000, 10000), "0.7071x"},
      {print(100, 50), print(200, 200), "0.5000x wide, 0.2500x tall"},
      {print(100, 50), print(0, 10), "unknown"},
  };
  for (const auto& row : rows) EXPECT_EQ(describe_scale(row.subject, row.candidate).text, row.text);
  EXPECT_EQ(describe_scale(print(160, 120), print(240, 180)).note,
            "The scale is exactly 2/3 in both directions, which is a deliberate resize rather than two images that "
            "happen to be similar.");
}

TEST(Hypotheses, SurroundUniformityReadsTheFlatFrameAroundARectangle) {
  // The three channels of the frame have different values, so a reading that swapped channels
  // would show in the checks below.
  const DecodedImage canvas = pasted(flat(400, 300, {250, 240, 10}), png_scene(200, 150, 4), 100, 75);
  const SurroundReading flat_frame = surround_uniformity(canvas, 100, 75, 200, 150);
  EXPECT_EQ(flat_frame.uniformity, 1.0);
  EXPECT_EQ(flat_frame.red, 250);
  EXPECT_EQ(flat_frame.green, 240);
  EXPECT_EQ(flat_frame.blue, 10);
  // The same rectangle on a scene without a frame: what surrounds it is varied, so no single
  // colour covers half of it.
  EXPECT_LT(surround_uniformity(png_scene(400, 300, 4), 100, 75, 200, 150).uniformity, 0.5);
  EXPECT_EQ(surround_uniformity(canvas, 0, 0, 400, 300).uniformity, 0.0);  // nothing outside
}

// Sets only what a conclusion is drawn from. The headline stays unset, so the names listed in a
// combined summary, such as "resized, border or canvas added", have to come from the kind.
Hypothesis structural(TransformKind kind, Grade grade, Direction direction, std::string explanation) {
  Hypothesis h;
  h.kind = kind;
  h.grade = grade;
  h.direction = direction;
  h.explanation = std::move(explanation);
  return h;
}

TEST(Conclusion, StructuralHypothesesDecideAndToneOnlySupportsAPossibility) {
  using enum TransformKind;
  const auto D = Direction::UNDETERMINED, E = Direction::CANDIDATE_IS_EARLIER;
  // One structural hypothesis gives its own relation and explanation, and several give
  // DERIVED_FROM with a list. A resize graded UNKNOWN counts for nothing. If one direction is
  // undetermined and the other is known, the known one is kept. A tone change goes down to
  // POSSIBLE although its own grade is INFERRED, and it takes precedence over a transparency
  // change listed before it.
  const struct {
    const char* name;
    std::vector<Hypothesis> hypotheses;
    std::optional<Relation> relation;
    Grade grade;
    Direction direction;
    std::string summary;
  } rows[] = {
      {"nothing", {}, std::nullopt, Grade::UNKNOWN, D,
       "No transformation KELVORAN can test for connects these two images. That is not proof they are unrelated, "
       "only that nothing measurable links them."},
      {"an unknown resize only", {structural(RESIZED, Grade::UNKNOWN, D, "x")}, std::nullopt, Grade::UNKNOWN, D,
       "No transformation KELVORAN can test for connects these two images. That is not proof they are unrelated, "
       "only that nothing measurable links them."},
      {"one canvas", {structural(BORDER_ADDED, Grade::INFERRED, D, "canvas")}, Relation::PARTIAL_MATCH,
       Grade::INFERRED, D, "canvas"},
      {"a possible crop", {structural(CROPPED, Grade::POSSIBLE, E, "maybe")}, Relation::POSSIBLY_DERIVED_FROM,
       Grade::POSSIBLE, E, "maybe"},
      {"resize then canvas",
       {structural(RESIZED, Grade::INFERRED, D, "a"), structural(BORDER_ADDED, Grade::INFERRED, E, "b")},
       Relation::DERIVED_FROM, Grade::INFERRED, E,
       "2 independent transformations hold between these images: resized, border or canvas added. Each was tested "
       "separately and each passed. The order they happened in is not recorded anywhere and is not claimed."},
      {"canvas counted twice",
       {structural(BORDER_ADDED, Grade::INFERRED, D, "a"), structural(BORDER_ADDED, Grade::INFERRED, E, "b")},
       Relation::DERIVED_FROM, Grade::INFERRED, E,
       "2 independent transformations hold between these images: border or canvas added, border or canvas added. "
       "Each was tested separately and each passed. The order they happened in is not recorded anywhere and is not "
       "claimed."},
      {"a tone change",
       {structural(TRANSPARENCY_CHANGED, Grade::FACT, D, "t"), structural(GREYSCALE, Grade::INFERRED, D, "Grey.")},
       Relation::POSSIBLY_DERIVED_FROM, Grade::POSSIBLE, D,
       "Grey. The only evidence is a change in appearance with no geometric relationship established, which "
       "supports a possibility rather than a conclusion."},
      {"transparency only", {structural(TRANSPARENCY_CHANGED, Grade::FACT, D, "t")}, std::nullopt, Grade::UNKNOWN, D,
       "These two files differ in transparency and in nothing else that could be tested. That is a fact about the "
       "files, not a link between them."},
  };
  for (const auto& row : rows) {
    const Conclusion c = conclude_report(row.hypotheses);
    EXPECT_EQ(c.relation, row.relation) << row.name;
    EXPECT_EQ(c.grade, row.grade) << row.name;
    EXPECT_EQ(c.direction, row.direction) << row.name;
    EXPECT_EQ(c.summary, row.summary) << row.name;
  }
}

// ---- The published scale -----------------------------------------------------------------------

TEST(ArchaeologyScaleCommand, RepliesWithTheElevenThresholdsByteForByte) {
  testing::StartedArchive archive;
  const CommandReply reply = archive.call("get_archaeology_scale");
  // The text is compared as a whole, so a new order of the keys, another spelling of a number such
  // as 10 for 10.0, or a changed threshold fails the test.
  EXPECT_EQ(reply.body,
            "{\"analysis_version\":1,\"correlation_strong\":0.93,\"correlation_possible\":0.82,"
            "\"correlation_floor\":0.74,\"residual_identical_max\":0.9,\"residual_reencode_max\":4.5,"
            "\"residual_transform_max\":10.0,\"aspect_tolerance\":0.012,\"structure_preserved_min\":0.88,"
            "\"coverage_whole_min\":0.88,\"coverage_partial_min\":0.1}");
}

}  // namespace
}  // namespace kelvoran
