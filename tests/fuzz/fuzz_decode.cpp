// One libFuzzer target per decoder (FUZZ_FORMAT_*), and one through the format detection
// (FUZZ_FORMAT_ANY). Whatever decodes is then carried through the operations every caller
// applies to decoded pixels, so odd sizes and layouts reach them too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "analysis/image/decoded_image.hpp"
#include "analysis/image/difference_hash.hpp"
#include "analysis/image/image_codec.hpp"
#include "analysis/image/image_decoders.hpp"
#include "analysis/image/image_resize.hpp"

using namespace kelvoran;

namespace {

CodecResult<DecodedImage> decode(std::span<const std::uint8_t> bytes) {
#if defined(FUZZ_FORMAT_JPEG)
  return codec_detail::decode_jpeg(bytes);
#elif defined(FUZZ_FORMAT_PNG)
  return codec_detail::decode_png(bytes);
#elif defined(FUZZ_FORMAT_GIF)
  return codec_detail::decode_gif(bytes);
#elif defined(FUZZ_FORMAT_WEBP)
  return codec_detail::decode_webp(bytes);
#elif defined(FUZZ_FORMAT_BMP)
  return codec_detail::decode_bmp(bytes);
#else
  return decode_image(bytes);
#endif
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = decode({data, size});
  if (!image) {
    check(!image.error().message.empty());
    return 0;
  }
  check(image->width > 0 && image->height > 0);
  check((image->is_16_bit() ? image->samples16.size() : image->samples8.size()) == image->sample_count());
  // Keep the follow-up work small whatever the decoded size: a legal but huge image (a few
  // bytes can declare hundreds of megapixels) is cut to a corner first.
  const DecodedImage& source = image->pixel_count() > (1u << 22) ? crop_image(*image, 0, 0, 512, 512) : *image;
  const std::uint32_t w = source.width > 64 ? 64 : source.width;
  const std::uint32_t h = source.height > 64 ? 64 : source.height;
  const DecodedImage small = shrink_area_average(source, w, h);
  auto png = encode_png(small);
  check(static_cast<bool>(png));
  auto back = decode_image(byte_span(*png));
  check(back && back->colour == small.colour && back->samples8 == small.samples8 && back->samples16 == small.samples16);
  (void)difference_hash(small);
  (void)to_rgba8(crop_image(small, w / 3, h / 3, w, h));
  return 0;
}
