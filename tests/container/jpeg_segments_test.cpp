/*
 * Checks the walk over JPEG segments and the quality estimate made from the quantisation table.
 * Small builders assemble segments byte by byte, so a case can cut, lengthen or reorder them
 * before the analysis reads the result. The estimate is also compared with a plain, slow
 * computation of the same fit over pseudo-random tables. The last two tests encode real files with
 * cjpeg and compare the report with the quality requested or with what exiftool says.
 */
#include "archaeology/container/jpeg_segments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "archaeology/container/container_analysis.hpp"
#include "archaeology/container/jpeg_quality.hpp"
#include "support/temp_dir.hpp"
#include "tool_run.hpp"

namespace kelvoran {
namespace {

// The length field counts its own two bytes but not the marker: the 6-byte scan payload below
// becomes FF DA 00 08 and then the payload. More than 65533 payload bytes would not fit the field.
std::string segment(std::uint8_t marker, const std::string& payload) {
  const std::size_t length = payload.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} +
         payload;
}

// A DQT payload of one 8-bit table (given in natural order) with its destination.
std::string dqt_table(const QuantisationTable& natural, int destination) {
  // The high four bits of this byte give the entry width, zero meaning 8 bits, so a destination
  // from 0 to 3 is written as it is.
  std::string out(1, static_cast<char>(destination));
  // DQT stores its entries in zigzag order, so position k takes the natural-order entry it maps
  // to. The cast keeps just the low 8 bits.
  for (std::size_t k = 0; k < 64; ++k) out += static_cast<char>(natural[zigzag_to_natural()[k]]);
  return out;
}

// A frame header for width x height with the components (id, sampling, table).
std::string sof(std::uint8_t marker, int width, int height, const std::vector<JpegComponent>& components) {
  // The leading 8 is the sample precision: the braces make a list of characters, not a repeat
  // count. Height comes before width in a frame header, the reverse of the parameters.
  std::string p{8, static_cast<char>(height >> 8), static_cast<char>(height & 0xFF), static_cast<char>(width >> 8),
                static_cast<char>(width & 0xFF), static_cast<char>(components.size())};
  // The sampling byte packs the horizontal factor in its high four bits and the vertical one in
  // its low four, so 0x21 is 2 by 1.
  for (const auto& c : components) p += std::string{char(c.id), char(c.sampling), char(c.table)};
  return segment(marker, p);
}

ContainerReport analyse(const std::string& bytes) {
  return analyse_container(testing::byte_span_of(bytes), bytes.size());
}

const std::string kStart = "\xFF\xD8";
const std::string kEnd = "\xFF\xD9";
const std::string kScan = segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));

TEST(JpegSegments, QualityEstimateOfKnownTables) {
  QuantisationTable ones;
  ones.fill(1);
  QuantisationTable foreign;
  for (std::size_t i = 0; i < 64; ++i) foreign[i] = static_cast<std::uint16_t>(i % 2 ? 3 : 90);
  const std::vector<JpegComponent> colour = {{1, 0x22, 0}, {2, 0x11, 1}, {3, 0x11, 1}};

  // Quality 50 means a scale of 100, which reproduces the standard table exactly; 3688 is the sum
  // of its entries.
  const JpegQuantisation standard = estimate_jpeg_quality(standard_luminance_table(), 2, colour);
  EXPECT_EQ(standard, (JpegQuantisation{3688, 2, 50, 0.0, "4:2:0"}));
  // Quality 100 has scale 0, so each entry computes to 0 and is raised to 1, which matches a table
  // of ones without deviation.
  const JpegQuantisation flat = estimate_jpeg_quality(ones, 1, {{1, 0x11, 0}});
  EXPECT_EQ(flat, (JpegQuantisation{64, 1, 100, 0.0, "GREYSCALE (single component)"}));
  // Alternating 90 and 3 resembles no scaled table, so the quality is withheld while the deviation
  // is still reported. Without components there is no subsampling to derive.
  const JpegQuantisation odd = estimate_jpeg_quality(foreign, 1, {});
  EXPECT_FALSE(odd.estimated_quality);
  ASSERT_TRUE(odd.fit_deviation);
  EXPECT_GT(*odd.fit_deviation, 0);
  EXPECT_FALSE(odd.subsampling);

  // Luminance sampling varies while chrominance stays 1 by 1. A ratio without a usual name, such
  // as 0x33, is spelled out as factors.
  const struct {
    std::uint8_t sampling;
    const char* text;
  } sampling[] = {{0x11, "4:4:4 (no chroma subsampling)"}, {0x12, "4:4:0"}, {0x21, "4:2:2"}, {0x41, "4:1:1"},
                  {0x33, "3x3 luminance sampling"}};
  for (const auto& s : sampling) {
    EXPECT_EQ(estimate_jpeg_quality(ones, 1, {{1, s.sampling, 0}, {2, 0x11, 1}}).subsampling, s.text);
  }
}

