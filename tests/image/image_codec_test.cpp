// Decoding real files of every format, damaged and forged input, and PNG encoding.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>

#include "analysis/image/image_codec.hpp"
#include "image_fixtures.hpp"

namespace kelvoran {
namespace {

using testing::RawImage;

// Going through decode_image means the format is detected from the bytes in each test, and no test
// names the decoder it expects.
CodecResult<DecodedImage> decode(const std::string& bytes) { return decode_image(byte_span(bytes)); }

// The comparison is exact, so it suits only lossless 8-bit files. The layout and size are asserted
// first, because equal sample vectors alone could hide swapped dimensions. A failed ASSERT leaves
// only this helper, and the calling test continues.
void expect_samples(const DecodedImage& image, ColourType type, const RawImage& raw) {
  ASSERT_EQ(image.colour, type);
  ASSERT_EQ(image.width, raw.width);
  ASSERT_EQ(image.height, raw.height);
  EXPECT_EQ(image.samples8, raw.samples);
}

// The largest difference of any sample, for lossy formats.
int max_sample_error(const DecodedImage& image, const RawImage& raw) {
  // The loop runs over the raw samples, so the image must hold at least as many 8-bit samples in
  // the same layout. Both operands are promoted to int before the subtraction, so a negative
  // difference does not wrap.
  int worst = 0;
  for (std::size_t i = 0; i < raw.samples.size(); ++i) worst = std::max(worst, std::abs(image.samples8[i] - raw.samples[i]));
  return worst;
}

// The refused cases are near misses: a RIFF file that is not WebP, an unknown GIF version, a PNG
// signature cut to six bytes and a JPEG start cut to two. Empty input must give no format as well.
TEST(ImageFormat, IsChosenFromTheLeadingBytes) {
  struct Case {
    std::string bytes;
    std::optional<ImageFormat> format;
  };
  // Entries with embedded NUL bytes pass their length. Without it the WebP case would end after
  // "RIFF" and 0x10, five bytes instead of 16.
  const Case cases[] = {
      {std::string("\x89PNG\r\n\x1a\n", 8) + "rest", ImageFormat::Png},
      {"\xff\xd8\xff\xe0", ImageFormat::Jpeg},
      {"GIF87a...", ImageFormat::Gif},
      {"GIF89a...", ImageFormat::Gif},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), ImageFormat::WebP},
      {std::string("BM\x36\0", 4), ImageFormat::Bmp},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), std::nullopt},
      {"GIF88a", std::nullopt},
      {"\x89PNG\r\n", std::nullopt},
      {"\xff\xd8", std::nullopt},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_image_format(byte_span(c.bytes)), c.format) << c.bytes;
  }
  // An undetected format must surface as an error from the whole decode, not just as an empty
  // detection result.
  auto unknown = decode("plain text, not an image");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "the image format could not be determined");
}

// The interlaced and the plain file hold the same samples, so both must decode to identical
// pixels. At 37 x 23 the interlace passes end in partial 8 x 8 tiles, where placement errors would
// show.
TEST(PngDecoder, KeepsEachEightBitLayout) {
  const std::pair<unsigned, ColourType> layouts[] = {
      {1, ColourType::L8}, {2, ColourType::La8}, {3, ColourType::Rgb8}, {4, ColourType::Rgba8}};
  for (auto [channels, type] : layouts) {
    const RawImage raw = testing::pattern_image(37, 23, channels);
    auto image = decode(testing::png_file(raw));
    ASSERT_TRUE(image) << image.error().message;
    expect_samples(*image, type, raw);
    auto interlaced = decode(testing::png_file(raw, true));
    ASSERT_TRUE(interlaced) << interlaced.error().message;
    expect_samples(*interlaced, type, raw);
  }
}

