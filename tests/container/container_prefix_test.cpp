// The analysis of a head of which only a prefix is at hand: for every cut of every file it
// is the whole head's report, or it asks for more; and it asks for more only when the walk
// looks past the prefix.
#include <gtest/gtest.h>

#include "archaeology/container/container_analysis.hpp"
#include "image_fixtures.hpp"
#include "png_bytes.hpp"
#include "riff_bytes.hpp"
#include "tiff_builder.hpp"
#include "tool_run.hpp"

namespace kelvoran {
namespace {

using testing::byte_span_of;
using testing::riff_chunk;

std::string jpeg_segment(std::uint8_t marker, const std::string& payload) {
  const std::size_t length = payload.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} +
         payload;
}

std::string exif_payload() {
  testing::TiffBuilder b(true);
  const std::uint32_t gps = b.add_directory({b.ascii(1, "S"), b.rationals(2, {{33, 1}, {51, 1}, {3120, 100}}),
                                             b.ascii(3, "E"), b.rationals(4, {{151, 1}, {12, 1}, {36, 1}})});
  const std::uint32_t thumb = b.add_directory({b.long_value(0x0201, 0), b.long_value(0x0202, 0)});
  b.set_first_directory(b.add_directory({b.ascii(0x010F, "Camera Maker"), b.ascii(0x0110, "Model 7"),
                                         b.short_value(0x0112, 6), b.long_value(0x8825, gps)},
                                        thumb));
  return std::string("Exif\0\0", 6) + b.bytes();
}

const std::string kXmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                         "<x:xmpmeta><rdf:Description xmp:CreatorTool=\"Editor 2\"><dc:title>Shot</dc:title>"
                         "</rdf:Description></x:xmpmeta>";

// A small camera-like JPEG: EXIF with GPS and a thumbnail link, XMP, an ICC segment, then the
// encoder's own tables, frame and scan.
std::string camera_jpeg() {
  const std::string encoded = testing::jpeg_file(testing::pattern_image(24, 16, 3), 85);
  std::string icc = std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(16, '\0') + "RGB " + std::string(90, '\0');
  return encoded.substr(0, 2) + jpeg_segment(0xE1, exif_payload()) + jpeg_segment(0xE1, kXmp) +
         jpeg_segment(0xE2, icc) + jpeg_segment(0xEE, std::string("Adobe\0\0\0\0\0\0", 11)) + encoded.substr(2);
}

// A WebP with EXIF and XMP chunks after its image (the RIFF size is not read).
std::string webp_with_metadata() {
  return testing::webp_lossless_file(testing::pattern_image(20, 12, 4)) + riff_chunk("EXIF", exif_payload().substr(6)) +
         riff_chunk("XMP ", "<x xmp:CreatorTool=\"Tool\"/>");
}

std::string gif_of_frames() {
  std::vector<testing::GifFrame> frames;
  for (std::uint32_t f = 0; f < 3; ++f) {
    frames.push_back({f, f, 16, 12, std::vector<std::uint8_t>(16 * 12, static_cast<std::uint8_t>(f % 4)), f == 0 ? 2 : -1});
  }
  return testing::gif_file(20, 16, {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255}, frames);
}

std::string png_with_text_after_image() {
  std::string png = testing::png_file(testing::pattern_image(30, 20, 4), true);
  return png.insert(png.size() - 12, testing::png_chunk("tEXt", std::string("Comment\0late text", 17)) +
                                         testing::png_chunk("tRNS", "\x01"));
}

std::string tiff_file() {
  testing::TiffBuilder b(false);
  b.set_first_directory(b.add_directory({b.long_value(0x0100, 640), b.long_value(0x0101, 480), b.ascii(0x0131, "Scanner")}));
  return b.bytes() + std::string(300, '\x55');
}

struct Sample {
  std::string name;
  std::string bytes;
};

std::vector<Sample> samples() {
  const std::string jpeg = camera_jpeg();
  return {
      {"camera JPEG", jpeg},
      {"JPEG cut inside its tables", jpeg.substr(0, jpeg.find("\xFF\xDB") + 30)},
      {"JPEG cut inside its EXIF", jpeg.substr(0, 40)},
      {"progressive JPEG", testing::jpeg_file(testing::pattern_image(16, 16, 1), 70, true)},
      {"PNG with text after its image", png_with_text_after_image()},
      {"PNG without its end", png_with_text_after_image().substr(0, 200)},
      {"animated PNG", testing::apng_file(testing::pattern_image(8, 8, 4), testing::solid_image(8, 8, 4, {1, 2, 3, 4}))},
      {"GIF of three frames", gif_of_frames()},
      {"animated WebP", testing::webp_animation_file({testing::pattern_image(8, 6, 4), testing::solid_image(8, 6, 4, {9, 9, 9, 255})})},
      {"WebP with metadata", webp_with_metadata()},
      {"BMP", testing::bmp_file(testing::pattern_image(12, 9, 4))},
      {"TIFF", tiff_file()},
      {"unrecognised", std::string(500, 'x')},
  };
}

// Every cut of the head, including none and all of it: the whole head's report or nothing, and
// the whole head itself is never refused.
void expect_every_cut_agrees(const std::string& name, std::span<const std::uint8_t> head, std::uint64_t byte_size) {
  const ContainerReport whole = analyse_container(head, byte_size);
  for (std::size_t k = 0; k <= head.size(); ++k) {
    const auto report = analyse_container_prefix(head.first(k), head.size(), byte_size);
    if (report) {
      ASSERT_EQ(*report, whole) << name << ", cut at " << k;
    } else {
      ASSERT_LT(k, head.size()) << name << ": the whole head asked for more";
    }
  }
}

TEST(ContainerPrefix, EveryCutOfEveryFormatGivesTheWholeHeadsReportOrAsksForMore) {
  for (const Sample& s : samples()) {
    expect_every_cut_agrees(s.name, byte_span_of(s.bytes), s.bytes.size());
    // The same bytes as the head of a larger file.
    expect_every_cut_agrees(s.name + " as a head", byte_span_of(s.bytes), 3 * s.bytes.size() + 1);
  }
}

TEST(ContainerPrefix, AHeadOfOneMebibyteKeepsItsNoteWhenAPrefixSuffices) {
  std::string head = camera_jpeg();
  head.resize(kContainerHeadBytes, '\x7F');
  const ContainerReport whole = analyse_container(byte_span_of(head), 3000000);
  ASSERT_EQ(whole.notes.back(), "Only the first 1048576 of 3000000 bytes were read; anything beyond that is not described.");
  for (std::size_t k : {std::size_t{4096}, std::size_t{131072}, kContainerHeadBytes - 1}) {
    const auto report = analyse_container_prefix(byte_span_of(head).first(k), head.size(), 3000000);
    ASSERT_TRUE(report) << k;
    EXPECT_EQ(*report, whole) << k;
  }
}

// The walk needs a JPEG's bytes up to the header of its first scan, and no further.
TEST(ContainerPrefix, AJpegNeedsItsSegmentsUpToTheFirstScanHeader) {
  const std::string jpeg = camera_jpeg();
  const std::size_t scan = jpeg.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  const auto head = byte_span_of(jpeg);
  for (std::size_t k = 0; k <= jpeg.size(); ++k) {
    EXPECT_EQ(analyse_container_prefix(head.first(k), jpeg.size(), jpeg.size()).has_value(), k >= scan + 4) << k;
  }
}

// A walk that runs through a whole PNG needs every chunk's header up to IEND's type (but not the
// checksum after it, which is never read).
TEST(ContainerPrefix, APngWalkCrossingThePrefixAsksForMore) {
  const std::string png = png_with_text_after_image();
  const auto head = byte_span_of(png);
  EXPECT_FALSE(analyse_container_prefix(head.first(png.size() - 5), png.size(), png.size()));
  EXPECT_TRUE(analyse_container_prefix(head.first(png.size() - 4), png.size(), png.size()));
  EXPECT_FALSE(analyse_container_prefix(head.first(png.size() / 2), png.size(), 10 * png.size()));
  EXPECT_TRUE(analyse_container_prefix(head, png.size(), png.size()));
}

}  // namespace
}  // namespace kelvoran
