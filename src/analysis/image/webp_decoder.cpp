// WebP through libwebp: a still image as RGB, or RGBA when it carries alpha; an animation gives
// its first frame composed on the canvas, as RGBA.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "analysis/image/image_decoders.hpp"

namespace kelvoran::codec_detail {
namespace {

// The switch has no default, so a status outside the listed codes falls through to the last return
// and reads as a damaged bitstream.
const char* status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK: return "ok";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "damaged bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "the data ends prematurely";
  }
  return "damaged bitstream";
}

// Lets unique_ptr free the libwebp decoder on every return path, including the errors after it was
// created.
struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

CodecResult<DecodedImage> decode_animation(std::span<const std::uint8_t> bytes, const WebPBitstreamFeatures& f) {
  // The animation decoder keeps two canvases of its own besides the frame it hands over.
  if (auto too_big = check_decode_size(f.width, f.height, 4 * 3, 1)) return *too_big;
  // The init call fills in every default, so it has to come before the two assignments below or it
  // would overwrite them.
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return CodecError{"WebP: could not create a decoder"};
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // WebPData only points at the caller's bytes, and the decoder keeps reading from them, so they
  // must stay alive and unchanged while the decoder exists.
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return CodecError{"WebP: damaged animation"};
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return CodecError{"WebP: damaged animation"};
  // The image is allocated from the canvas size the decoder reports, not from the header features
  // checked above, so this size gets its own check, now for one RGBA canvas.
  if (auto too_big = check_decode_size(info.canvas_width, info.canvas_height, 4, 1)) return *too_big;
  uint8_t* frame = nullptr;
  int timestamp = 0;
  // The order matters: GetNext runs only when a frame exists, and it points frame at a canvas the
  // decoder owns. That memory goes away with the decoder, hence the copy below.
  if (!WebPAnimDecoderHasMoreFrames(decoder.get()) || !WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) ||
      !frame) {
    return CodecError{"WebP: the animation's first frame could not be decoded"};
  }
  DecodedImage image = make_image(info.canvas_width, info.canvas_height, ColourType::Rgba8);
  // Both sides are tightly packed RGBA, so one copy is enough: a 10 x 5 canvas is 10 * 5 * 4 = 200
  // bytes.
  std::memcpy(image.samples8.data(), frame, image.samples8.size());
  return image;
}

}  // namespace

CodecResult<DecodedImage> decode_webp(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features;
  // Reads only the headers, so the size can be checked and the animation branch chosen before any
  // pixel memory is allocated.
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return CodecError{fmt::format("WebP: {}", status_text(status))};
  if (features.has_animation) return decode_animation(bytes, features);

  const unsigned channels = features.has_alpha ? 4 : 3;
  if (auto too_big = check_decode_size(features.width, features.height, channels, 1)) {
    return *too_big;
  }
  DecodedImage image = make_image(static_cast<std::uint32_t>(features.width),
                                  static_cast<std::uint32_t>(features.height),
                                  channels == 4 ? ColourType::Rgba8 : ColourType::Rgb8);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return CodecError{"WebP: could not create a decoder"};
  config.output.colorspace = channels == 4 ? MODE_RGBA : MODE_RGB;
  // Makes libwebp write straight into the image's own samples, so image must outlive the
  // WebPDecode call and its buffer must not be resized before then.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.samples8.data();
  // Rows carry no padding: an RGB image 100 pixels wide has a stride of 300 bytes, an RGBA one
  // 400.
  config.output.u.RGBA.stride = features.width * static_cast<int>(channels);
  config.output.u.RGBA.size = image.samples8.size();
  const VP8StatusCode result = WebPDecode(bytes.data(), bytes.size(), &config);
  // Runs before the result is tested so that success and failure both pass through it; external
  // memory is left alone, so the samples survive.
  WebPFreeDecBuffer(&config.output);
  if (result != VP8_STATUS_OK) return CodecError{fmt::format("WebP: {}", status_text(result))};
  return image;
}

}  // namespace kelvoran::codec_detail