TEST(PngDecoder, KeepsSixteenBitSamplesInHostOrder) {
  // 2x1 RGB16: (0x0102, 0x0304, 0xfffe), (0, 0x8000, 0xffff), stored big-endian.
  const std::vector<std::uint8_t> row = {1, 2, 3, 4, 0xff, 0xfe, 0, 0, 0x80, 0, 0xff, 0xff};
  auto image = decode(testing::png_file_raw(2, 1, PNG_COLOR_TYPE_RGB, 16, false, row));
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->colour, ColourType::Rgb16);
  // The stored bytes 1, 2 must become 0x0102 (258). Copied unswapped on a little-endian machine
  // they would read as 0x0201 (513).
  EXPECT_EQ(image->samples16, (std::vector<std::uint16_t>{0x0102, 0x0304, 0xfffe, 0, 0x8000, 0xffff}));
  // Only the vector that matches the sample depth is filled; the other stays empty.
  EXPECT_TRUE(image->samples8.empty());
}

// The colour type of the result depends on transparency as well as on the stored layout: the same
// indices and palette give Rgb8 alone and Rgba8 once a tRNS chunk is added.
TEST(PngDecoder, ExpandsPalettesLowDepthsAndTransparency) {
  const std::vector<std::uint8_t> palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  const std::vector<std::uint8_t> indices = {0, 1, 2, 1};  // 4x1, 8-bit indices
  auto opaque = decode(testing::png_file_raw(4, 1, PNG_COLOR_TYPE_PALETTE, 8, false, indices, palette));
  ASSERT_TRUE(opaque) << opaque.error().message;
  EXPECT_EQ(opaque->colour, ColourType::Rgb8);
  EXPECT_EQ(opaque->samples8, (std::vector<std::uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 0}));

  // Two alpha values serve three palette entries, and an entry without one is opaque. Index 1
  // therefore becomes 0, 255, 0, 0 with its colour kept, while index 2 becomes 0, 0, 255, 255.
  auto clear = decode(testing::png_file_raw(4, 1, PNG_COLOR_TYPE_PALETTE, 8, false, indices, palette, {255, 0}));
  ASSERT_TRUE(clear) << clear.error().message;
  EXPECT_EQ(clear->colour, ColourType::Rgba8);
  EXPECT_EQ(clear->samples8,
            (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 255, 0, 255, 0, 0}));

  // 1-bit grey, 8 pixels in one byte: 10110000 -> 255 0 255 255 0 0 0 0.
  auto bits = decode(testing::png_file_raw(8, 1, PNG_COLOR_TYPE_GRAY, 1, false, {0xb0}));
  ASSERT_TRUE(bits) << bits.error().message;
  EXPECT_EQ(bits->colour, ColourType::L8);
  EXPECT_EQ(bits->samples8, (std::vector<std::uint8_t>{255, 0, 255, 255, 0, 0, 0, 0}));

  // Grey with a tRNS colour gains an alpha channel.
  auto keyed = decode(testing::png_file_raw(2, 1, PNG_COLOR_TYPE_GRAY, 8, false, {7, 9}, {}, {9}));
  ASSERT_TRUE(keyed) << keyed.error().message;
  EXPECT_EQ(keyed->colour, ColourType::La8);
  // Only the grey value equal to the key, 9, becomes clear, and it keeps its grey; 7 stays opaque.
  EXPECT_EQ(keyed->samples8, (std::vector<std::uint8_t>{7, 255, 9, 0}));
}

// The two images differ in each colour channel, so returning the second one, or a blend of both,
// would fail the exact comparison.
TEST(PngDecoder, GivesTheDefaultImageOfAnAnimatedPng) {
  const RawImage first = testing::solid_image(6, 4, 4, {10, 20, 30, 255});
  const RawImage second = testing::solid_image(6, 4, 4, {200, 100, 50, 255});
  auto image = decode(testing::apng_file(first, second));
  ASSERT_TRUE(image) << image.error().message;
  expect_samples(*image, ColourType::Rgba8, first);
}

