#pragma once
// A decoded raster image in the layout its decoder produced: grey, grey and alpha, RGB or RGBA,
// with 8 or 16 bits per sample. Rows are packed top to bottom, samples interleaved per pixel.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvoran {

enum class ColourType : std::uint8_t { L8, La8, Rgb8, Rgba8, L16, La16, Rgb16, Rgba16 };

unsigned channel_count(ColourType type);
unsigned bits_per_sample(ColourType type);
bool has_alpha(ColourType type);
const char* colour_type_name(ColourType type);

// Exactly one of the two sample vectors is used: `samples8` for 8-bit types, `samples16` for
// 16-bit ones (host byte order). Its size is width x height x channels.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColourType colour = ColourType::Rgba8;
  std::vector<std::uint8_t> samples8;
  std::vector<std::uint16_t> samples16;

  unsigned channels() const { return channel_count(colour); }
  bool is_16_bit() const { return bits_per_sample(colour) == 16; }
  std::size_t pixel_count() const { return std::size_t{width} * height; }
  std::size_t sample_count() const { return pixel_count() * channels(); }
};

// A blank image of that size and type (samples zero).
DecodedImage make_image(std::uint32_t width, std::uint32_t height, ColourType colour);

// 8-bit RGBA, four bytes per pixel.
struct Rgba8Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// 8-bit luminance, one byte per pixel.
struct Luma8Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Grey g -> (g, g, g, 255); grey and alpha (g, a) -> (g, g, g, a); RGB -> (r, g, b, 255);
// RGBA unchanged. 16-bit samples are first brought to 8 bits with rounding (v * 255 / 65535).
Rgba8Image to_rgba8(const DecodedImage& image);

// Grey passes through; grey and alpha drops the alpha; RGB and RGBA become
// round(255 * (0.2126 r/255 + 0.7152 g/255 + 0.0722 b/255)) in doubles, alpha dropped.
Luma8Image to_luma8(const DecodedImage& image);

// The 8-bit value of a 16-bit sample, rounded to nearest.
inline std::uint8_t sample16_to_8(std::uint16_t v) {
  return static_cast<std::uint8_t>((std::uint32_t{v} * 255u + 32767u) / 65535u);
}

}  // namespace kelvoran