// The estimate's best quality and deviation, computed as written: every quality's error in
// double precision, entry by entry, a later quality winning only when strictly better.
std::pair<int, double> best_fit_as_written(const QuantisationTable& t) {
  // Zero lies outside 1 to 100 and marks that no candidate is held yet, so quality 1 is taken
  // whatever its error.
  int best = 0;
  double best_error = 0;
  for (int q = 1; q <= 100; ++q) {
    // Quality 25 gives scale 200 and quality 75 gives 50, so an entry of 16 becomes floor(32.5) =
    // 32 or floor(8.5) = 8.
    const double scale = q < 50 ? 5000.0 / q : 200.0 - 2.0 * q;
    double error = 0;
    for (std::size_t i = 0; i < 64; ++i) {
      double expected = std::floor((standard_luminance_table()[i] * scale + 50.0) / 100.0);
      expected = expected < 1 ? 1 : (expected > 255 ? 255 : expected);
      error += std::fabs(expected - t[i]);
    }
    error /= 64;
    if (best == 0 || error < best_error) {
      best = q;
      best_error = error;
    }
  }
  // Rounding to three decimals has to match the reported deviation, because the caller compares
  // the two for exact equality.
  return {best, std::round(best_error * 1000.0) / 1000.0};
}

TEST(JpegSegments, QualityFitOfForeignTablesIsTheFitAsWritten) {
  // The fixed seed repeats the same tables on each run, so the n printed on a failure identifies
  // one table.
  std::mt19937 random(42);
  for (int n = 0; n < 200; ++n) {
    QuantisationTable t;
    // Scaled standard tables with noise, and tables of wide entries far from any quality.
    const double scale = 0.05 + (random() % 400) / 100.0;
    for (std::size_t i = 0; i < 64; ++i) {
      // Every fourth table draws entries up to 65535, far above the 255 at which the fit clamps
      // its expected values.
      const double entry = n % 4 == 3 ? random() % 65536 : standard_luminance_table()[i] * scale + random() % 7;
      t[i] = static_cast<std::uint16_t>(std::max(1.0, entry));
    }
    const auto [quality, deviation] = best_fit_as_written(t);
    const JpegQuantisation estimate = estimate_jpeg_quality(t, 1, {});
    // The deviation must be present for each table, even where the quality is withheld.
    ASSERT_EQ(estimate.fit_deviation, deviation) << n;
    if (estimate.estimated_quality) {
      EXPECT_EQ(*estimate.estimated_quality, quality) << n;
    }
  }
}

