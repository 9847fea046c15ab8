#pragma once
// The image codec layer: decoding from memory (the decoder chosen from the leading bytes),
// PNG encoding, resizing and cropping. Every decoder takes untrusted bytes: no allocation is
// made from a header before the size has been checked against the decoding limit, and damaged
// input ends in a CodecError, never an exception or an abort.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/image/decoded_image.hpp"

namespace kelvoran {

// No decode may need more than this many bytes for its pixels (512 MiB).
inline constexpr std::uint64_t kMaxDecodeBytes = 536870912;

struct CodecError {
  std::string message;
};

// A value or the codec's error. (Its own small type rather than std::expected, so the codec
// layer also builds with the clang used for fuzzing.)
template <class T>
class CodecResult {
 public:
  CodecResult(T value) : value_(std::move(value)), ok_(true) {}
  CodecResult(CodecError error) : error_(std::move(error)), ok_(false) {}
  explicit operator bool() const { return ok_; }
  T& operator*() { return value_; }
  const T& operator*() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }
  const CodecError& error() const { return error_; }

 private:
  T value_{};
  CodecError error_{};
  bool ok_;
};

enum class ImageFormat { Jpeg, Png, Gif, WebP, Bmp };

const char* image_format_name(ImageFormat format);

// The format whose signature the bytes start with, or nothing.
std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> bytes);

// Decodes the first (or default) image: JPEG (8-bit grey or RGB; CMYK becomes RGB), PNG (its
// own layout, palette expanded, transparency as alpha; for an animated PNG the default image),
// GIF (the first frame on its logical screen, RGBA), WebP (RGB or RGBA; the first frame of an
// animation) and BMP (RGB or RGBA).
CodecResult<DecodedImage> decode_image(std::span<const std::uint8_t> bytes);

// A decode for a picture of at most `edge` pixels on its longest side (a thumbnail). A JPEG is
// decoded at the smallest scale libjpeg-turbo offers (1/8 to 8/8) whose size still covers that
// picture's, so the shrink that follows starts from far fewer pixels; other formats decode
// whole. full_width and full_height are the image's own size. The pixels are close to, not the
// same as, a full decode shrunk alike: never for fingerprints or analyses.
struct CoveringDecode {
  DecodedImage image;
  std::uint32_t full_width = 0;
  std::uint32_t full_height = 0;
};
CodecResult<CoveringDecode> decode_image_covering(std::span<const std::uint8_t> bytes, std::uint32_t edge);

inline std::span<const std::uint8_t> byte_span(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Fails when width x height x channels x bytes per sample exceeds kMaxDecodeBytes (or when
// either side is zero). Decoders call it with the header's values before allocating.
std::optional<CodecError> check_decode_size(std::uint64_t width, std::uint64_t height, unsigned channels,
                                            unsigned bytes_per_sample);

// PNG file bytes in the image's own layout (fast compression, adaptive row filters).
CodecResult<std::string> encode_png(const DecodedImage& image);

}  // namespace kelvoran
