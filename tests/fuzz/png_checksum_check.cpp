// In the fuzz build, a PNG whose chunk CRCs and zlib checksum are all wrong still decodes: the
// fuzzer's mutations must reach the decoder instead of stopping at the first checksum.
#include <cstdio>
#include <string>

#include "analysis/image/image_decoders.hpp"
#include "image_fixtures.hpp"

int main() {
  using namespace kelvoran;
  std::string png = testing::png_file(testing::pattern_image(9, 7, 3));
  // Every chunk's CRC flipped, and the last byte of the first IDAT's zlib stream (its Adler-32).
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
    const std::size_t length = std::size_t{p[0]} << 24 | std::size_t{p[1]} << 16 | std::size_t{p[2]} << 8 | p[3];
    if (png.compare(at + 4, 4, "IDAT") == 0 && length > 0) png[at + 8 + length - 1] ^= 0x5a;
    png[at + 8 + length] ^= 0xff;
    at += 12 + length;
  }
  auto decoded = codec_detail::decode_png(
      {reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
  if (!decoded) {
    std::fprintf(stderr, "png_checksum_check: %s\n", decoded.error().message.c_str());
    return 1;
  }
  return decoded->width == 9 && decoded->height == 7 ? 0 : 1;
}
