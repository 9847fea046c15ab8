/*
 * Checks the walk over PNG chunks and the report it fills. Hand-made files cover colour types,
 * text variants, short chunks and missing ends, where exact bytes matter. Files from ImageMagick
 * and apngasm are then read by the analysis and by pngcheck or exiftool, and the answers are
 * compared. Since pngcheck prints prose, pngcheck_header first turns its summary line into the
 * wording of the report.
 */
#include <gtest/gtest.h>

#include <regex>

#include "archaeology/container/container_analysis.hpp"
#include "archaeology/container/printable_text.hpp"
#include "png_bytes.hpp"
#include "support/temp_dir.hpp"
#include "tool_run.hpp"

namespace kelvoran {
namespace {

using namespace testing;

ContainerReport analyse(const std::string& bytes) { return analyse_container(byte_span_of(bytes), bytes.size()); }

TEST(PngWalk, HeaderColourTypesAndTransparency) {
  // RGB and RGBA models state bits per pixel, so depth 16 with three channels is 48 and depth 8
  // with four is 32. The greyscale models state the depth of one channel, with or without alpha.
  const struct {
    int depth, type;
    std::string model;
    bool alpha;
  } cases[] = {
      {8, 6, "RGBA 32-BIT", true},           {16, 2, "RGB 48-BIT", false}, {4, 0, "GREYSCALE 4-BIT", false},
      {8, 4, "GREYSCALE + ALPHA 8-BIT", true}, {8, 3, "INDEXED PALETTE", false}, {8, 5, "UNKNOWN COLOUR TYPE 5", false},
  };
  for (const auto& c : cases) {
    const ContainerReport r = analyse(kPngSignature + png_ihdr(3, 2, c.depth, c.type, 1) + png_end());
    EXPECT_EQ(r.colour_model, c.model);
    EXPECT_EQ(r.declared_alpha, c.alpha);
    EXPECT_EQ(r.bit_depth, c.depth);
    EXPECT_EQ(r.interlaced, true);
    EXPECT_EQ(r.compression, "DEFLATE (PNG)");
    EXPECT_FALSE(r.truncated || r.animated || r.frame_count);
  }
  // Colour type 3 alone declares no alpha, as the table above shows; adding a tRNS chunk turns it
  // on and leaves a record saying where it came from.
  const ContainerReport palette =
      analyse(kPngSignature + png_ihdr(3, 2, 8, 3) + png_chunk("tRNS", "\x00") + png_end());
  EXPECT_EQ(palette.declared_alpha, true);
  EXPECT_EQ(palette.records, (std::vector<MetadataRecord>{
                                 {"PNG", "Transparency", "carried by a tRNS chunk rather than an alpha channel"}}));

  // A header too short for its fields.
  const ContainerReport short_header = analyse(kPngSignature + png_chunk("IHDR", std::string("\x00\x00\x00\x05", 4)) + png_end());
  // Four bytes hold the width and nothing else. The missing fields stay unset, yet the model text
  // falls back to greyscale at 8 bits.
  EXPECT_EQ(short_header.width, 5u);
  EXPECT_FALSE(short_header.height || short_header.bit_depth || short_header.interlaced);
  EXPECT_EQ(short_header.colour_model, "GREYSCALE 8-BIT");
}

TEST(PngWalk, ProfilesResolutionAndText) {
  const std::string srgb = png_chunk("sRGB", "\x00");
  // The profile name ends at the first zero byte, followed by the compression method and the data.
  // The named profile must win over sRGB in either chunk order.
  const std::string iccp = png_chunk("iCCP", std::string("Display P3\0\0zz", 14));
  EXPECT_EQ(analyse(kPngSignature + srgb + iccp + png_end()).icc_profile, "Display P3");
  EXPECT_EQ(analyse(kPngSignature + iccp + srgb + png_end()).icc_profile, "Display P3");
  EXPECT_EQ(analyse(kPngSignature + srgb + png_end()).icc_profile, "sRGB (rendering intent chunk)");

  // Long enough to pass the 400-character limit, so the expected value is cut there and ends in an
  // ellipsis.
  const std::string text = std::string(500, 'v');
  // Gamma is stored times 100000, and 2835 pixels per metre times 0.0254 is 72.009, shown as 72.
  // In iTXt, a flag byte of 1 after the keyword means compressed, so the value is not read. Short
  // has no flag bytes and yields an empty value; Bare lacks the language and translated keyword,
  // and its remaining bytes become the text. The last tEXt has no zero byte to end its keyword and
  // gives no record.
  const ContainerReport r = analyse(
      kPngSignature + png_chunk("gAMA", be32_bytes(45455)) + png_chunk("pHYs", be32_bytes(2835) + be32_bytes(2835) + "\x01") +
      png_chunk("pHYs", be32_bytes(1) + be32_bytes(2) + std::string(1, '\0')) +
      png_chunk("tEXt", std::string("Title\0", 6) + text) + png_chunk("zTXt", std::string("Comment\0\0xx", 11)) +
      png_chunk("iTXt", std::string("Author\0\0\0en\0Autor\0Ada", 21)) +
      png_chunk("iTXt", std::string("Packed\0\x01\0", 9)) + png_chunk("iTXt", std::string("Short\0", 6)) +
      png_chunk("iTXt", std::string("Bare\0\0\0no fields", 16)) + png_chunk("tEXt", "no zero byte") + png_end());
  EXPECT_EQ(r.records, (std::vector<MetadataRecord>{
                           {"PNG", "Gamma", "0.45455"},
                           {"PNG", "Physical resolution", "72 x 72 DPI"},
                           {"PNG", "Physical resolution", "1 x 2 (aspect only, no unit)"},
                           {"PNG TEXT", "Title", std::string(400, 'v') + "\xE2\x80\xA6"},
                           {"PNG TEXT", "Comment", "(compressed; value not read)"},
                           {"PNG TEXT", "Author", "Ada"},
                           {"PNG TEXT", "Packed", "(compressed; value not read)"},
                           {"PNG TEXT", "Short", ""},
                           {"PNG TEXT", "Bare", "no fields"},
                       }));
}

TEST(PngWalk, EndMarkerAnimationAndExif) {
  const std::string body = kPngSignature + png_ihdr(4, 4, 8, 2) + png_chunk("IDAT", "xxxx");
  EXPECT_TRUE(analyse(body).truncated);
  // Six bytes hold the length and half of the type, so an end chunk that is cut short does not
  // count as an end.
  EXPECT_TRUE(analyse(body + png_chunk("IEND", "").substr(0, 6)).truncated);
  EXPECT_FALSE(analyse(body + png_end()).truncated);
  // A length that runs past the end, and one near 2^32.
  EXPECT_TRUE(analyse(body + be32_bytes(0xFFFFFFF8u) + "tEXt").truncated);

  const ContainerReport animated = analyse(body + png_chunk("acTL", be32_bytes(12) + be32_bytes(0)) + png_end());
  EXPECT_TRUE(animated.animated);
  EXPECT_EQ(animated.frame_count, 12u);
  // One byte is too short for a frame count, but the chunk's presence still marks the file as
  // animated.
  const ContainerReport unknown = analyse(body + png_chunk("acTL", "\x01") + png_end());
  EXPECT_TRUE(unknown.animated);
  EXPECT_FALSE(unknown.frame_count);

  // MM is a valid byte order mark with no magic number behind it, so the block is both reported as
  // present and noted as damaged.
  const ContainerReport exif = analyse(body + png_chunk("eXIf", "MM") + png_end());
  EXPECT_TRUE(exif.has_exif);
  EXPECT_EQ(exif.notes, std::vector<std::string>{"An EXIF block is present but its TIFF magic number is wrong."});
}

// What pngcheck says of an ImageMagick file, as our colour model and bit depth.
struct PngcheckHeader {
  std::uint32_t width = 0, height = 0;
  std::string model;
  bool interlaced = false;
};

PngcheckHeader pngcheck_header(const std::string& out, int bit_depth) {
  std::smatch m;
  PngcheckHeader h;
  // EXPECT is used because ASSERT needs a function returning void; the empty check below then
  // returns a default header, so the caller's comparisons fail without reading absent groups.
  EXPECT_TRUE(std::regex_search(out, m, std::regex(R"((\d+) x (\d+) image, (\d+)-bit ([a-zA-Z+]+), (non-)?interlaced)")))
      << out;
  if (m.empty()) return h;
  h.width = std::stoul(m[1]);
  h.height = std::stoul(m[2]);
  const std::string kind = m[4], bits = m[3];
  if (kind == "palette") h.model = "INDEXED PALETTE";
  if (kind == "RGB") h.model = "RGB " + bits + "-BIT";
  if (kind == "RGB+alpha") h.model = "RGBA " + bits + "-BIT";
  if (kind == "grayscale") h.model = "GREYSCALE " + bits + "-BIT";
  // For grey with alpha the tool prints bits per pixel, 16 for two 8-bit channels, while the
  // report uses the channel depth, hence the separate parameter.
  if (kind == "grayscale+alpha") h.model = "GREYSCALE + ALPHA " + std::to_string(bit_depth) + "-BIT";
  // Group 5 matches the prefix of "non-interlaced", so its absence means interlaced.
  h.interlaced = !m[5].matched;
  return h;
}

TEST(PngWalk, AgreesWithPngcheckAndExiftoolOnImageMagickFiles) {
  TempDir dir;
  // Each entry ends in a format prefix such as PNG32: which must touch the path, so the command
  // below adds no space between them.
  const std::vector<std::string> makes = {
      "-size 20x10 gradient:red-blue -alpha set -channel A -evaluate set 50% +channel PNG32:",
      "-size 21x11 gradient:red-blue -interlace PNG PNG24:",
      "-size 9x7 gradient: -depth 16 -colorspace gray -set comment hello -density 72 -units PixelsPerInch PNG:",
      "-size 8x8 xc:red -transparent red -set Title 'A title' PNG8:",
      "-size 6x5 gradient: -colorspace gray -alpha set -channel A -evaluate set 40% +channel -depth 8 PNG:",
  };
  int i = 0;
  for (const auto& make : makes) {
    const std::string path = dir.sub("m" + std::to_string(i++) + ".png");
    tool_output(magick() + " " + make + path);
    const ContainerReport r = analyse_file(path);
    const Json tool = exiftool_json(path);
    const std::string check = tool_output("pngcheck -v " + path);
    const PngcheckHeader h = pngcheck_header(check, tool["BitDepth"].get<int>());
    EXPECT_EQ(r.width, h.width) << make;
    EXPECT_EQ(r.height, h.height) << make;
    EXPECT_EQ(r.colour_model, h.model) << make;
    EXPECT_EQ(r.interlaced, h.interlaced) << make;
    EXPECT_EQ(r.bit_depth, tool["BitDepth"].get<int>()) << make;
    EXPECT_FALSE(r.truncated) << make;
    const bool trns = check.find("chunk tRNS") != std::string::npos;
    // The record is expected just for tRNS without an alpha channel. RGBA needs its own test
    // because that model text does not contain the word ALPHA.
    EXPECT_EQ(record_value(r, "PNG", "Transparency") != "<absent>", trns && h.model.find("ALPHA") == std::string::npos && !h.model.starts_with("RGBA")) << make;
    std::smatch m;
    if (std::regex_search(check, m, std::regex(R"(gAMA at offset \w+, length 4: ([0-9.]+))"))) {
      // Compared as numbers, so a different count of trailing zeros does not matter.
      EXPECT_EQ(std::stod(record_value(r, "PNG", "Gamma")), std::stod(m[1])) << make;
    }
    if (tool.contains("PixelsPerUnitX") && tool["PixelUnits"] == 1) {
      // Unit 1 means pixels per metre, and 0.0254 metres make an inch.
      EXPECT_EQ(record_value(r, "PNG", "Physical resolution"),
                fixed_decimals(tool["PixelsPerUnitX"].get<double>() * 0.0254, 0) + " x " +
                    fixed_decimals(tool["PixelsPerUnitY"].get<double>() * 0.0254, 0) + " DPI")
          << make;
    }
    std::vector<std::string> keywords, ours;
    // The regex needs a name because the iterators below keep a pointer to it and a temporary
    // would be gone.
    const std::regex keyword(R"(chunk (?:tEXt|zTXt|iTXt) at offset \w+, length \d+, keyword: (.+))");
    for (auto it = std::sregex_iterator(check.begin(), check.end(), keyword); it != std::sregex_iterator(); ++it) {
      keywords.push_back((*it)[1]);
    }
    for (const auto& record : r.records) {
      if (record.group == "PNG TEXT") ours.push_back(record.key);
    }
    // Comparing whole lists checks order and duplicates as well as the names.
    EXPECT_EQ(ours, keywords) << make;
    if (tool.contains("Comment")) {
      EXPECT_EQ(record_value(r, "PNG TEXT", "comment"), tool["Comment"].get<std::string>());
    }
  }
}

TEST(PngWalk, AgreesWithExiftoolOnAnApngasmAnimation) {
  TempDir dir;
  // Each frame gets its own solid colour, so no two frames are alike.
  for (int f = 0; f < 3; ++f) {
    tool_output(magick() + " -size 12x9 xc:" + std::string(f == 0 ? "red" : f == 1 ? "green" : "blue") + " " +
                dir.sub("f" + std::to_string(f) + ".png"));
  }
  const std::string out = dir.sub("anim.png");
  tool_output("apngasm " + out + " " + dir.sub("f0.png") + " " + dir.sub("f1.png") + " " + dir.sub("f2.png") +
              " 1 10 >/dev/null");
  const ContainerReport r = analyse_file(out);
  const Json tool = exiftool_json(out);
  EXPECT_TRUE(r.animated);
  EXPECT_EQ(r.frame_count, tool["AnimationFrames"].get<std::uint32_t>());
  EXPECT_EQ(r.width, tool["ImageWidth"].get<std::uint32_t>());
  EXPECT_FALSE(r.truncated);
}

}  // namespace
}  // namespace kelvoran