TEST(JpegDecoder, DecodesGreyAndColourDeterministically) {
  const RawImage colour = testing::pattern_image(64, 48, 3);
  const std::string file = testing::jpeg_file(colour, 95);
  auto first = decode(file);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->colour, ColourType::Rgb8);
  EXPECT_EQ(first->width, 64u);
  EXPECT_EQ(first->height, 48u);
  // JPEG is lossy, so the pattern gets a wide bound. The flat grey image below has no detail
  // within its blocks and must come back within one step.
  EXPECT_LE(max_sample_error(*first, colour), 60);
  auto again = decode(file);
  ASSERT_TRUE(again);
  // Decoding the same bytes twice must give identical samples, not merely similar ones.
  EXPECT_EQ(first->samples8, again->samples8);

  const RawImage grey = testing::solid_image(16, 16, 1, {77});
  auto g = decode(testing::jpeg_file(grey, 90));
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(g->colour, ColourType::L8);
  EXPECT_LE(max_sample_error(*g, grey), 1);

  // A progressive file spreads the same picture over several scans; it is held to the same bound
  // as the baseline file.
  auto progressive = decode(testing::jpeg_file(colour, 95, true));
  ASSERT_TRUE(progressive) << progressive.error().message;
  EXPECT_LE(max_sample_error(*progressive, colour), 60);
}

// Every scan decodes all the blocks of its components again, so repeated scans over a large
// image are refused by the work they need, while ordinary progressive files still decode.
TEST(JpegDecoder, BoundsTheWorkOfProgressiveScans) {
  // Flat colour compresses to very little, so these images have many pixels but small files. That
  // keeps the repeated scans cheap to store and costly to decode.
  const std::string wide_flat = testing::jpeg_file(testing::solid_image(8000, 8000, 3, {120, 130, 140}), 80, true);
  const std::string square_flat = testing::jpeg_file(testing::solid_image(4096, 4096, 3, {20, 200, 90}), 80, true);
  const std::string small = testing::jpeg_file(testing::pattern_image(64, 64, 3), 90, true);
  // A stray byte before the repeated scans: libjpeg skips it with a warning, and the scans after
  // it are charged as libjpeg starts them.
  std::string after_stray = testing::jpeg_with_repeated_last_scan(square_flat, 390);
  // The original file ends in the two-byte end-of-image marker, so its size minus 2 is the point
  // where its own last scan ends and the first repeat begins.
  after_stray.insert(square_flat.size() - 2, 1, 'x');
  struct Case {
    const char* name;
    std::string file;
    bool decodes;
  };
  // Neither the pixel count nor the scan count is refused alone. About 400 scans over 4096 x 4096
  // visit some 6.7 billion pixels and must fail, while 64 x 64 with over 400 scans visits fewer
  // than 2 million and must decode, as must 8000 x 8000 with its ordinary scans.
  const Case cases[] = {
      // 8000x8000 and 494 scans in 420 KB: about 30 s of decoding without the bound.
      {"494 scans over 8000x8000", testing::jpeg_with_repeated_last_scan(wide_flat, 484), false},
      {"400 scans over 4096x4096", testing::jpeg_with_repeated_last_scan(square_flat, 390), false},
      {"400 scans after a stray byte", after_stray, false},
      {"24-megapixel progressive photo",
       testing::jpeg_file(testing::pattern_image(6000, 4000, 3), 90, true), true},
      {"8000x8000 progressive photo", wide_flat, true},
      {"grey progressive", testing::jpeg_file(testing::pattern_image(2000, 1500, 1), 90, true), true},
      {"many scans over a small image", testing::jpeg_with_repeated_last_scan(small, 400), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode(c.file);
    // The covering decode has to apply the same bound, because a smaller output does not spare the
    // decoder from reading the data of each scan.
    auto covering = decode_image_covering(byte_span(c.file), 480);
    if (c.decodes) {
      EXPECT_TRUE(image) << image.error().message;
      EXPECT_TRUE(covering) << covering.error().message;
    } else {
      // ASSERT rather than EXPECT, so that the test ends before an error is read from a result
      // that holds an image.
      ASSERT_FALSE(image);
      EXPECT_EQ(image.error().message,
                "JPEG: the scans of this JPEG file need more decoding work than an image may take");
      ASSERT_FALSE(covering);
      EXPECT_EQ(covering.error().message, image.error().message);
    }
  }
}

TEST(JpegDecoder, TurnsAdobeCmykIntoRgb) {
  // Written by ImageMagick from rgb(230, 20, 40) converted to CMYK (Adobe, inverted).
  std::ifstream in(std::string(KELVORAN_IMAGE_FIXTURES) + "/cmyk-red.jpg", std::ios::binary);
  std::stringstream bytes;
  // If the fixture cannot be opened, the buffer stays empty and the decode below reports an error,
  // so a missing file fails the test.
  bytes << in.rdbuf();
  auto image = decode(bytes.str());
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->colour, ColourType::Rgb8);
  EXPECT_EQ(std::pair(image->width, image->height), (std::pair{16u, 8u}));
  // Each pixel takes three samples. The tolerance of 6 leaves room for rounding in the CMYK
  // conversion and for JPEG loss, yet is far too small for colours left inverted: red would then
  // be near 25 instead of 230.
  for (std::size_t i = 0; i < image->pixel_count(); ++i) {
    EXPECT_NEAR(image->samples8[i * 3], 230, 6);
    EXPECT_NEAR(image->samples8[i * 3 + 1], 20, 6);
    EXPECT_NEAR(image->samples8[i * 3 + 2], 40, 6);
  }
}

