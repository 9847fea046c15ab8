/*
 * Matches the leading bytes of an encoded image against known signatures and hands the whole span
 * to that format's decoder. Failures come back as CodecError values, including running out of
 * memory in a decoder, while other exceptions pass through. The covering variant has its own route
 * for JPEG and sends other input through decode_image. Nothing here keeps state between calls.
 */
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "analysis/image/image_codec.hpp"
#include "analysis/image/image_decoders.hpp"

namespace kelvoran {

const char* image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Gif: return "GIF";
    case ImageFormat::WebP: return "WebP";
    case ImageFormat::Bmp: return "BMP";
  }
  return "?";
}

std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> b) {
  auto starts = [&](std::string_view sig, std::size_t at = 0) {
    // The length test comes first, so input shorter than a signature never reaches memcmp.
    return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (starts("\xff\xd8\xff")) return ImageFormat::Jpeg;
  if (starts("GIF87a") || starts("GIF89a")) return ImageFormat::Gif;
  if (starts("RIFF") && starts("WEBP", 8)) return ImageFormat::WebP;
  if (starts("BM")) return ImageFormat::Bmp;
  return std::nullopt;
}

// An empty result means the size fits. The channel count and sample size must both be non-zero,
// because their product is a divisor.
std::optional<CodecError> check_decode_size(std::uint64_t width, std::uint64_t height, unsigned channels,
                                            unsigned bytes_per_sample) {
  if (width == 0 || height == 0) {
    return CodecError{fmt::format("the image has no pixels ({}x{})", width, height)};
  }
  // Each factor is below 2^32 and the limit is 2^29, so checking step by step cannot overflow.
  const std::uint64_t per_pixel = std::uint64_t{channels} * bytes_per_sample;
  // At 4 bytes per pixel, 20000x10000 passes the first test and fails the second: a row takes
  // 80000 bytes, but 2^29 / 10000 allows only 53687.
  if (width > kMaxDecodeBytes / per_pixel || width * per_pixel > kMaxDecodeBytes / height) {
    return CodecError{fmt::format("a {}x{} image needs more than the {} bytes a decode may use", width, height,
                                  kMaxDecodeBytes)};
  }
  return std::nullopt;
}

CodecResult<DecodedImage> decode_image(std::span<const std::uint8_t> bytes) {
  const auto format = detect_image_format(bytes);
  if (!format) return CodecError{"the image format could not be determined"};
  try {
    switch (*format) {
      case ImageFormat::Jpeg: return codec_detail::decode_jpeg(bytes);
      case ImageFormat::Png: return codec_detail::decode_png(bytes);
      case ImageFormat::Gif: return codec_detail::decode_gif(bytes);
      case ImageFormat::WebP: return codec_detail::decode_webp(bytes);
      case ImageFormat::Bmp: return codec_detail::decode_bmp(bytes);
    }
  } catch (const std::bad_alloc&) {
    return CodecError{fmt::format("out of memory while decoding {}", image_format_name(*format))};
  }
  return CodecError{"the image format could not be determined"};
}

CodecResult<CoveringDecode> decode_image_covering(std::span<const std::uint8_t> bytes, std::uint32_t edge) {
  // An empty optional compares unequal to Jpeg, so unrecognised bytes fall through to decode_image
  // and get its error.
  if (detect_image_format(bytes) == ImageFormat::Jpeg) {
    try {
      CoveringDecode out;
      auto image = codec_detail::decode_jpeg_covering(bytes, edge, &out.full_width, &out.full_height);
      if (!image) return image.error();
      out.image = std::move(*image);
      return out;
    } catch (const std::bad_alloc&) {
      return CodecError{fmt::format("out of memory while decoding {}", image_format_name(ImageFormat::Jpeg))};
    }
  }
  auto image = decode_image(bytes);
  if (!image) return image.error();
  CoveringDecode out;
  // These formats are decoded without regard to edge, so the decoded size is also the full size.
  out.full_width = image->width;
  out.full_height = image->height;
  out.image = std::move(*image);
  return out;
}

namespace codec_detail {

void copy_message(char* buffer, std::size_t capacity, const char* text) {
  if (capacity == 0) return;
  std::size_t n = text ? std::strlen(text) : 0;
  // One byte is kept for the terminator: with capacity 8, a 9-character text is cut to 7. Null
  // text gives an empty string.
  if (n >= capacity) n = capacity - 1;
  if (n) std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

}  // namespace codec_detail
}  // namespace kelvoran
