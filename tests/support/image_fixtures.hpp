#pragma once
// Small encoders that make real image files for tests, fuzz seeds and benchmarks, through the
// same libraries the decoders use (libjpeg, libpng, giflib, libwebp) and a hand-written BMP.
#include <cstdint>
#include <string>
#include <vector>

namespace kelvoran::testing {

// Interleaved 8-bit samples, `channels` per pixel.
struct RawImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 3;
  std::vector<std::uint8_t> samples;
  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
    return samples.data() + (std::size_t{y} * width + x) * channels;
  }
};

// A smooth colour pattern with some detail, deterministic for its size.
RawImage pattern_image(std::uint32_t width, std::uint32_t height, unsigned channels);
// Every pixel the same.
RawImage solid_image(std::uint32_t width, std::uint32_t height, unsigned channels, std::vector<std::uint8_t> value);

std::string jpeg_file(const RawImage& image, int quality = 90, bool progressive = false);  // 1 or 3 channels
// A hostile progressive JPEG: `jpeg` (progressive) with its last scan, header and data, written
// `copies` more times before the end marker. Every copy decodes again; the pixels stay the same.
std::string jpeg_with_repeated_last_scan(const std::string& jpeg, unsigned copies);

// PNG in any layout: colour_type and bit_depth as in the PNG header; `rows` holds the packed
// rows exactly as PNG stores them (16-bit samples big-endian). Palette entries are RGB triples.
std::string png_file_raw(std::uint32_t width, std::uint32_t height, int colour_type, int bit_depth, bool interlaced,
                         const std::vector<std::uint8_t>& rows, const std::vector<std::uint8_t>& palette = {},
                         const std::vector<std::uint8_t>& transparency = {});
std::string png_file(const RawImage& image, bool interlaced = false);  // 1 to 4 channels, 8-bit

// An animated PNG whose default image is `first` and whose second frame (fdAT) is `second`,
// both of the same size and 8-bit RGBA.
std::string apng_file(const RawImage& first, const RawImage& second);

// GIF frames of one palette (index images); frame i is placed at (left, top).
struct GifFrame {
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> indices;
  int transparent = -1;
  bool interlaced = false;
};
std::string gif_file(std::uint32_t screen_width, std::uint32_t screen_height, const std::vector<std::uint8_t>& palette,
                     const std::vector<GifFrame>& frames);

std::string webp_lossless_file(const RawImage& image);  // 3 or 4 channels, exact pixels
std::string webp_lossy_file(const RawImage& image, float quality = 80);
std::string webp_animation_file(const std::vector<RawImage>& frames);  // RGBA frames of one size

// Uncompressed BMP, bottom-up unless top_down; 24-bit from 3 channels, 32-bit BGRA with a
// BITMAPV4 header from 4 channels.
std::string bmp_file(const RawImage& image, bool top_down = false);

}  // namespace kelvoran::testing
