/*
 * Checks WebP container analysis in two ways. Small RIFF files are put together in memory, with
 * chosen flags, absent chunks or cut ends, and their reports are compared with fixed values. Then
 * real files are encoded by cwebp and img2webp, and each report is held against what webpinfo or
 * exiftool says of the same file, so the last test needs those tools installed.
 */
#include <gtest/gtest.h>

#include <regex>

#include "archaeology/container/container_analysis.hpp"
#include "riff_bytes.hpp"
#include "support/temp_dir.hpp"
#include "tool_run.hpp"

namespace kelvoran {
namespace {

using namespace testing;

// The RIFF size leaves out its own eight-byte header but counts the four bytes of "WEBP": with no
// chunks it is 4, in a file of 12 bytes.
std::string webp_file(const std::string& chunks) { return "RIFF" + le32_bytes(4 + chunks.size()) + "WEBP" + chunks; }

ContainerReport analyse(const std::string& bytes) { return analyse_container(byte_span_of(bytes), bytes.size()); }

// VP8X with the flag byte, canvas 300 x 200.
std::string vp8x(std::uint8_t flags) {
  // The canvas is stored as width and height minus one, three bytes each, low byte first: 0x00012B
  // is 299 for 300, and 0x0000C7 is 199 for 200. The braces build the string from single
  // characters, so its zero bytes are kept.
  return riff_chunk("VP8X", std::string{static_cast<char>(flags), 0, 0, 0, '\x2B', '\x01', 0, '\xC7', 0, 0});
}

TEST(WebpWalk, ExtendedFlagsAndFrames) {
  // Flag 0x08 announces EXIF but no EXIF chunk follows: has_exif is then true from the flag alone,
  // with no record to show for it.
  const ContainerReport declared = analyse(webp_file(vp8x(0x08) + riff_chunk("VP8L", std::string("\x2F\x00\x00\x00\x00", 5))));
  EXPECT_TRUE(declared.has_exif);
  EXPECT_TRUE(declared.records.empty());
  EXPECT_EQ(declared.width, 300u);
  EXPECT_EQ(declared.height, 200u);
  EXPECT_EQ(declared.compression, "VP8L LOSSLESS");
  EXPECT_EQ(declared.declared_alpha, false);
  EXPECT_FALSE(declared.truncated);

  // A single ANMF frame is counted but does not make the file animated, even with animation flag
  // 0x02 set.
  const ContainerReport one = analyse(webp_file(vp8x(0x02) + riff_chunk("ANIM", std::string(6, '\0')) +
                                                riff_chunk("ANMF", std::string(17, 'f'))));
  EXPECT_EQ(one.frame_count, 1u);
  EXPECT_FALSE(one.animated);
  EXPECT_EQ(one.compression, "WEBP EXTENDED");

  // 0x14 is 0x10 for alpha plus 0x04 for XMP. The ICC flag stays clear, so the profile is reported
  // because of its chunk.
  const ContainerReport flags = analyse(webp_file(vp8x(0x14) + riff_chunk("ICCP", "x") + riff_chunk("XMP ", "<x/>")));
  EXPECT_EQ(flags.declared_alpha, true);
  EXPECT_TRUE(flags.has_xmp);
  EXPECT_EQ(flags.icc_profile, "embedded ICC profile");
}

TEST(WebpWalk, CutChunksAreTruncated) {
  const std::string file = webp_file(vp8x(0) + riff_chunk("VP8L", std::string("\x2F\x00\x00\x00\x00", 5)));
  EXPECT_FALSE(analyse(file).truncated);
  // Three bytes reach into the five-byte payload whether or not a pad byte ends the chunk.
  EXPECT_TRUE(analyse(file.substr(0, file.size() - 3)).truncated);
  EXPECT_TRUE(analyse(file + "VP8").truncated);
  // The largest 32-bit size with two bytes behind it: added to an offset in 32 bits it would wrap,
  // yet the chunk has to count as cut.
  EXPECT_TRUE(analyse(webp_file("EXIF" + le32_bytes(0xFFFFFFFFu) + "II")).truncated);
  // The length is explicit because the literal holds zero bytes. A declared size of 0 alone is not
  // truncation.
  const ContainerReport bare = analyse(std::string("RIFF\0\0\0\0WEBP", 12));
  EXPECT_EQ(bare.format, ContainerFormat::WEB_P);
  EXPECT_EQ(bare.format_label, "WEBP");
  EXPECT_FALSE(bare.truncated);
}

struct WebpInfo {
  std::string text;
  std::uint32_t first_width = 0, first_height = 0, frames = 0;
  bool alpha_flag = false, exif_flag = false, animation_flag = false;
};

WebpInfo webpinfo(const std::string& path) {
  WebpInfo w;
  w.text = tool_output("webpinfo " + path);
  std::smatch m;
  // The canvas line is tried first; only without it do the first Width and Height lines give the
  // size.
  if (std::regex_search(w.text, m, std::regex(R"(Canvas size (\d+) x (\d+))")) ||
      std::regex_search(w.text, m, std::regex(R"(Width: (\d+)\n\s+Height: (\d+))"))) {
    w.first_width = std::stoul(m[1]);
    w.first_height = std::stoul(m[2]);
  }
  for (auto at = w.text.find("Chunk ANMF"); at != std::string::npos; at = w.text.find("Chunk ANMF", at + 1)) ++w.frames;
  w.alpha_flag = w.text.find("Chunk ALPH") != std::string::npos || w.text.find("Alpha: 1") != std::string::npos;
  w.exif_flag = w.text.find("EXIF: 1") != std::string::npos;
  w.animation_flag = w.text.find("Animation: 1") != std::string::npos;
  return w;
}

TEST(WebpWalk, AgreesWithWebpinfoOnCwebpAndImg2webpFiles) {
  TempDir dir;
  const std::string opaque = dir.sub("o.png"), alpha = dir.sub("a.png"), other = dir.sub("b.png");
  tool_output(magick() + " -size 20x10 gradient:red-blue PNG24:" + opaque);
  tool_output(magick() + " -size 20x10 gradient:red-blue -alpha set -channel A -evaluate set 50% +channel PNG32:" + alpha);
  tool_output(magick() + " -size 20x10 gradient:blue-green PNG24:" + other);
  const struct {
    std::string name, command, compression;
  } cases[] = {
      {"lossy", "cwebp -quiet -q 70 " + opaque + " -o ", "VP8 LOSSY"},
      {"lossless", "cwebp -quiet -lossless " + opaque + " -o ", "VP8L LOSSLESS"},
      {"lossy alpha", "cwebp -quiet -q 70 " + alpha + " -o ", "VP8 LOSSY"},
      {"lossless alpha", "cwebp -quiet -lossless " + alpha + " -o ", "VP8L LOSSLESS"},
      {"animated", "img2webp -loop 0 " + opaque + " " + other + " " + alpha + " -o ", "WEBP EXTENDED"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = dir.sub("w" + std::to_string(i++) + ".webp");
    // The redirect silences the encoder, but a non-zero exit still fails the test in tool_output.
    tool_output(c.command + path + " >/dev/null 2>&1");
    const WebpInfo info = webpinfo(path);
    const ContainerReport r = analyse_file(path);
    EXPECT_EQ(r.width, info.first_width) << c.name << "\n" << info.text;
    EXPECT_EQ(r.height, info.first_height) << c.name;
    EXPECT_EQ(r.compression, c.compression) << c.name;
    // The report may leave alpha undeclared, which counts here as no alpha.
    EXPECT_EQ(r.declared_alpha.value_or(false), info.alpha_flag) << c.name << "\n" << info.text;
    EXPECT_EQ(r.animated, info.frames >= 2) << c.name;
    EXPECT_EQ(r.animated, info.animation_flag) << c.name;
    // For still images webpinfo lists no ANMF chunk, so there is no count to compare.
    if (info.frames > 0) {
      EXPECT_EQ(r.frame_count, info.frames) << c.name;
    }
    EXPECT_FALSE(r.truncated) << c.name;
  }

  // EXIF and XMP written by exiftool.
  const std::string tagged = dir.sub("tagged.webp");
  tool_output("cwebp -quiet -q 60 " + opaque + " -o " + tagged);
  tool_output("exiftool -q -overwrite_original -Make=Pentax -Model=K1 -XMP-xmp:CreatorTool=Painter " + tagged);
  const Json tool = exiftool_json(tagged);
  const ContainerReport r = analyse_file(tagged);
  EXPECT_TRUE(r.has_exif && r.has_xmp);
  EXPECT_EQ(webpinfo(tagged).exif_flag, r.has_exif);
  EXPECT_EQ(record_value(r, "EXIF", "Camera make"), tool["Make"].get<std::string>());
  EXPECT_EQ(record_value(r, "XMP", "Creator tool"), tool["CreatorTool"].get<std::string>());
}

}  // namespace
}  // namespace kelvoran
