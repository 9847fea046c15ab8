#pragma once
// The per-format decoders behind decode_image. Each receives bytes that start with its format's
// signature and must stay within kMaxDecodeBytes.
#include <cstdint>
#include <span>

#include "analysis/image/image_codec.hpp"

namespace kelvoran::codec_detail {

CodecResult<DecodedImage> decode_jpeg(std::span<const std::uint8_t> bytes);
// With cover_edge > 0: decoded at the smallest libjpeg scale that still covers a picture of
// cover_edge pixels on its longest side; the image's own size goes to full_width/full_height.
CodecResult<DecodedImage> decode_jpeg_covering(std::span<const std::uint8_t> bytes, std::uint32_t cover_edge,
                                               std::uint32_t* full_width, std::uint32_t* full_height);
CodecResult<DecodedImage> decode_png(std::span<const std::uint8_t> bytes);
CodecResult<DecodedImage> decode_gif(std::span<const std::uint8_t> bytes);
CodecResult<DecodedImage> decode_webp(std::span<const std::uint8_t> bytes);
CodecResult<DecodedImage> decode_bmp(std::span<const std::uint8_t> bytes);

// Copies a C message into a fixed buffer (no allocation: callers run inside C callbacks).
void copy_message(char* buffer, std::size_t capacity, const char* text);

}  // namespace kelvoran::codec_detail
