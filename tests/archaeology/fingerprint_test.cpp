// The image fingerprint: compared bit for bit with the independent reference computation in
// reference_fingerprint.py on a table of generated images, its documented edge cases, and a
// golden pin of the decoded pixels and fingerprints of the fixture files.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "analysis/image/difference_hash.hpp"
#include "analysis/image/image_codec.hpp"
#include "analysis/image/image_resize.hpp"
#include "archaeology/fingerprint/compute_fingerprint.hpp"
#include "archaeology/fingerprint/fingerprint_json.hpp"
#include "image_fixtures.hpp"
#include "store/object_store.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

// The samples as the reference reads them: bytes, or 16-bit values little-endian.
std::string sample_bytes(const DecodedImage& image) {
  // Eight-bit samples are already in the form wanted, so they are copied as they are.
  if (!image.is_16_bit()) return std::string(image.samples8.begin(), image.samples8.end());
  std::string out;
  out.reserve(image.samples16.size() * 2);
  for (std::uint16_t v : image.samples16) {
    // The low byte is written first by arithmetic, not by copying memory, so the result is the
    // same on a host of either byte order: 0x1234 becomes 34 12.
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  }
  return out;
}

// Builds the reference script's input: a magic line, a line with width, height, channels and bits
// per sample, then the samples with no padding. The 96 x 80 Rgb8 image gets the line "96 80 3 8"
// followed by 23,040 bytes.
std::string raw_file(const DecodedImage& image) {
  std::ostringstream head;
  head << "KVRAW1\n" << image.width << ' ' << image.height << ' ' << image.channels() << ' '
       << bits_per_sample(image.colour) << '\n';
  return head.str() + sample_bytes(image);
}

DecodedImage from_raw(const testing::RawImage& raw) {
  // Indexed by channel count, so entry 0 is only a filler and the count must not exceed 4. Two
  // channels mean grey with alpha, four mean colour with alpha.
  static constexpr ColourType kTypes[] = {ColourType::L8, ColourType::L8, ColourType::La8, ColourType::Rgb8,
                                          ColourType::Rgba8};
  DecodedImage image = make_image(raw.width, raw.height, kTypes[raw.channels]);
  image.samples8 = raw.samples;
  return image;
}

// A file that does not decode fails the test and yields an empty image, so the caller carries on
// instead of dereferencing an error.
DecodedImage decoded(const std::string& file) {
  auto image = decode_image(byte_span(file));
  EXPECT_TRUE(image) << image.error().message;
  return image ? *image : DecodedImage{};
}

// Opened in binary mode so that no byte is translated. A missing file reads as empty text, and the
// expectation then reports its name.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KELVORAN_IMAGE_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_FALSE(bytes.str().empty()) << name;
  return bytes.str();
}

// ---- the table of generated images ------------------------------------------------------------

DecodedImage all_transparent() {
  testing::RawImage raw = testing::pattern_image(40, 30, 4);
  // Alpha is every fourth byte, starting at index 3. The colours underneath are kept, which lets a
  // test tell the steps that use alpha from those that ignore it.
  for (std::size_t i = 3; i < raw.samples.size(); i += 4) raw.samples[i] = 0;
  return from_raw(raw);
}

DecodedImage opaque_rgba() {
  testing::RawImage raw = testing::pattern_image(150, 100, 4);
  // The image has an alpha channel but no transparency, so the two properties can be checked
  // apart.
  for (std::size_t i = 3; i < raw.samples.size(); i += 4) raw.samples[i] = 255;
  return from_raw(raw);
}

DecodedImage mixed_alpha() {
  testing::RawImage raw = testing::pattern_image(100, 70, 4);
  // The product is cut to a byte, so alpha climbs by 7 and wraps: pixel 36 gets 252 and pixel 37
  // gets 3. As 7 and 256 share no factor, any 256 pixels in a row cover all alpha levels.
  for (std::size_t i = 0; i < raw.samples.size() / 4; ++i) raw.samples[i * 4 + 3] = static_cast<std::uint8_t>(i * 7);
  return from_raw(raw);
}

// Dark upper left, bright right half, and a lower band of a third level: one strong vertical
// and one strong horizontal edge.
DecodedImage two_edges() {
  DecodedImage image = make_image(96, 80, ColourType::Rgb8);
  for (std::uint32_t y = 0; y < 80; ++y) {
    for (std::uint32_t x = 0; x < 96; ++x) {
      // The lower band is tested first and so runs across the full width: at x = 70, y = 60 the
      // level is 120, not 230. The edges therefore lie at column 48 and row 50.
      const std::uint8_t v = y >= 50 ? 120 : (x >= 48 ? 230 : 20);
      std::uint8_t* p = image.samples8.data() + (std::size_t{y} * 96 + x) * 3;
      // The channels are derived differently so that the image is not grey; level 230 becomes 230,
      // 115, 25.
      p[0] = v;
      p[1] = static_cast<std::uint8_t>(v / 2);
      p[2] = static_cast<std::uint8_t>(255 - v);
    }
  }
  return image;
}