TEST(JpegSegments, MarkersAndSegmentsAreReadUpToTheScan) {
  std::string jfif("JFIF\0\x01\x02\x01\x00\x48\x00\x48\x00\x00", 14);
  std::string icc_short = std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(10, 'x');
  // An ICC profile names its colour space at byte 16 of its header, hence the 16 zeros between the
  // segment prefix and RGB. The short variant has ten profile bytes and does not reach that field.
  std::string icc_long = std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(16, '\0') + "RGB " + std::string(8, '\0');
  // The extra FF bytes are fill before a marker. One DQT segment holds two tables and a third sits
  // behind the scan, so a table count of 2 shows that the walk stopped at the scan. No end marker
  // follows, yet the file does not count as truncated.
  const std::string file = kStart + "\xFF\xFF" + segment(0xE0, jfif) + segment(0xE2, icc_long) + segment(0xE2, icc_short) +
                           segment(0xED, std::string("Photoshop 3.0\0\x38\x42", 16)) + segment(0xEE, "Adobe\x00\x64") +
                           segment(0xDB, dqt_table(standard_luminance_table(), 0) + dqt_table(standard_luminance_table(), 1)) +
                           sof(0xC2, 640, 480, {{1, 0x21, 0}, {2, 0x11, 1}, {3, 0x11, 1}}) + kScan +
                           segment(0xDB, dqt_table(standard_luminance_table(), 2));
  const ContainerReport r = analyse(file);
  EXPECT_EQ(r.width, 640u);
  EXPECT_EQ(r.height, 480u);
  EXPECT_EQ(r.bit_depth, 8);
  EXPECT_EQ(r.colour_model, "YCbCr");
  EXPECT_EQ(r.compression, "PROGRESSIVE JPEG, HUFFMAN");
  EXPECT_EQ(r.interlaced, true);
  EXPECT_EQ(r.declared_alpha, false);
  EXPECT_EQ(r.icc_profile, "embedded ICC profile, unnamed colour space");
  EXPECT_TRUE(r.has_iptc);
  EXPECT_FALSE(r.embedded_thumbnail || r.truncated);
  EXPECT_EQ(r.records, (std::vector<MetadataRecord>{
                           {"JFIF", "Version", "1.02"},
                           {"JFIF", "Density", "72 x 72 DPI"},
                           {"JPEG", "APP14 marker", "an Adobe-style colour transform marker is present"}}));
  EXPECT_EQ(r.jpeg_quantisation, (JpegQuantisation{3688, 2, 50, 0.0, "4:2:2"}));
  EXPECT_TRUE(r.notes.empty());

  // The last ICC segment's own header decides.
  const ContainerReport named = analyse(kStart + segment(0xE2, icc_short) + segment(0xE2, icc_long) + kEnd);
  EXPECT_EQ(named.icc_profile, "embedded ICC profile, RGB colour space");
}

TEST(JpegSegments, DamageStopsTheWalkWithItsNoteOrTruncation) {
  const std::string table = segment(0xDB, dqt_table(standard_luminance_table(), 0));
  // A length below 2 cannot cover its own field and stops the walk with a note, while 65535 runs
  // off the end and counts as truncation. A zero byte in place of FF also stops it, even with an
  // end marker right behind. Tables read before the stop are kept, but one at destination 1 alone
  // yields no quantisation result.
  const struct {
    std::string name, bytes;
    bool truncated;
    std::vector<std::string> notes;
    bool quantised;
  } cases[] = {
      {"start and end only", kStart + kEnd, false, {}, false},
      {"start alone", kStart + "\xFF", true, {}, false},
      {"ends inside a segment", kStart + table.substr(0, 40), true, {}, false},
      {"ends after a segment", kStart + table, true, {}, true},
      {"ends after a restart marker", kStart + table + "\xFF\xD0", true, {}, true},
      {"no marker", kStart + table + std::string("\x00\xFF\xD9", 3), false, {"Segment walk stopped: expected a marker and found none."}, true},
      {"length 0", kStart + table + std::string("\xFF\xE0\x00\x00", 4) + kEnd, false,
       {"Segment walk stopped: a segment declared an impossible length."}, true},
      {"length 1", kStart + std::string("\xFF\xE5\x00\x01", 4) + kEnd, false,
       {"Segment walk stopped: a segment declared an impossible length."}, false},
      {"length past the end", kStart + std::string("\xFF\xE5\xFF\xFF", 4) + kEnd, true, {}, false},
      {"only chrominance", kStart + segment(0xDB, dqt_table(standard_luminance_table(), 1)) + kEnd, false, {}, false},
  };
  for (const auto& c : cases) {
    const ContainerReport r = analyse(c.bytes);
    EXPECT_EQ(r.format, ContainerFormat::JPEG) << c.name;
    EXPECT_EQ(r.truncated, c.truncated) << c.name;
    EXPECT_EQ(r.notes, c.notes) << c.name;
    EXPECT_EQ(r.jpeg_quantisation.has_value(), c.quantised) << c.name;
    EXPECT_TRUE(r.records.empty()) << c.name;
  }
}