// The first frame covers only the 2 x 2 pixels from (1, 1) on a 4 x 3 screen, with index 0
// transparent. The second would paint the whole screen opaque green, so if it were drawn, the
// corner pixel would show it.
TEST(GifDecoder, DrawsTheFirstFrameOnItsScreen) {
  const std::vector<std::uint8_t> palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  testing::GifFrame first{1, 1, 2, 2, {1, 2, 3, 0}, 0};
  testing::GifFrame second{0, 0, 4, 3, std::vector<std::uint8_t>(12, 2)};
  auto image = decode(testing::gif_file(4, 3, palette, {first, second}));
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->colour, ColourType::Rgba8);
  ASSERT_EQ(image->width, 4u);
  ASSERT_EQ(image->height, 3u);
  // Rows are four pixels wide with four bytes each, so px(2, 1) starts at (1 * 4 + 2) * 4 = 24.
  auto px = [&](int x, int y) {
    const std::uint8_t* p = image->samples8.data() + (y * 4 + x) * 4;
    return std::vector<std::uint8_t>(p, p + 4);
  };
  // Screen area that the frame does not cover stays fully transparent instead of taking palette
  // entry 0, opaque black.
  EXPECT_EQ(px(0, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));  // outside the frame
  EXPECT_EQ(px(1, 1), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(px(2, 1), (std::vector<std::uint8_t>{0, 255, 0, 255}));
  EXPECT_EQ(px(1, 2), (std::vector<std::uint8_t>{0, 0, 255, 255}));
  EXPECT_EQ(px(2, 2), (std::vector<std::uint8_t>{0, 0, 0, 0}));  // the transparent index
}

// The indices are given in display order, while the file stores the ten rows as 0, 8, 4, 2, 6, 1,
// 3, 5, 7, 9. A decoder that kept the stored order would show row 8 (value 0) in place of row 1
// (value 10).
TEST(GifDecoder, ReordersInterlacedRows) {
  std::vector<std::uint8_t> indices;
  for (int y = 0; y < 10; ++y) indices.push_back(static_cast<std::uint8_t>(y % 4));
  testing::GifFrame frame{0, 0, 1, 10, indices, -1, true};
  const std::vector<std::uint8_t> palette = {0, 0, 0, 10, 10, 10, 20, 20, 20, 30, 30, 30};
  auto image = decode(testing::gif_file(1, 10, palette, {frame}));
  ASSERT_TRUE(image) << image.error().message;
  // The image is one pixel wide and RGBA, so row y starts at byte y * 4, and the red byte is
  // enough because the palette is grey.
  for (int y = 0; y < 10; ++y) EXPECT_EQ(image->samples8[y * 4], (y % 4) * 10) << "row " << y;
}