DecodedImage png_16_bit() {
  std::vector<std::uint8_t> rows;
  for (unsigned y = 0; y < 33; ++y) {
    for (unsigned x = 0; x < 45; ++x) {
      // The first three channels stay within 16 bits at this size. The fourth passes 65535 once x
      // + y reaches 73, and the byte split below keeps the low 16 bits, so 65700 is stored as 164.
      const unsigned v[4] = {x * 1400u + y, 65535u - y * 1900u, (x * y * 41u) & 0xFFFF, (x + y) * 900u};
      for (unsigned c = 0; c < 4; ++c) {
        // PNG stores 16-bit samples high byte first, the opposite of what sample_bytes writes for
        // the reference.
        rows.push_back(static_cast<std::uint8_t>(v[c] >> 8));
        rows.push_back(static_cast<std::uint8_t>(v[c] & 0xFF));
      }
    }
  }
  DecodedImage image = decoded(testing::png_file_raw(45, 33, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, rows));
  // The decoder must keep all 16 bits; if it reduced them to 8, this case would no longer exercise
  // the 16-bit path.
  EXPECT_EQ(image.colour, ColourType::Rgba16);
  return image;
}

DecodedImage grey_alpha_16_bit() {
  std::vector<std::uint8_t> rows;
  for (unsigned y = 0; y < 20; ++y) {
    for (unsigned x = 0; x < 31; ++x) {
      // The grey value wraps at 16 bits, while alpha falls from 65535 to 5535 across the row and
      // never reaches zero.
      const unsigned v[2] = {(x * 2113u + y * 997u) & 0xFFFF, 65535u - x * 2000u};
      for (unsigned c = 0; c < 2; ++c) {
        rows.push_back(static_cast<std::uint8_t>(v[c] >> 8));
        rows.push_back(static_cast<std::uint8_t>(v[c] & 0xFF));
      }
    }
  }
  DecodedImage image = decoded(testing::png_file_raw(31, 20, PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, rows));
  EXPECT_EQ(image.colour, ColourType::La16);
  return image;
}

DecodedImage palette_with_transparency() {
  const std::vector<std::uint8_t> palette = {250, 10, 10, 10, 250, 10, 10, 10, 250, 200, 200, 200};
  // Three alpha values for four colours: the second colour is fully transparent and the third
  // partly so. PNG treats palette entries beyond the end of this list as opaque.
  const std::vector<std::uint8_t> trns = {255, 0, 90};
  std::vector<std::uint8_t> indices;
  for (unsigned y = 0; y < 24; ++y) {
    // Cells of 6 x 5 pixels step through the four entries, so each palette colour touches others
    // along both axes.
    for (unsigned x = 0; x < 52; ++x) indices.push_back(static_cast<std::uint8_t>((x / 6 + y / 5) % 4));
  }
  DecodedImage image = decoded(testing::png_file_raw(52, 24, PNG_COLOR_TYPE_PALETTE, 8, false, indices, palette, trns));
  // Transparency in the palette has to turn the decoded image into RGBA, not plain RGB.
  EXPECT_EQ(image.colour, ColourType::Rgba8);
  return image;
}

// A 128 x 128 grey image is measured as it is (no filtering), so a step between two columns
// gives Sobel magnitudes known exactly: a step of 6 levels is 24 (an edge), one of 5 is 20.
DecodedImage column_step(std::uint8_t left, std::uint8_t right) {
  DecodedImage image = make_image(128, 128, ColourType::L8);
  // The samples are one row after another, so i % 128 is the column, and the step falls between
  // columns 63 and 64.
  for (std::size_t i = 0; i < image.samples8.size(); ++i) image.samples8[i] = (i % 128) < 64 ? left : right;
  return image;
}