TEST(JpegSegments, ShortFrameHeadersAndWideTables) {
  // The payload ends after precision and height: 00 10 gives height 16, the width stays unset and
  // the component count reads as zero.
  const ContainerReport r = analyse(kStart + segment(0xC0, std::string("\x08\x00\x10", 3)) + kEnd);
  EXPECT_EQ(r.bit_depth, 8);
  EXPECT_EQ(r.height, 16u);
  EXPECT_FALSE(r.width);
  EXPECT_EQ(r.colour_model, "0 COMPONENTS");
  // Four components declared, room for two.
  const ContainerReport cut = analyse(kStart + segment(0xC9, std::string("\x08\x00\x10\x00\x10\x04\x01\x11\x00\x02\x11\x01\x03", 13)) + kEnd);
  // The declared count of four decides the colour model, although the segment ends one byte into
  // the third component.
  EXPECT_EQ(cut.colour_model, "CMYK / YCCK");
  EXPECT_EQ(cut.compression, "EXTENDED SEQUENTIAL JPEG, ARITHMETIC");

  // Byte 0x10 selects 16-bit entries for destination 0, and each entry 01 00 is 256. The ten bytes
  // appended below are too few for another table and must not raise the count.
  std::string wide(1, '\x10');
  for (int k = 0; k < 64; ++k) wide += std::string{'\x01', '\x00'};
  const ContainerReport sixteen = analyse(kStart + segment(0xDB, wide + std::string(10, '\x00')) + kEnd);
  ASSERT_TRUE(sixteen.jpeg_quantisation);
  EXPECT_EQ(sixteen.jpeg_quantisation->luminance_sum, 64u * 256u);
  EXPECT_EQ(sixteen.jpeg_quantisation->table_count, 1u);
}

// cjpeg at every quality: the estimate is the quality it was given.
TEST(JpegSegments, EstimatesTheQualityCjpegWasGiven) {
  testing::TempDir dir;
  const std::string base = dir.sub("b.ppm");
  testing::tool_output(testing::magick() + " -size 24x16 gradient:white-navy -depth 8 ppm:" + base);
  // Below 50 the encoder scales with a whole 5000 / q, the estimate with the exact quotient: the
  // tables agree entry for entry only at these qualities.
  const std::set<int> exact_low = {1, 2, 3, 4, 5, 6, 7, 8, 10, 17, 20, 21, 25, 40, 49};
  // At quality 9 the encoder scales by 555 and the estimate by 555.56, so the entry 37 becomes 205
  // or 206. A single entry off by one adds 1/64, about 0.016, which three decimals still show.
  for (int q = 1; q <= 100; ++q) {
    const std::string out = dir.sub("q" + std::to_string(q) + ".jpg");
    // The -baseline option caps entries at 255, the same ceiling as in best_fit_as_written;
    // otherwise low qualities could not match exactly.
    testing::tool_output("cjpeg -baseline -quality " + std::to_string(q) + " " + base + " > " + out);
    const ContainerReport r = testing::analyse_file(out);
    ASSERT_TRUE(r.jpeg_quantisation) << q;
    EXPECT_EQ(r.jpeg_quantisation->estimated_quality, q) << q;
    EXPECT_EQ(r.jpeg_quantisation->table_count, 2u) << q;
    if (q >= 50 || exact_low.contains(q)) {
      EXPECT_EQ(r.jpeg_quantisation->fit_deviation, 0.0) << q;
    } else {
      EXPECT_GT(r.jpeg_quantisation->fit_deviation.value_or(0), 0.0) << q;
    }
  }
}