// Lossless files must match exactly and keep alpha only if the source has it. The lossy file is a
// flat colour, which allows a bound of 4 steps. For the animation, the first frame is the expected
// result, and the second is far enough away in colour to be told apart.
TEST(WebpDecoder, DecodesStillAndAnimatedImages) {
  const RawImage rgb = testing::pattern_image(33, 17, 3);
  auto lossless = decode(testing::webp_lossless_file(rgb));
  ASSERT_TRUE(lossless) << lossless.error().message;
  expect_samples(*lossless, ColourType::Rgb8, rgb);

  const RawImage rgba = testing::pattern_image(20, 12, 4);
  auto with_alpha = decode(testing::webp_lossless_file(rgba));
  ASSERT_TRUE(with_alpha) << with_alpha.error().message;
  expect_samples(*with_alpha, ColourType::Rgba8, rgba);

  auto lossy = decode(testing::webp_lossy_file(testing::solid_image(32, 32, 3, {100, 150, 200}), 90));
  ASSERT_TRUE(lossy) << lossy.error().message;
  EXPECT_EQ(lossy->colour, ColourType::Rgb8);
  EXPECT_LE(max_sample_error(*lossy, testing::solid_image(32, 32, 3, {100, 150, 200})), 4);

  const RawImage a = testing::solid_image(8, 8, 4, {1, 2, 3, 255});
  const RawImage b = testing::solid_image(8, 8, 4, {250, 251, 252, 255});
  auto animated = decode(testing::webp_animation_file({a, b}));
  ASSERT_TRUE(animated) << animated.error().message;
  expect_samples(*animated, ColourType::Rgba8, a);
}

// BMP stores colours as blue, green, red, and rows from the bottom up unless the height is
// negative. Both files must still come out as top-down RGB or RGBA. The 9-pixel RGBA rows take 36
// bytes and need no padding, unlike the RGB ones.
TEST(BmpDecoder, DecodesBottomUpRgbAndTopDownRgba) {
  const RawImage rgb = testing::pattern_image(13, 7, 3);  // rows padded to 40 bytes
  auto bottom_up = decode(testing::bmp_file(rgb));
  ASSERT_TRUE(bottom_up) << bottom_up.error().message;
  expect_samples(*bottom_up, ColourType::Rgb8, rgb);

  const RawImage rgba = testing::pattern_image(9, 5, 4);
  auto top_down = decode(testing::bmp_file(rgba, true));
  ASSERT_TRUE(top_down) << top_down.error().message;
  expect_samples(*top_down, ColourType::Rgba8, rgba);
}

// One small real file of each format.
std::vector<std::pair<std::string, std::string>> sample_files() {
  const RawImage rgb = testing::pattern_image(40, 30, 3);
  const std::vector<std::uint8_t> palette = {0, 0, 0, 255, 255, 255};
  testing::GifFrame frame{0, 0, 40, 30, std::vector<std::uint8_t>(1200, 1)};
  // The fill above only sets the size, 40 x 30 = 1200. These indices make bands seven pixels long
  // that shift from row to row, since 40 is not a multiple of 14, so the compressed data is less
  // trivial than one flat colour.
  for (std::size_t i = 0; i < frame.indices.size(); ++i) frame.indices[i] = static_cast<std::uint8_t>((i / 7) % 2);
  return {{"jpeg", testing::jpeg_file(rgb)},
          {"progressive jpeg", testing::jpeg_file(rgb, 90, true)},
          {"png", testing::png_file(rgb)},
          {"interlaced png", testing::png_file(rgb, true)},
          {"gif", testing::gif_file(40, 30, palette, {frame})},
          {"webp", testing::webp_lossy_file(rgb)},
          {"lossless webp", testing::webp_lossless_file(rgb)},
          {"bmp", testing::bmp_file(rgb)}};
}

