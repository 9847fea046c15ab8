// The import's head analysis of an open file: the report is always that of the whole head of at
// most 1 MiB, while a walk that stops early (a JPEG's at its first scan) reads only a prefix.
#include "archaeology/container_head_read.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "archaeology/container/container_analysis.hpp"
#include "core/outside_file.hpp"
#include "image_fixtures.hpp"
#include "riff_bytes.hpp"
#include "support/temp_dir.hpp"
#include "tiff_builder.hpp"
#include "tool_run.hpp"

namespace kelvoran {
namespace {

using testing::byte_span_of;
using testing::riff_chunk;

// The fixed sizes below count on the prefix lying between 120,010 and 150,000 bytes, and on the
// head being 1 MiB. Changing either constant means working the cases out again.
constexpr std::uint64_t kPrefix = kContainerPrefixBytes;
constexpr std::uint64_t kHead = kContainerHeadBytes;

std::string segment(std::uint8_t marker, const std::string& payload) {
  // The length counts its own two bytes but not the marker, and is stored high byte first: a
  // payload of 60000 gives 60002, or EA 62. Two bytes limit the payload to 65533.
  const std::size_t length = payload.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} +
         payload;
}

// A fixed seed gives the same bytes on every run. Random bytes hardly compress, which keeps the
// encoded images built from them large enough for their cases.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

testing::RawImage noise_image(std::uint32_t w, std::uint32_t h, unsigned channels, unsigned seed) {
  // Widening w first makes the whole product a size_t, so it cannot wrap at 32 bits.
  const std::string bytes = noise(std::size_t{w} * h * channels, seed);
  return {w, h, channels, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

// An APP1 EXIF segment of about `bytes` bytes: camera tags and a long description.
std::string exif_segment(std::size_t bytes) {
  // The 200 bytes held back leave room for the directory and the other tags. A smaller argument
  // would wrap the unsigned subtraction, and one near 64 KB would overflow the segment length.
  testing::TiffBuilder b(true);
  b.set_first_directory(b.add_directory({b.ascii(0x010E, std::string(bytes - 200, 'd')), b.ascii(0x010F, "Camera Maker"),
                                         b.ascii(0x0110, "Model 3"), b.short_value(0x0112, 1)}));
  return segment(0xE1, std::string("Exif\0\0", 6) + b.bytes());
}

// The length of 29 takes in the identifier's closing zero byte, which separates it from the
// packet.
const std::string kXmpSegment = segment(
    0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta xmp:CreatorTool=\"Editor\"><dc:title>T</dc:title></x:xmpmeta>");

// A JPEG with `before` placed ahead of its own segments, then `tail_to` bytes in all (after its end).
std::string jpeg_with(const std::string& before, std::size_t tail_to = 0) {
  std::string encoded = testing::jpeg_file(testing::pattern_image(640, 480, 3), 90);
  // The two-byte start marker has to stay first, so the extra segments go in directly after it.
  std::string out = encoded.substr(0, 2) + before + encoded.substr(2);
  if (out.size() < tail_to) out += noise(tail_to - out.size(), 7);
  return out;
}

// Filler segments of a kind nothing reads, `count` of them with `payload` bytes each.
std::string filler(int count, std::size_t payload) {
  std::string out;
  for (int i = 0; i < count; ++i) out += segment(0xE9, std::string(payload, static_cast<char>('a' + i)));
  return out;
}

// A camera's photograph: sensor noise at 4:2:0, quality 92, with EXIF, GPS, a thumbnail and XMP.
std::string camera_photograph(const testing::TempDir& dir) {
  const std::string photo = dir.sub("photograph.jpg"), thumb = dir.sub("thumbnail.jpg");
  // The noise keeps the file above 1 MiB, which the test asserts, and the seed makes it
  // repeatable.
  testing::tool_output(testing::magick() + " -seed 3 -size 2400x1800 xc:gray50 -attenuate 0.6 +noise Gaussian " +
                       "-sampling-factor 2x2 -quality 92 " + photo);
  testing::tool_output(testing::magick() + " " + photo + " -thumbnail 160x120 " + thumb);
  // The thumbnail must exist by now, since exiftool reads it from its file. The quotes around that
  // argument keep the shell from taking < as a redirection, and -n has values written as plain
  // numbers.
  testing::tool_output("exiftool -q -q -overwrite_original -n -Make='Camera Maker' -Model='Model 1' "
                       "-LensModel='24-70mm F2.8' -SerialNumber=4021000 -DateTimeOriginal='2024:05:01 07:08:10' "
                       "-ExposureTime=0.004 -FNumber=5.6 -ISO=200 -FocalLength=35 -GPSLatitude=52.3 "
                       "-GPSLatitudeRef=N -GPSLongitude=1.2 -GPSLongitudeRef=W '-ThumbnailImage<=" + thumb + "' "
                       "-XMP-dc:Title='Shot' -XMP-dc:Creator='A. Photographer' " + photo);
  return testing::read_file(photo);
}

std::string png_with_late_text(std::uint32_t w, std::uint32_t h) {
  std::string png = testing::png_file(noise_image(w, h, 3, 11));
  // The last 12 bytes are the IEND chunk, so the text lands after the image data and before the
  // end. Its 24 bytes are a length of 12, the type, 12 bytes of keyword, zero and value, and four
  // zero bytes in the CRC's place.
  return png.insert(png.size() - 12, std::string("\0\0\0\x0CtEXtComment\0late\0\0\0\0", 24));
}

std::string gif_of_many_frames() {
  std::vector<testing::GifFrame> frames;
  const std::string indices = noise(120 * 90, 5);
  for (std::uint32_t f = 0; f < 80; ++f) {
    std::vector<std::uint8_t> frame(indices.begin(), indices.end());
    // The mask keeps indices within the four palette colours passed below, and adding f makes
    // neighbouring frames differ. Random two-bit indices carry about 2,700 bytes a frame, so 80
    // frames come to some 216,000, past the prefix.
    for (auto& i : frame) i = static_cast<std::uint8_t>((i + f) & 3);
    frames.push_back({0, 0, 120, 90, std::move(frame), f == 3 ? 1 : -1});
  }
  return testing::gif_file(120, 90, {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255}, frames);
}

std::string large_tiff() {
  testing::TiffBuilder b(true);
  b.set_first_directory(b.add_directory({b.long_value(0x0100, 4000), b.long_value(0x0101, 3000)}));
  // The directory is complete before the noise starts, yet the whole head is expected to be read:
  // TIFF offsets may point anywhere in a file.
  return b.bytes() + noise(1200000, 9);
}

struct HeadRead {
  ContainerReport report;
  // The file offset left after the analysis, not a count kept by the reader.
  std::uint64_t bytes_read = 0;
};

// The product's read of the file at `path`, told the file has `size` bytes.
HeadRead read_head(const std::string& path, std::uint64_t size) {
  auto file = open_outside_file(path, FinalLink::Follow);
  // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded and
  // an empty result returned by hand.
  EXPECT_TRUE(file) << path;
  if (!file) return {};
  auto report = analyse_container_head(file->fd.get(), path, size);
  EXPECT_TRUE(report) << path;
  if (!report) return {};
  // Seeking by zero from the current place reports the offset without moving it. This equals the
  // bytes read only while the analysis reads forward from the start with calls that advance the
  // offset; pread would leave it at 0.
  return {std::move(*report), static_cast<std::uint64_t>(::lseek(file->fd.get(), 0, SEEK_CUR))};
}

// For a file no longer than the prefix both values expect the same count, its full length.
enum class Reads { PREFIX, WHOLE_HEAD };

struct Case {
  std::string name;
  std::string bytes;
  Reads reads;
  std::uint64_t said_size = 0;  // the size the caller states, when not the file's own
};

TEST(ContainerHeadRead, ReportIsTheWholeHeadsAndOnlyWhatTheWalkLooksAtIsRead) {
  const testing::TempDir dir;
  const std::string photo = camera_photograph(dir);
  ASSERT_GT(photo.size(), kHead);
  const std::string big_app1 = jpeg_with(exif_segment(60000) + kXmpSegment, 1500000);
  // Three fillers of 60,004 bytes after the start marker end at 180,014, so the EXIF, the XMP and
  // the first scan all lie past the prefix.
  const std::string scan_beyond = jpeg_with(filler(3, 60000) + exif_segment(2000) + kXmpSegment, 1300000);
  // The EXIF segment begins at 100,000 (after the start marker and two fillers of 49,999 bytes)
  // and ends past the prefix.
  const std::string crossing = jpeg_with(filler(2, 49995) + exif_segment(60000), 1200000);
  const std::string small_jpeg = jpeg_with(exif_segment(3000) + kXmpSegment);
  ASSERT_LT(small_jpeg.size(), kPrefix);
  auto padded = [](std::string bytes, std::uint64_t size) {
    // Resizing can also shorten: the 700 by 500 noise PNG holds 1,050,000 pixel bytes that hardly
    // compress, so it is cut to 1,048,577. The smaller inputs are filled up with 0x01.
    bytes.resize(size, '\x01');
    return bytes;
  };
  // 500 by 380 pixels of three noise bytes come to about 570,000, between the prefix and 1 MiB, so
  // the late text is found only by reading on.
  const std::string late_text_png = png_with_late_text(500, 380);
  ASSERT_GT(late_text_png.size(), kPrefix);
  ASSERT_LT(late_text_png.size(), kHead);
  const std::string bmp = testing::bmp_file(testing::pattern_image(800, 600, 3));
  const std::string webp = testing::webp_lossless_file(noise_image(400, 300, 3, 13)) +
                           riff_chunk("XMP ", "<x xmp:CreatorTool=\"Late tool\"/>");
  ASSERT_GT(webp.size(), kPrefix);
  const std::string gif = gif_of_many_frames();
  ASSERT_GT(gif.size(), kPrefix);

  const Case cases[] = {
      {"a camera's photograph", photo, Reads::PREFIX},
      {"a JPEG with a 60 KB EXIF segment and XMP", big_app1, Reads::PREFIX},
      {"a JPEG whose first scan lies beyond the prefix", scan_beyond, Reads::WHOLE_HEAD},
      {"a JPEG whose EXIF segment crosses the prefix", crossing, Reads::WHOLE_HEAD},
      {"a photograph cut in its scan", photo.substr(0, 700000), Reads::PREFIX},
      // The segment from 120,010 to 180,014 ends past the file: truncated, known from the size alone.
      {"a JPEG cut in a segment that begins within the prefix", scan_beyond.substr(0, 150000), Reads::PREFIX},
      {"a JPEG cut in a segment beyond the prefix", scan_beyond.substr(0, 181000), Reads::WHOLE_HEAD},
      {"a JPEG cut within the prefix", scan_beyond.substr(0, 50000), Reads::WHOLE_HEAD},
      {"a small JPEG", small_jpeg, Reads::WHOLE_HEAD},
      {"a JPEG of exactly the prefix", padded(small_jpeg, kPrefix), Reads::WHOLE_HEAD},
      {"a JPEG of exactly 1 MiB", padded(small_jpeg, kHead), Reads::PREFIX},
      {"a JPEG of 1 MiB and a byte", padded(small_jpeg, kHead + 1), Reads::PREFIX},
      {"a PNG with text after its image", late_text_png, Reads::WHOLE_HEAD},
      {"a PNG of 1 MiB and a byte", padded(png_with_late_text(700, 500), kHead + 1), Reads::WHOLE_HEAD},
      {"a PNG of exactly 1 MiB", padded(late_text_png, kHead), Reads::WHOLE_HEAD},
      {"a GIF of many frames", gif, Reads::WHOLE_HEAD},
      {"a WebP with XMP after its image", webp, Reads::WHOLE_HEAD},
      {"a large BMP", bmp, Reads::PREFIX},
      {"a large TIFF", large_tiff(), Reads::WHOLE_HEAD},
      {"unrecognised bytes", noise(300000, 1), Reads::PREFIX},
      {"an empty file", "", Reads::WHOLE_HEAD},
      {"a file shorter than its size said, past the prefix", scan_beyond.substr(0, 150000), Reads::WHOLE_HEAD, 2000000},
      {"a file shorter than its size said, within the prefix", scan_beyond.substr(0, 50000), Reads::WHOLE_HEAD, 2000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.sub("file");
    testing::write_file(path, c.bytes);
    // Zero means no stated size. The two cases that state 2000000 act out a file that ends sooner
    // than its caller was told.
    const std::uint64_t size = c.said_size != 0 ? c.said_size : c.bytes.size();
    const HeadRead got = read_head(path, size);
    const auto head = byte_span_of(c.bytes).first(std::min<std::size_t>(c.bytes.size(), kHead));
    // Analysing the whole head in memory is the yardstick. Both sides get the same stated size, so
    // stopping early must not change the report, its truncation flag or its notes.
    EXPECT_EQ(got.report, analyse_container(head, size));
    const std::uint64_t whole_head = head.size();
    // An exact match catches reading too far as well as too little. The minimum covers files
    // shorter than the prefix.
    EXPECT_EQ(got.bytes_read, c.reads == Reads::PREFIX ? std::min(whole_head, kPrefix) : whole_head);
  }
}

}  // namespace
}  // namespace kelvoran
