// Writes a small seed corpus for each fuzz target: real files of each format in several layouts.
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image_fixtures.hpp"

namespace fs = std::filesystem;
using namespace kelvoran::testing;

namespace {

// Missing parent folders are created on each call, so callers need no set-up and may repeat a
// folder. A file already there under the same name is replaced. Binary mode keeps bytes such as
// 0x0A from being translated on Windows.
void write(const fs::path& folder, const std::string& name, const std::string& bytes) {
  fs::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary) << bytes;
}

// An EXIF block as exiftool writes it (camera, exposure, orientation, GPS), big-endian.
const char kExifBlock[] =
    "\x4D\x4D\x00\x2A\x00\x00\x00\x08\x00\x09\x01\x0F\x00\x02\x00\x00\x00\x06\x00\x00\x00\x7A\x01\x10"
    "\x00\x02\x00\x00\x00\x02\x58\x00\x00\x00\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00\x01\x1A"
    "\x00\x05\x00\x00\x00\x01\x00\x00\x00\x80\x01\x1B\x00\x05\x00\x00\x00\x01\x00\x00\x00\x88\x01\x28"
    "\x00\x03\x00\x00\x00\x01\x00\x01\x00\x00\x02\x13\x00\x03\x00\x00\x00\x01\x00\x01\x00\x00\x87\x69"
    "\x00\x04\x00\x00\x00\x01\x00\x00\x00\x90\x88\x25\x00\x04\x00\x00\x00\x01\x00\x00\x01\x0E\x00\x00"
    "\x00\x00\x43\x61\x6E\x6F\x6E\x00\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x01"
    "\x00\x07\x82\x9A\x00\x05\x00\x00\x00\x01\x00\x00\x00\xEA\x82\x9D\x00\x05\x00\x00\x00\x01\x00\x00"
    "\x00\xF2\x90\x00\x00\x07\x00\x00\x00\x04\x30\x32\x33\x32\x90\x03\x00\x02\x00\x00\x00\x14\x00\x00"
    "\x00\xFA\x91\x01\x00\x07\x00\x00\x00\x04\x01\x02\x03\x00\xA0\x00\x00\x07\x00\x00\x00\x04\x30\x31"
    "\x30\x30\xA0\x01\x00\x03\x00\x00\x00\x01\xFF\xFF\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00"
    "\x00\xFA\x00\x00\x00\x0E\x00\x00\x00\x05\x32\x30\x32\x34\x3A\x30\x31\x3A\x30\x32\x20\x30\x33\x3A"
    "\x30\x34\x3A\x30\x35\x00\x00\x05\x00\x00\x00\x01\x00\x00\x00\x04\x02\x03\x00\x00\x00\x01\x00\x02"
    "\x00\x00\x00\x02\x53\x00\x00\x00\x00\x02\x00\x05\x00\x00\x00\x03\x00\x00\x01\x50\x00\x03\x00\x02"
    "\x00\x00\x00\x02\x45\x00\x00\x00\x00\x04\x00\x05\x00\x00\x00\x03\x00\x00\x01\x68\x00\x00\x00\x00"
    "\x00\x00\x00\x21\x00\x00\x00\x01\x00\x00\x00\x2F\x00\x00\x00\x01\x00\x00\x00\x3C\x00\x00\x00\x01"
    "\x00\x00\x00\x97\x00\x00\x00\x01\x00\x00\x00\x0B\x00\x00\x00\x01\x00\x00\x00\x3C\x00\x00\x00\x01";

// The packet holds no NUL byte, so it can be turned into a string without a length, unlike the
// EXIF block. It carries properties in three shapes: attributes, a language alternative and a
// plain element.
const char kXmpPacket[] =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF>"
    "<rdf:Description xmp:CreatorTool=\"Tool 1\" xmp:CreateDate=\"2024-01-02T03:04:05\">"
    "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Title</rdf:li></rdf:Alt></dc:title>"
    "<tiff:Make>Canon</tiff:Make></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";