// The names serve as file names, as shell arguments in single quotes and as keys to match the
// answers, so a new one must hold no slash or quote.
std::map<std::string, DecodedImage> reference_cases() {
  std::map<std::string, DecodedImage> cases;
  cases["square-128"] = from_raw(testing::pattern_image(128, 128, 3));
  cases["all-transparent"] = all_transparent();
  cases["opaque-rgba"] = opaque_rgba();
  cases["mixed-alpha"] = mixed_alpha();
  // Extreme shapes make one resize stretch and shrink together: 3 x 1000 to 9 x 8 widens and
  // shortens, while 300 x 7 to 32 x 32 narrows and heightens.
  cases["tall-3x1000"] = from_raw(testing::pattern_image(3, 1000, 3));
  cases["wide-grey"] = from_raw(testing::pattern_image(300, 7, 1));
  cases["two-edges"] = two_edges();
  cases["png-16-bit"] = png_16_bit();
  cases["png-grey-alpha-16-bit"] = grey_alpha_16_bit();
  cases["png-palette-trns"] = palette_with_transparency();
  cases["column-step-falling"] = column_step(106, 100);
  // The script is given the pixels decoded here, so the two fixture cases compare measuring and
  // not decoding. Decoding is pinned by the golden test at the end.
  cases["fixture-photo-jpeg"] = decoded(fixture("fingerprint-photo.jpg"));
  cases["fixture-palette-png"] = decoded(fixture("fingerprint-palette.png"));
  return cases;
}

struct ReferenceAnswer {
  Fingerprint fingerprint;
  std::map<std::string, std::string> resized;  // "128x128" -> SHA-256 of the samples
};

// Runs the reference script over the images (written as raw sample files) and reads its lines.
std::map<std::string, ReferenceAnswer> run_reference(const std::map<std::string, DecodedImage>& cases) {
  // The directory has to live until the script has finished, since it holds the files named on the
  // command line.
  testing::TempDir dir;
  // The macro must expand to a string literal, because it is joined to its neighbours at compile
  // time. The single quotes let the shell accept paths with spaces.
  std::string command = "/usr/bin/python3 '" KELVORAN_REFERENCE_FINGERPRINT "'";
  for (const auto& [name, image] : cases) {
    testing::write_file(dir.sub(name), raw_file(image));
    command += " '" + dir.sub(name) + "'";
  }
  std::map<std::string, ReferenceAnswer> answers;
  // Only standard output is captured. It is read to its end before pclose waits for the script,
  // which could otherwise block on a full pipe.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "could not run " << command;
    return answers;
  }
  std::string output;
  char buffer[65536];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << "the reference script failed";
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // Each output line is one JSON object. Its "file" value has to be the bare case name, because
    // the caller looks answers up by that name.
    const Json answer = Json::parse(line);
    auto fingerprint = parse_fingerprint(answer.at("fingerprint").dump());
    EXPECT_TRUE(fingerprint) << fingerprint.error().detail;
    // The entry is created even if the fingerprint does not parse, so the caller's count still
    // matches and the failure is reported here.
    ReferenceAnswer& a = answers[answer.at("file").get<std::string>()];
    if (fingerprint) a.fingerprint = *fingerprint;
    for (const auto& [size, hash] : answer.at("resized").items()) a.resized[size] = hash.get<std::string>();
  }
  return answers;
}

TEST(Fingerprint, MatchesTheIndependentReferenceBitForBit) {
  const auto cases = reference_cases();
  const auto answers = run_reference(cases);
  // Stops before the lookups below, where at() would throw for a case with no answer.
  ASSERT_EQ(answers.size(), cases.size());
  for (const auto& [name, image] : cases) {
    SCOPED_TRACE(name);
    const ReferenceAnswer& reference = answers.at(name);
    // The resized images are checked before the fingerprint, so a difference in resampling shows
    // up by itself and at which size.
    EXPECT_EQ(sha256_hex(sample_bytes(resize_triangle(image, 128, 128))), reference.resized.at("128x128"));
    EXPECT_EQ(sha256_hex(sample_bytes(resize_triangle(image, 32, 32))), reference.resized.at("32x32"));
    EXPECT_EQ(sha256_hex(sample_bytes(resize_triangle(image, 9, 8))), reference.resized.at("9x8"));
    const Fingerprint ours = compute_fingerprint(image);
    // The text form gives a readable difference on failure; the comparison of the structs that
    // follows covers the values themselves.
    EXPECT_EQ(serialize_fingerprint(ours), serialize_fingerprint(reference.fingerprint));
    EXPECT_EQ(ours, reference.fingerprint);
  }
}

// ---- edge cases ------------------------------------------------------------------------------------

