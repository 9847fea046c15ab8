/*
 * Maps colour types to their sample layouts and converts decoded pictures to 8-bit RGBA or
 * luminance. Both converters go through one pixel loop that copes with either sample width and
 * passes on four 8-bit values per pixel; only an Rgba8 source bound for RGBA skips it. Output is
 * sized beforehand and filled through a moving pointer, so the loop's order decides where each
 * pixel lands.
 */
#include "analysis/image/decoded_image.hpp"

#include <cmath>

namespace kelvoran {

unsigned channel_count(ColourType type) {
  switch (type) {
    case ColourType::L8:
    case ColourType::L16: return 1;
    case ColourType::La8:
    case ColourType::La16: return 2;
    case ColourType::Rgb8:
    case ColourType::Rgb16: return 3;
    case ColourType::Rgba8:
    case ColourType::Rgba16: return 4;
  }
  // Reached only by a value outside the enumeration, which then counts as four channels.
  return 4;
}

unsigned bits_per_sample(ColourType type) {
  switch (type) {
    case ColourType::L16:
    case ColourType::La16:
    case ColourType::Rgb16:
    case ColourType::Rgba16: return 16;
    default: return 8;
  }
}

bool has_alpha(ColourType type) {
  const unsigned n = channel_count(type);
  return n == 2 || n == 4;
}

const char* colour_type_name(ColourType type) {
  switch (type) {
    case ColourType::L8: return "L8";
    case ColourType::La8: return "La8";
    case ColourType::Rgb8: return "Rgb8";
    case ColourType::Rgba8: return "Rgba8";
    case ColourType::L16: return "L16";
    case ColourType::La16: return "La16";
    case ColourType::Rgb16: return "Rgb16";
    case ColourType::Rgba16: return "Rgba16";
  }
  return "?";
}

DecodedImage make_image(std::uint32_t width, std::uint32_t height, ColourType colour) {
  DecodedImage image;
  image.width = width;
  image.height = height;
  image.colour = colour;
  // Only the vector matching the sample width is sized, and resize fills it with zeros; the other
  // stays empty.
  if (image.is_16_bit()) {
    image.samples16.resize(image.sample_count());
  } else {
    image.samples8.resize(image.sample_count());
  }
  return image;
}

namespace {

// Calls f(r, g, b, a) with 8-bit values for every pixel, in raster order.
template <class F>
void for_each_pixel8(const DecodedImage& image, F&& f) {
  const unsigned n = image.channels();
  const std::size_t pixels = image.pixel_count();
  // The generic lambda serves both sample types. It trusts the vector to hold pixels * n samples
  // and checks no bounds, so an image with a short vector would be read past its end.
  auto visit = [&](const auto* s, auto to8) {
    for (std::size_t i = 0; i < pixels; ++i, s += n) {
      switch (n) {
        case 1: f(to8(s[0]), to8(s[0]), to8(s[0]), std::uint8_t{255}); break;
        case 2: f(to8(s[0]), to8(s[0]), to8(s[0]), to8(s[1])); break;
        case 3: f(to8(s[0]), to8(s[1]), to8(s[2]), std::uint8_t{255}); break;
        default: f(to8(s[0]), to8(s[1]), to8(s[2]), to8(s[3])); break;
      }
    }
  };
  if (image.is_16_bit()) {
    visit(image.samples16.data(), [](std::uint16_t v) { return sample16_to_8(v); });
  } else {
    visit(image.samples8.data(), [](std::uint8_t v) { return v; });
  }
}

}  // namespace

Rgba8Image to_rgba8(const DecodedImage& image) {
  Rgba8Image out;
  out.width = image.width;
  out.height = image.height;
  if (image.colour == ColourType::Rgba8) {
    out.pixels = image.samples8;
    return out;
  }
  out.pixels.resize(image.pixel_count() * 4);
  std::uint8_t* p = out.pixels.data();
  for_each_pixel8(image, [&](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
    p += 4;
  });
  return out;
}

Luma8Image to_luma8(const DecodedImage& image) {
  Luma8Image out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(image.pixel_count());
  std::uint8_t* p = out.pixels.data();
  // One or two channels mean r, g and b are the same sample, so it is stored as it is, without
  // floating-point arithmetic.
  const bool grey = image.channels() <= 2;
  for_each_pixel8(image, [&](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t) {
    if (grey) {
      *p++ = r;
      return;
    }
    // Pure red (255, 0, 0) gives 255 * 0.2126 = 54.213, stored as 54.
    const double level = 255.0 * (0.2126 * r / 255.0 + 0.7152 * g / 255.0 + 0.0722 * b / 255.0);
    const double rounded = std::round(level);
    *p++ = static_cast<std::uint8_t>(rounded < 0 ? 0 : (rounded > 255 ? 255 : rounded));
  });
  return out;
}

}  // namespace kelvoran