TEST(ImageDecoders, RefuseTruncatedFiles) {
  for (const auto& [name, file] : sample_files()) {
    // The whole file must decode first; otherwise a refusal of its cut version would prove nothing
    // about the cut.
    ASSERT_TRUE(decode(file)) << name;
    // Half and three quarters usually end inside the pixel data, 12 bytes inside the headers, and
    // 3 bytes leave just enough to recognise a JPEG. The braces give the literals the type size_t,
    // as the list needs one common type.
    for (std::size_t keep : {file.size() / 2, file.size() * 3 / 4, std::size_t{12}, std::size_t{3}}) {
      auto result = decode(file.substr(0, keep));
      EXPECT_FALSE(result) << name << " cut to " << keep << " bytes";
      if (!result) {
        EXPECT_FALSE(result.error().message.empty()) << name;
      }
    }
  }
}

TEST(ImageDecoders, SurviveCorruptedBytes) {
  // The seed is fixed and the output of mt19937 is set by the standard, so a failure can be
  // repeated. One generator serves all files in turn, so adding or reordering samples changes the
  // damage done to those after them.
  std::mt19937 random(20240611);
  for (const auto& [name, file] : sample_files()) {
    for (int round = 0; round < 150; ++round) {
      std::string damaged = file;
      const int flips = 1 + static_cast<int>(random() % 8);
      for (int i = 0; i < flips; ++i) {
        // The first two bytes are spared, which leaves the signature of a BMP whole and that of a
        // JPEG partly so. The same position may be drawn twice, or a byte replaced by its own
        // value, so a round can change fewer bytes than drawn.
        const std::size_t at = 2 + random() % (damaged.size() - 2);
        damaged[at] = static_cast<char>(random());
      }
      auto result = decode(damaged);  // either outcome is fine; it must simply return
      if (result) {
        // A damaged file that still decodes must have a sample vector that agrees with its
        // dimensions, because callers index by them.
        EXPECT_EQ(result->sample_count(), result->is_16_bit() ? result->samples16.size() : result->samples8.size())
            << name;
      }
    }
  }
}

// Writes a big-endian 32-bit value into a PNG at `at` and fixes the CRC of the chunk that starts at `chunk`.
void patch_png(std::string& png, std::size_t chunk, std::size_t at, std::uint32_t value) {
  // The value goes in before the CRC is computed, so the new bytes are covered. For 20000 (0x4e20)
  // they are 00 00 4e 20. The position counts from the start of the file, not of the chunk, and
  // has to lie within that chunk's data.
  for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(value >> (24 - 8 * i));
  const auto* p = reinterpret_cast<const unsigned char*>(png.data() + chunk);
  const std::uint32_t length = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  // A PNG chunk is a 4-byte length, a 4-byte type, the data and the CRC. The CRC covers type and
  // data but not the length, hence the start at chunk + 4 and the size length + 4.
  const std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(png.data() + chunk + 4), length + 4));
  for (int i = 0; i < 4; ++i) png[chunk + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
}

// The product checks every checksum; only the fuzz build reads past them.
TEST(ImageDecoders, APngWithADamagedChecksumIsRefused) {
  std::string png = testing::png_file(testing::pattern_image(9, 7, 3));
  // The signature takes 8 bytes, the chunk's length and type another 8, and the IHDR data 13, so
  // the CRC starts at byte 29.
  png[8 + 8 + 13] ^= 0xff;  // the IHDR chunk's CRC
  auto decoded = decode(png);
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().message.find("CRC error"), std::string::npos) << decoded.error().message;
}

