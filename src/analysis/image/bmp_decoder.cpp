// BMP through stb_image, compiled here alone with only its BMP loader. stb_image reads past the
// end of a buffer as zeros and would decode a truncated file as a black image, so the header is
// checked first: the declared pixel rows must lie inside the bytes, and the size must fit the
// decoding limit, before stb allocates anything.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS (1 << 24)
#define STBI_ASSERT(x) ((void)0)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <climits>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "analysis/image/image_decoders.hpp"

namespace kelvoran::codec_detail {
namespace {

std::uint32_t u16_at(const std::uint8_t* p) { return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8; }
std::uint32_t u32_at(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

struct BmpLayout {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

CodecResult<BmpLayout> check_bmp_header(std::span<const std::uint8_t> b) {
  if (b.size() < 26) return CodecError{"BMP: the header is incomplete"};
  const std::uint32_t offset = u32_at(b.data() + 10);
  const std::uint32_t header_size = u32_at(b.data() + 14);
  if (header_size < 12 || b.size() < 14 + std::uint64_t{header_size}) {
    return CodecError{"BMP: the header is incomplete"};
  }
  std::int64_t width = 0, height = 0;
  std::uint32_t bpp = 0, compression = 0;
  if (header_size == 12) {
    width = u16_at(b.data() + 18);
    height = u16_at(b.data() + 20);
    bpp = u16_at(b.data() + 24);
  } else {
    if (header_size < 40) return CodecError{"BMP: unsupported header"};
    width = static_cast<std::int32_t>(u32_at(b.data() + 18));
    const auto stored_height = static_cast<std::int32_t>(u32_at(b.data() + 22));
    if (stored_height == INT32_MIN) return CodecError{"BMP: damaged header"};
    height = stored_height < 0 ? -std::int64_t{stored_height} : stored_height;
    bpp = u16_at(b.data() + 28);
    compression = u32_at(b.data() + 30);
  }
  if (width <= 0 || height <= 0) return CodecError{"BMP: the image has no pixels"};
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    return CodecError{fmt::format("BMP: unsupported bit depth {}", bpp)};
  }
  if (compression != 0 && compression != 3) {
    return CodecError{"BMP: compressed bitmaps are not supported"};
  }
  // At least three channels come out: a header that cannot fit even so is refused before the
  // truncation test, so a forged size reads as what it is.
  if (auto too_big = check_decode_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), 3, 1)) {
    return *too_big;
  }
  const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bpp + 31) / 32) * 4;
  const std::uint64_t needed = std::uint64_t{offset} + stride * static_cast<std::uint64_t>(height);
  if (offset < 14 + std::uint64_t{header_size} || needed > b.size()) {
    return CodecError{"BMP: the data ends prematurely"};
  }
  return BmpLayout{static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)};
}

struct StbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

}  // namespace

CodecResult<DecodedImage> decode_bmp(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return CodecError{"BMP: file too large"};
  auto layout = check_bmp_header(bytes);
  if (!layout) return layout.error();
  const int length = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(bytes.data(), length, &w, &h, &comp)) {
    return CodecError{fmt::format("BMP: {}", stbi_failure_reason())};
  }
  if (comp != 3 && comp != 4) return CodecError{"BMP: unsupported colour layout"};
  if (auto too_big = check_decode_size(layout->width, layout->height, static_cast<unsigned>(comp), 1)) {
    return *too_big;
  }
  std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(bytes.data(), length, &w, &h, &comp, 0));
  if (!pixels) return CodecError{fmt::format("BMP: {}", stbi_failure_reason())};
  if (w <= 0 || h <= 0 || (comp != 3 && comp != 4) || static_cast<std::uint64_t>(w) != layout->width ||
      static_cast<std::uint64_t>(h) != layout->height) {
    return CodecError{"BMP: damaged header"};
  }
  DecodedImage image = make_image(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                  comp == 4 ? ColourType::Rgba8 : ColourType::Rgb8);
  std::memcpy(image.samples8.data(), pixels.get(), image.samples8.size());
  return image;
}

}  // namespace kelvoran::codec_detail