TEST(Fingerprint, AllTransparentPixelsAreMidGreyWhateverTheyStore) {
  const Fingerprint f = compute_fingerprint(all_transparent());
  EXPECT_EQ(f.mean_luminance, 128.0);
  EXPECT_EQ(f.chroma_spread, 0.0);
  EXPECT_EQ(f.transparent_fraction, 1.0);
  EXPECT_EQ(f.fully_transparent_fraction, 1.0);
  EXPECT_EQ(f.edge_histogram, std::vector<double>(8, 0.0));
  EXPECT_EQ(f.edge_density, 0.0);
  // All measured pixels are equal, so none is above the mean and no bit is set.
  EXPECT_EQ(f.ahash, "0000000000000000");
  ASSERT_EQ(f.colour_histogram.size(), 96u);
  // Three channels of 32 bins, each 8 levels wide: 128 / 8 = 16, so indices 16, 48 and 80 hold
  // everything.
  for (std::size_t i = 0; i < 96; ++i) EXPECT_EQ(f.colour_histogram[i], i % 32 == 16 ? 1.0 : 0.0) << i;
  // The difference hash still follows the colours stored in the transparent pixels.
  EXPECT_NE(f.dhash, "0000000000000000");
  // The same pattern without an alpha channel gives the same hash, so alpha plays no part in this
  // step.
  EXPECT_EQ(f.dhash, compute_fingerprint(from_raw(testing::pattern_image(40, 30, 3))).dhash);
  EXPECT_TRUE(f.has_alpha_channel);
}

TEST(Fingerprint, SizeAndAlphaChannelDescribeTheInput) {
  const Fingerprint rgba = compute_fingerprint(opaque_rgba());
  // The flag follows the pixel format, not the alpha values: it is set here although no pixel is
  // transparent.
  EXPECT_TRUE(rgba.has_alpha_channel);
  EXPECT_EQ(rgba.transparent_fraction, 0.0);
  EXPECT_EQ(rgba.fully_transparent_fraction, 0.0);
  EXPECT_FALSE(compute_fingerprint(from_raw(testing::pattern_image(150, 100, 3))).has_alpha_channel);
  EXPECT_TRUE(compute_fingerprint(grey_alpha_16_bit()).has_alpha_channel);

  const Fingerprint wide = compute_fingerprint(make_image(1000, 500, ColourType::Rgb8));
  EXPECT_EQ(std::tuple(wide.width, wide.height, wide.aspect_ratio), std::tuple(1000u, 500u, 2.0));
  EXPECT_EQ(compute_fingerprint(make_image(3, 1000, ColourType::Rgb8)).aspect_ratio, 0.003);
  // An image without pixels gets an aspect ratio of 0 instead of a division by zero, and its
  // histogram keeps the full length of 96.
  const Fingerprint empty = compute_fingerprint(make_image(0, 0, ColourType::Rgba8));
  EXPECT_EQ(std::tuple(empty.width, empty.height, empty.aspect_ratio), std::tuple(0u, 0u, 0.0));
  EXPECT_EQ(empty.colour_histogram.size(), 96u);
}

TEST(Fingerprint, UniformImagesHashToZeroAndFillOneBinPerChannel) {
  const Fingerprint f = compute_fingerprint(from_raw(testing::solid_image(77, 41, 3, {255, 7, 100})));
  EXPECT_EQ(f.ahash, "0000000000000000");
  EXPECT_EQ(f.dhash, "0000000000000000");
  EXPECT_EQ(f.colour_histogram[31], 1.0);       // 255 at full alpha: the last red bin
  EXPECT_EQ(f.colour_histogram[32 + 0], 1.0);   // below 8: the first green bin
  EXPECT_EQ(f.colour_histogram[64 + 12], 1.0);  // 100 / 8
  // The distance between the highest and the lowest channel, 255 - 7.
  EXPECT_EQ(f.chroma_spread, 248.0);
  EXPECT_EQ(f.edge_density, 0.0);
}

TEST(Fingerprint, EdgeThresholdAndOrientationBins) {
  // The Sobel weights 1, 2, 1 add up to 4, so a step of 6 gives 24. Columns 63 and 64 both see it
  // in all 128 rows, which makes the 256 edge pixels counted below.
  const Fingerprint rising = compute_fingerprint(column_step(100, 106));
  EXPECT_EQ(rising.edge_density, 0.01563);  // 256 of 16,384 pixels: 0.015625, half rounded away
  EXPECT_EQ(rising.edge_histogram, (std::vector<double>{1.0, 0, 0, 0, 0, 0, 0, 0}));

  // An angle of exactly pi belongs to the last of the eight bins; without that rule it would fall
  // one past the end.
  const Fingerprint falling = compute_fingerprint(column_step(106, 100));  // gy 0, gx < 0: angle pi
  EXPECT_EQ(falling.edge_histogram, (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 1.0}));

  // A step of 5 gives 20, just too weak to count, and with no edges the orientation histogram
  // stays all zero instead of being divided by a zero total.
  const Fingerprint faint = compute_fingerprint(column_step(100, 105));
  EXPECT_EQ(faint.edge_density, 0.0);
  EXPECT_EQ(faint.edge_histogram, std::vector<double>(8, 0.0));
}