// Each file is valid except for its declared size, so the refusal must come from the size check.
// The CRC repair in patch_png matters here: with a stale CRC the PNG would fail for that reason
// instead.
TEST(ImageDecoders, RefuseForgedSizesBeforeAllocating) {
  const RawImage small = testing::pattern_image(16, 16, 3);
  std::vector<std::pair<std::string, std::string>> forged;

  std::string png = testing::png_file(testing::pattern_image(16, 16, 4));
  patch_png(png, 8, 16, 20000);  // IHDR width
  patch_png(png, 8, 20, 20000);  // IHDR height: 20000 x 20000 x 4 = 1.6 GB
  forged.emplace_back("png", png);

  std::string jpeg = testing::jpeg_file(small);
  // FF C0 opens the baseline frame header. Two marker bytes, two length bytes and one precision
  // byte come before the height, which puts the height at offset 5 and the width at 7, both
  // big-endian: 30000 is 0x7530.
  const std::size_t sof = jpeg.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  jpeg[sof + 5] = '\x75';  // height 30000
  jpeg[sof + 6] = '\x30';
  jpeg[sof + 7] = '\x75';  // width 30000
  jpeg[sof + 8] = '\x30';
  forged.emplace_back("jpeg", jpeg);

  std::string gif = testing::gif_file(16, 16, {0, 0, 0, 255, 255, 255}, {{0, 0, 16, 16, std::vector<std::uint8_t>(256, 1)}});
  // The screen size follows the six-byte signature as two 16-bit numbers. At four bytes a pixel
  // this asks for about 17 GB.
  gif[6] = gif[7] = gif[8] = gif[9] = '\xff';  // logical screen 65535 x 65535
  forged.emplace_back("gif", gif);

  std::string webp = testing::webp_lossy_file(small);
  // These three bytes are the start code of a VP8 key frame. The width and height follow as
  // little-endian 16-bit fields whose low 14 bits hold the size, so FF 3F is the maximum, 16383,
  // with the scaling bits clear.
  const std::size_t start = webp.find("\x9d\x01\x2a");
  ASSERT_NE(start, std::string::npos);
  webp[start + 3] = webp[start + 5] = '\xff';  // 16383 x 16383 x 3 = 805 MB
  webp[start + 4] = webp[start + 6] = '\x3f';
  forged.emplace_back("webp", webp);

  std::string bmp = testing::bmp_file(small);
  // The width is at byte 18 and the height at 22, little-endian. Only the two low bytes of each
  // are set; the upper ones are already zero because both sizes were 16.
  bmp[18] = bmp[22] = '\x20';  // 20000 x 20000 (0x4e20)
  bmp[19] = bmp[23] = '\x4e';
  forged.emplace_back("bmp", bmp);

  for (const auto& [name, file] : forged) {
    auto result = decode(file);
    ASSERT_FALSE(result) << name;
    // All five decoders must refuse with the same limit in the message, 512 MiB, which shows that
    // none of them got as far as reading pixels.
    EXPECT_NE(result.error().message.find("needs more than the 536870912 bytes a decode may use"), std::string::npos)
        << name << ": " << result.error().message;
  }
}

// A new input only has to be put in the folder to be replayed, as the test lists no names. Either
// outcome of the decode is accepted, as long as it returns.
TEST(ImageDecoders, ReplayTheInputsFuzzingFound) {
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KELVORAN_FUZZ_REGRESSIONS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto image = decode(bytes.str());
    if (image) {
      EXPECT_EQ(image->samples8.size(), image->sample_count()) << entry.path();
    }
    ++replayed;
  }
  // An empty folder would make the loop pass without testing anything, so at least one file is
  // required.
  EXPECT_GT(replayed, 0);
}

TEST(ImageDecoders, RefuseAPngTooShortForItsRowsBeforeAllocating) {
  // 11000 x 11000 RGBA is within the decoding limit, but no deflate stream of a few hundred
  // bytes can hold 484 MB of rows.
  std::string png = testing::png_file(testing::pattern_image(16, 16, 4));
  // 11000 x 11000 x 4 is 484,000,000 bytes, below the limit of 536,870,912, so the size check lets
  // it through. Deflate expands by at most about 1032 to 1, so such rows need roughly 469 KB of
  // compressed data, far more than this file holds.
  patch_png(png, 8, 16, 11000);
  patch_png(png, 8, 20, 11000);
  auto result = decode(png);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "PNG: the data ends prematurely");
}