TEST(JpegSegments, AgreesWithExiftoolOnCjpegFiles) {
  testing::TempDir dir;
  const std::string base = dir.sub("b.ppm");
  // Neither 33 nor 21 is a multiple of the 8-pixel block, so a size padded to whole blocks would
  // disagree.
  testing::tool_output(testing::magick() + " -size 33x21 gradient:red-blue -depth 8 ppm:" + base);
  const struct {
    std::string args, compression, colour, subsampling;
    bool interlaced;
  } cases[] = {
      {"-baseline", "BASELINE JPEG, HUFFMAN", "YCbCr", "4:2:0", false},
      {"-sample 1x1", "BASELINE JPEG, HUFFMAN", "YCbCr", "4:4:4 (no chroma subsampling)", false},
      {"-sample 2x1", "BASELINE JPEG, HUFFMAN", "YCbCr", "4:2:2", false},
      {"-grayscale -progressive", "PROGRESSIVE JPEG, HUFFMAN", "GREYSCALE", "GREYSCALE (single component)", true},
      {"-arithmetic", "EXTENDED SEQUENTIAL JPEG, ARITHMETIC", "YCbCr", "4:2:0", false},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string out = dir.sub("c" + std::to_string(i++) + ".jpg");
    testing::tool_output("cjpeg " + c.args + " " + base + " > " + out);
    const Json tool = testing::exiftool_json(out);
    const ContainerReport r = testing::analyse_file(out);
    EXPECT_EQ(r.width, tool["ImageWidth"].get<std::uint32_t>()) << c.args;
    EXPECT_EQ(r.height, tool["ImageHeight"].get<std::uint32_t>()) << c.args;
    EXPECT_EQ(r.bit_depth, tool["BitsPerSample"].get<int>()) << c.args;
    EXPECT_EQ(r.colour_model, tool["ColorComponents"].get<int>() == 1 ? "GREYSCALE" : "YCbCr") << c.args;
    EXPECT_EQ(r.compression, c.compression) << c.args;
    // Processes 2 and 10 are the progressive ones, with Huffman and arithmetic coding.
    EXPECT_EQ(r.interlaced, tool["EncodingProcess"].get<int>() == 2 || tool["EncodingProcess"].get<int>() == 10)
        << c.args;
    EXPECT_EQ(r.colour_model, c.colour) << c.args;
    ASSERT_TRUE(r.jpeg_quantisation) << c.args;
    EXPECT_EQ(r.jpeg_quantisation->subsampling, c.subsampling) << c.args;
    if (tool.contains("YCbCrSubSampling")) {
      const std::string s = tool["YCbCrSubSampling"].get<std::string>();
      const std::string expected = s == "2 2" ? "4:2:0" : s == "2 1" ? "4:2:2" : s == "1 1" ? "4:4:4 (no chroma subsampling)" : s;
      EXPECT_EQ(r.jpeg_quantisation->subsampling, expected) << c.args;
    }
    const std::string version = tool["JFIFVersion"].get<std::string>();  // "1 1"
    // The two version numbers are split at the space and a one-digit minor is padded: 1 1 becomes
    // 1.01.
    const auto space = version.find(' ');
    EXPECT_EQ(testing::record_value(r, "JFIF", "Version"),
              version.substr(0, space) + "." + (version.size() - space - 1 < 2 ? "0" : "") + version.substr(space + 1));
    const int unit = tool["ResolutionUnit"].get<int>();
    const std::string x = std::to_string(tool["XResolution"].get<int>()), y = std::to_string(tool["YResolution"].get<int>());
    EXPECT_EQ(testing::record_value(r, "JFIF", "Density"),
              unit == 1 ? x + " x " + y + " DPI" : unit == 2 ? x + " x " + y + " dots per cm"
                                                 : x + " : " + y + " (aspect only, no unit)");
    EXPECT_FALSE(r.truncated);
    EXPECT_TRUE(r.notes.empty());
  }
}

}  // namespace
}  // namespace kelvoran