TEST(Fingerprint, DifferenceHashIsTheFingerprintsStep) {
  for (const auto& [name, image] : reference_cases()) {
    // Sixteen hex digits and the terminating null. The format pads with zeros, because the
    // fingerprint's text keeps leading zeros too.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(difference_hash(image)));
    EXPECT_EQ(compute_fingerprint(image).dhash, text) << name;
  }
}

// ---- golden pin -------------------------------------------------------------------------------------

// Decoding and measuring the fixture files must never drift between builds or machines:
// fingerprints stored years ago are compared with new ones.
TEST(Fingerprint, FixtureFilesDecodeAndMeasureAsPinned) {
  struct Golden {
    const char* file;
    const char* colour;
    std::uint32_t width, height;
    // Taken over sample_bytes, so 16-bit pixels are hashed low byte first and the value does not
    // depend on the host.
    const char* pixels_sha256;
    const char* ahash;
    const char* dhash;
    const char* phash;
    const char* fingerprint_sha256;  // of its stored JSON text
  };
  // The rows also pin the format each file decodes to: the CMYK JPEG becomes Rgb8, the grey one
  // stays L8, and the palette PNG becomes Rgba8.
  const Golden golden[] = {
      {"cmyk-red.jpg", "Rgb8", 16, 8, "ccffef4503add4daf00a3d003a900e4078017f81c103040aee90889c8cc0dd71",
       "0000000000000000", "0000000000000000", "74f48482f58230fd",
       "bf541f82edaf8eb78c0988a927f3d82fe8a9df8402b0a68cb500967759d739f5"},
      {"fingerprint-photo.jpg", "Rgb8", 96, 64, "bd779bd4706fa07c0803359d18f08493be567c6feb06fbed3a5421868ab655d7",
       "fffffef8e0800000", "0000000000000000", "2a6fa85f0a3daa0a",
       "561b571e318fba97248cddf6bbd072b880201c6101f34afce0d3581238233561"},
      {"fingerprint-grey.jpg", "L8", 40, 56, "35dc8aa350edef6f4a515b6320fb708e690b8f5c110b0ca350091002ae572f90",
       "fefbfcf8f0e0c020", "cc124800004832cc", "6f751e351b714920",
       "8078919be44a729f8937be8d53f9aca3b077661c5d81e03dca3d350e5310c192"},
      {"fingerprint-16bit.png", "Rgba16", 48, 32, "c1d582f5c6c73e3cdd003da1bd40975cfc1dccdcf198434a139a4a3ca48cf6d8",
       "fffffef8f0c00000", "0000000000000000", "0749f9641b1df522",
       "8e831b2f93555127f56622f7da7a3a46487ed601866a4226f985633dae564038"},
      {"fingerprint-palette.png", "Rgba8", 37, 29, "ea16989b79f3fa9a0d9c739cffb2d910190b03572b4f699d5996697940913b9e",
       "18d99999d118c118", "12b3b333b312a312", "010139893f893fdf",
       "67d1594c6edc9a6352f02eb85046988997f9a2578417933d5f578c97d4cfe8ca"},
  };
  for (const Golden& g : golden) {
    SCOPED_TRACE(g.file);
    const DecodedImage image = decoded(fixture(g.file));
    EXPECT_STREQ(colour_type_name(image.colour), g.colour);
    EXPECT_EQ(std::pair(image.width, image.height), std::pair(g.width, g.height));
    // Pixels are compared before anything measured from them. If this fails, decoding has changed;
    // if only the later checks fail, measuring has.
    EXPECT_EQ(sha256_hex(sample_bytes(image)), g.pixels_sha256);
    const Fingerprint f = compute_fingerprint(image);
    EXPECT_EQ(f.ahash, g.ahash);
    EXPECT_EQ(f.dhash, g.dhash);
    EXPECT_EQ(f.phash, g.phash);
    // The hash covers the whole stored text, so a change in number formatting or field order fails
    // as well. The text is printed because a hash alone would not show which field moved.
    EXPECT_EQ(sha256_hex(serialize_fingerprint(f)), g.fingerprint_sha256) << serialize_fingerprint(f);
  }
}

}  // namespace
}  // namespace kelvoran