// A true result means the size is refused. The arguments are width, height, channels and bytes per
// sample: 16384 x 8192 x 4 x 1 is exactly the limit, and one more column adds 32768 bytes. The
// largest dimensions would overflow a 64-bit product and must still be refused, as must a width of
// zero.
TEST(ImageDecoders, DecodeSizeLimitIsInclusive) {
  EXPECT_FALSE(check_decode_size(16384, 8192, 4, 1));  // exactly 512 MiB
  EXPECT_TRUE(check_decode_size(16385, 8192, 4, 1));
  EXPECT_FALSE(check_decode_size(8192, 8192, 4, 2));
  EXPECT_TRUE(check_decode_size(8192, 8193, 4, 2));
  EXPECT_TRUE(check_decode_size(0xffffffffu, 0xffffffffu, 4, 2));
  EXPECT_TRUE(check_decode_size(0, 10, 3, 1));
}

TEST(PngEncoder, RoundTripsEveryLayout) {
  for (ColourType type : {ColourType::L8, ColourType::La8, ColourType::Rgb8, ColourType::Rgba8, ColourType::L16,
                          ColourType::La16, ColourType::Rgb16, ColourType::Rgba16}) {
    DecodedImage image = make_image(5, 3, type);
    for (std::size_t i = 0; i < image.sample_count(); ++i) {
      if (image.is_16_bit()) {
        // The step 4099 (0x1003) changes both bytes of a sample, so swapped byte order would be
        // noticed. Values beyond 16 bits wrap, which is harmless because the image itself is the
        // reference.
        image.samples16[i] = static_cast<std::uint16_t>(i * 4099 + 7);
      } else {
        image.samples8[i] = static_cast<std::uint8_t>(i * 37 + 1);
      }
    }
    auto png = encode_png(image);
    ASSERT_TRUE(png) << png.error().message;
    auto back = decode(*png);
    ASSERT_TRUE(back) << colour_type_name(type) << ": " << back.error().message;
    EXPECT_EQ(back->colour, type);
    // Both vectors are compared for each layout, so the one that does not apply must be empty
    // after the round trip too.
    EXPECT_EQ(back->samples8, image.samples8) << colour_type_name(type);
    EXPECT_EQ(back->samples16, image.samples16) << colour_type_name(type);
  }
  // An image with no pixels cannot be written as a PNG, so the encoder has to return an error.
  EXPECT_FALSE(encode_png(DecodedImage{}));
}

TEST(ColourConversion, FollowsTheLayoutRules) {
  DecodedImage grey_alpha = make_image(1, 1, ColourType::La8);
  grey_alpha.samples8 = {90, 30};
  // Grey is repeated into red, green and blue with alpha kept, while the luma result ignores
  // alpha: 90 stays 90 although the pixel is mostly transparent.
  EXPECT_EQ(to_rgba8(grey_alpha).pixels, (std::vector<std::uint8_t>{90, 90, 90, 30}));
  EXPECT_EQ(to_luma8(grey_alpha).pixels, (std::vector<std::uint8_t>{90}));

  DecodedImage rgb = make_image(2, 1, ColourType::Rgb8);
  rgb.samples8 = {255, 0, 0, 10, 200, 30};
  EXPECT_EQ(to_rgba8(rgb).pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 10, 200, 30, 255}));
  // round(0.2126*255) = 54; round(0.2126*10 + 0.7152*200 + 0.0722*30) = round(147.33) = 147.
  EXPECT_EQ(to_luma8(rgb).pixels, (std::vector<std::uint8_t>{54, 147}));

  DecodedImage wide = make_image(1, 1, ColourType::Rgba16);
  wide.samples16 = {65535, 0, 32896, 257};
  // 65535, 32896 and 257 are 255, 128 and 1 times 257, so they reduce to 8 bits without a
  // remainder and the expected values do not depend on rounding.
  EXPECT_EQ(to_rgba8(wide).pixels, (std::vector<std::uint8_t>{255, 0, 128, 1}));
}

}  // namespace
}  // namespace kelvoran
