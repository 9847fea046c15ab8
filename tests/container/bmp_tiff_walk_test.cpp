/*
 * Checks the reports made for BMP and TIFF data. Some tests pass hand-built headers through
 * analyse and pin exact fields and notes; the others write ImageMagick files into a temporary
 * directory and compare analyse_file's report with what exiftool says of the same path. Those need
 * both tools to be runnable.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "archaeology/container/container_analysis.hpp"
#include "support/temp_dir.hpp"
#include "tiff_builder.hpp"
#include "tool_run.hpp"

namespace kelvoran {
namespace {

using namespace testing;

ContainerReport analyse(const std::string& bytes) { return analyse_container(byte_span_of(bytes), bytes.size()); }

// Lowest byte first: le_bytes(300, 2) gives 2C 01. Bytes above count are dropped, and count must
// not exceed 8, or the shift would reach the width of v.
std::string le_bytes(std::uint64_t v, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += static_cast<char>(v >> (8 * i));
  return out;
}

// A BITMAPINFOHEADER file head: header size 40, the given height, bit count and compression.
std::string bmp_head(std::int32_t height, int bits, std::uint32_t compression) {
  // The 14-byte file header puts the header size at offset 14, width at 18, height at 22, bit
  // count at 28 and compression at 30, 54 bytes in all. Tests below cut and patch at these
  // offsets. No pixels follow.
  return "BM" + std::string(12, '\0') + le_bytes(40, 4) + le_bytes(100, 4) +
         le_bytes(static_cast<std::uint32_t>(height), 4) + le_bytes(1, 2) + le_bytes(bits, 2) + le_bytes(compression, 4) +
         std::string(20, '\0');
}

const char* const kLegacy = "The BMP header is a legacy variant this build does not describe.";

TEST(BmpWalk, HeaderFields) {
  const ContainerReport bits24 = analyse(bmp_head(-100, 24, 3));
  EXPECT_EQ(bits24.colour_model, "RGB 24-BIT");
  EXPECT_EQ(bits24.compression, "BITFIELDS");
  EXPECT_EQ(bits24.declared_alpha, false);
  EXPECT_EQ(bits24.height, 100u);
  EXPECT_EQ(bits24.width, 100u);
  EXPECT_EQ(bits24.frame_count, 1u);
  EXPECT_FALSE(bits24.interlaced || bits24.animated || bits24.truncated);

  // INT32_MIN has no positive 32-bit signed counterpart, so the magnitude must be formed without
  // negating it as an int32_t. The unlisted compression code 9 falls back to plain "BMP".
  const ContainerReport lowest = analyse(bmp_head(INT32_MIN, 32, 9));
  EXPECT_EQ(lowest.height, 2147483648u);
  EXPECT_EQ(lowest.colour_model, "RGBA 32-BIT");
  EXPECT_EQ(lowest.declared_alpha, true);
  EXPECT_EQ(lowest.compression, "BMP");

  const struct {
    int bits;
    const char* model;
  } models[] = {{1, "INDEXED PALETTE"}, {4, "INDEXED PALETTE"}, {8, "INDEXED PALETTE"}, {16, "RGB 16-BIT"}, {300, "300-BIT"}};
  for (const auto& m : models) {
    const ContainerReport r = analyse(bmp_head(5, m.bits, 1));
    EXPECT_EQ(r.colour_model, m.model);
    // The depth field stops at 255 while the model text keeps the full 300.
    EXPECT_EQ(r.bit_depth, m.bits > 255 ? 255 : m.bits);
    EXPECT_EQ(r.compression, "RLE8");
  }
  // Cutting at 28 removes the bit count and all after it. Both fields then read as zero, so the
  // compression of 2 given here is reported as uncompressed.
  const ContainerReport cut = analyse(bmp_head(5, 8, 2).substr(0, 28));
  EXPECT_EQ(cut.bit_depth, 0);
  EXPECT_EQ(cut.colour_model, "0-BIT");
  EXPECT_EQ(cut.compression, "UNCOMPRESSED (BI_RGB)");

  const ContainerReport bm = analyse("BM");
  EXPECT_EQ(bm.format, ContainerFormat::BMP);
  EXPECT_EQ(bm.notes, std::vector<std::string>{kLegacy});
  EXPECT_EQ(bm.frame_count, 1u);
  std::string core = bmp_head(5, 24, 0);
  // Only the header size changes, to the 12 of the older core header; that alone brings the legacy
  // note.
  core.replace(14, 4, le_bytes(12, 4));
  EXPECT_EQ(analyse(core).notes, std::vector<std::string>{kLegacy});
}

TEST(BmpWalk, AgreesWithExiftoolOnImageMagickFiles) {
  TempDir dir;
  const std::string plain = dir.sub("p.bmp"), alpha = dir.sub("a.bmp"), flipped = dir.sub("f.bmp");
  tool_output(magick() + " -size 5x3 gradient:red-blue BMP3:" + plain);
  tool_output(magick() + " -size 6x4 gradient:red-blue -alpha set -channel A -evaluate set 50% +channel BMP:" + alpha);
  // A top-down copy: the height negated and the rows reversed.
  std::string bytes;
  {
    const auto raw = file_bytes(plain);
    bytes.assign(raw.begin(), raw.end());
    // The casts stop a byte of 0x80 or more from sign-extending over the other bits. Two bytes
    // suffice for an offset below 65536.
    const std::size_t offset = static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
    const std::int32_t height = 3;
    // Rows are padded to four bytes: 5 pixels take 120 bits, (120 + 31) / 32 is 4 words, so 16
    // bytes.
    const std::size_t row = ((5 * 24 + 31) / 32) * 4;
    std::string rows;
    // The reversed rows are gathered apart first, since replacing them in place would overwrite
    // rows still to be copied.
    for (int y = height - 1; y >= 0; --y) rows += bytes.substr(offset + y * row, row);
    bytes.replace(offset, rows.size(), rows);
    bytes.replace(22, 4, le_bytes(static_cast<std::uint32_t>(-height), 4));
    write_file(flipped, bytes);
  }
  for (const std::string& path : {plain, alpha, flipped}) {
    const Json tool = exiftool_json(path);
    const ContainerReport r = analyse_file(path);
    EXPECT_EQ(r.width, tool["ImageWidth"].get<std::uint32_t>()) << path;
    EXPECT_EQ(r.height, static_cast<std::uint32_t>(std::abs(tool["ImageHeight"].get<std::int64_t>()))) << path;
    EXPECT_EQ(r.bit_depth, tool["BitDepth"].get<int>()) << path;
    const int compression = tool["Compression"].get<int>();
    // A compression code other than 0 or 3 makes the expected text "?", so an unforeseen encoding
    // fails here.
    EXPECT_EQ(r.compression, compression == 0 ? "UNCOMPRESSED (BI_RGB)" : compression == 3 ? "BITFIELDS" : "?") << path;
    EXPECT_EQ(r.declared_alpha, tool["BitDepth"].get<int>() == 32) << path;
    EXPECT_TRUE(r.notes.empty()) << path;
  }
}

const char* const kTiffNote = "TIFF structure is described from its metadata; this build does not decode TIFF pixels.";

TEST(TiffWalk, DimensionsComeFromTheMainDirectory) {
  TiffBuilder b(false);
  // The small directory is added first because its offset is needed as the main one's successor.
  // Its width of 32 must not displace 640.
  const std::uint32_t thumb = b.add_directory({b.short_value(0x0100, 32)});
  b.set_first_directory(b.add_directory({b.short_value(0x0100, 640), b.ascii(0x0101, "+480"), b.long_value(0x8825, 9999)},
                                        thumb));
  const ContainerReport r = analyse(b.bytes());
  EXPECT_EQ(r.format, ContainerFormat::TIFF);
  EXPECT_TRUE(r.has_exif);
  EXPECT_EQ(r.width, 640u);
  EXPECT_EQ(r.height, 480u);
  EXPECT_EQ(r.notes, (std::vector<std::string>{"An EXIF directory offset points past the block.", kTiffNote}));

  // Neither text with a trailing letter nor a negative number counts as a dimension, and neither
  // adds a note.
  TiffBuilder odd;
  odd.set_first_directory(odd.add_directory({odd.ascii(0x0100, "12a"), odd.signed_short(0x0101, -4)}));
  const ContainerReport unparsed = analyse(odd.bytes());
  EXPECT_FALSE(unparsed.width || unparsed.height);
  EXPECT_EQ(unparsed.notes, std::vector<std::string>{kTiffNote});
}

TEST(TiffWalk, AgreesWithExiftoolOnAnImageMagickFile) {
  TempDir dir;
  const std::string path = dir.sub("t.tif");
  tool_output(magick() + " -size 37x23 gradient:red-blue " + path);
  tool_output("exiftool -q -overwrite_original -Make=Leica -Artist=Someone " + path);
  const Json tool = exiftool_json(path);
  const ContainerReport r = analyse_file(path);
  EXPECT_EQ(r.width, tool["ImageWidth"].get<std::uint32_t>());
  EXPECT_EQ(r.height, tool["ImageHeight"].get<std::uint32_t>());
  EXPECT_EQ(record_value(r, "EXIF", "Camera make"), tool["Make"].get<std::string>());
  EXPECT_EQ(record_value(r, "EXIF", "Artist"), tool["Artist"].get<std::string>());
  EXPECT_EQ(r.notes.back(), kTiffNote);
}

}  // namespace
}  // namespace kelvoran