// The raw pieces join into one line of JSON with no break between them, so a field may continue in
// the next piece. Null fields, a nested object, one record and one note are all present, which
// gives mutations each of these shapes to start from.
const char kReportJson[] =
    R"({"format":"JPEG","format_label":"JPEG","byte_size":700,"width":32,"height":24,"bit_depth":8,)"
    R"("colour_model":"YCbCr","declared_alpha":false,"interlaced":false,"animated":false,"frame_count":null,)"
    R"("compression":"BASELINE JPEG, HUFFMAN","jpeg_quantisation":{"luminance_sum":1024,"table_count":2,)"
    R"("estimated_quality":75,"fit_deviation":0.0,"subsampling":"4:2:0"},"icc_profile":null,"has_xmp":false,)"
    R"("has_iptc":false,"has_exif":true,"has_gps":true,"embedded_thumbnail":false,"records":[{"group":"EXIF",)"
    R"("key":"Camera make","value":"Canon"}],"notes":["A note."],"truncated":false})";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds <folder>\n");
    return 2;
  }
  const fs::path root = argv[1];
  // The three images differ in size and channel count, and neither 17, 19, 11, 13 nor 9 is a
  // multiple of 8, so partial JPEG blocks and interlace passes occur.
  const RawImage rgb = pattern_image(24, 17, 3), rgba = pattern_image(19, 11, 4), grey = pattern_image(13, 9, 1);
  // The part before the slash names the folder. The file names must be unique across the whole
  // list, because the loop below also puts every entry into two shared folders. The raw samples
  // must fill the rows exactly: 4 x 2 at 4 bits takes 2 bytes a row, and 2 x 2 RGB at 16 bits
  // takes 2 x 2 x 3 x 2 = 24 bytes.
  std::vector<std::pair<std::string, std::string>> files = {
      {"jpeg/rgb.jpg", jpeg_file(rgb)},
      {"jpeg/grey.jpg", jpeg_file(grey)},
      {"jpeg/progressive.jpg", jpeg_file(rgb, 75, true)},
      {"png/rgb.png", png_file(rgb)},
      {"png/rgba_interlaced.png", png_file(rgba, true)},
      {"png/grey_alpha.png", png_file(pattern_image(7, 5, 2))},
      {"png/palette_trns.png", png_file_raw(4, 2, PNG_COLOR_TYPE_PALETTE, 4, false, {0x01, 0x23, 0x10, 0x32},
                                            {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9}, {0, 128})},
      {"png/rgb16.png", png_file_raw(2, 2, PNG_COLOR_TYPE_RGB, 16, false, std::vector<std::uint8_t>(24, 0x7f))},
      {"png/animated.png", apng_file(rgba, pattern_image(19, 11, 4))},
      {"gif/two_frames.gif", gif_file(8, 6, {0, 0, 0, 255, 255, 255, 255, 0, 0},
                                      {{1, 1, 4, 3, {0, 1, 2, 1, 2, 0, 1, 2, 0, 1, 1, 1}, 1},
                                       {0, 0, 8, 6, std::vector<std::uint8_t>(48, 2), -1, true}})},
      {"webp/lossy.webp", webp_lossy_file(rgb)},
      {"webp/lossless_alpha.webp", webp_lossless_file(rgba)},
      {"webp/animated.webp", webp_animation_file({rgba, solid_image(19, 11, 4, {1, 2, 3, 128})})},
      {"bmp/rgb.bmp", bmp_file(rgb)},
      {"bmp/rgba_top_down.bmp", bmp_file(rgba, true)},
  };
  // An entry is stored under its own format, then under "any" and "container", so jpeg/rgb.jpg
  // ends up in four folders.
  for (const auto& [name, bytes] : files) {
    const fs::path path = name;
    write(root / path.parent_path(), path.filename().string(), bytes);
    write(root / "any", path.filename().string(), bytes);
    write(root / "container", path.filename().string(), bytes);
    // The segment walk reads only JPEG structure, so the other formats would be poor seeds for it.
    if (path.parent_path() == "jpeg") write(root / "jpeg_segments", path.filename().string(), bytes);
  }
  // The explicit length is needed because the block contains NUL bytes: without it the string
  // would stop after the first two, "MM". The 1 taken off is the terminator the compiler adds to
  // the array.
  write(root / "exif", "exiftool.exif", std::string(kExifBlock, sizeof kExifBlock - 1));
  // The same bytes begin with a big-endian TIFF header, so they also serve as a container file of
  // their own.
  write(root / "container", "exiftool.tif", std::string(kExifBlock, sizeof kExifBlock - 1));
  write(root / "xmp", "packet.xmp", kXmpPacket);
  write(root / "report_json", "report.json", kReportJson);
  return 0;
}
