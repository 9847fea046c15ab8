// PNG encoding through libpng into memory: fast zlib compression with adaptive row filters.
#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include <zlib.h>

#include "analysis/image/image_codec.hpp"
#include "analysis/image/image_decoders.hpp"

namespace kelvoran {
namespace {

// Handed to libpng as both its error pointer and its I/O pointer, so it must outlive the write
// struct.
struct PngSink {
  std::string* out;
  char message[256];
};

// The text is copied out before the jump, because encode_png reads it from the sink once write_all
// has returned false.
void on_error(png_structp png, png_const_charp text) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  codec_detail::copy_message(sink->message, sizeof sink->message, text);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  bool grown = true;
  // No exception may pass through libpng's C frames, so it becomes a flag. png_error is called
  // only after the handler has ended, since it leaves by longjmp.
  try {
    sink->out->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::exception&) {
    grown = false;
  }
  if (!grown) png_error(png, "out of memory");
}

// Nothing to flush in memory; with a null function libpng would fall back to its stdio flush.
void flush_bytes(png_structp) {}

int png_colour_type(ColourType type) {
  switch (channel_count(type)) {
    case 1: return PNG_COLOR_TYPE_GRAY;
    case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3: return PNG_COLOR_TYPE_RGB;
    default: return PNG_COLOR_TYPE_RGB_ALPHA;
  }
}

// The longjmp from on_error lands here and skips destructors, so this function holds no C++
// objects and the caller owns the row table.
bool write_all(png_structp png, png_infop info, const DecodedImage* image, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, image->width, image->height, static_cast<int>(bits_per_sample(image->colour)),
               png_colour_type(image->colour), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  // Swapping applies to the rows written from here on: 0x1234 lies in memory as 34 12 and is
  // stored as 12 34.
  if (image->is_16_bit()) png_set_swap(png);  // samples are in host order; PNG is big-endian
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

struct WriteGuard {
  png_structp png;
  png_infop info;
  ~WriteGuard() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

}  // namespace

CodecResult<std::string> encode_png(const DecodedImage& image) {
  static_assert(std::endian::native == std::endian::little, "png_set_swap assumes a little-endian host");
  const std::size_t samples = image.sample_count();
  if (image.width == 0 || image.height == 0) return CodecError{"PNG: the image has no pixels"};
  // The row pointers below are computed from width and height alone, so a shorter buffer would be
  // read past its end.
  if ((image.is_16_bit() ? image.samples16.size() : image.samples8.size()) != samples) {
    return CodecError{"PNG: the image's samples do not match its size"};
  }
  std::string out;
  PngSink sink{&out, {}};
  try {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
    if (!png) return CodecError{"PNG: could not create an encoder"};
    png_infop info = png_create_info_struct(png);
    // Set up before info is tested, so that png is freed even when info is null.
    WriteGuard guard{png, info};
    if (!info) return CodecError{"PNG: could not create an encoder"};
    png_set_write_fn(png, &sink, write_bytes, flush_bytes);
    const std::size_t stride = std::size_t{image.width} * image.channels() * (image.is_16_bit() ? 2 : 1);
    auto* base = image.is_16_bit() ? reinterpret_cast<png_bytep>(const_cast<std::uint16_t*>(image.samples16.data()))
                                   : const_cast<png_bytep>(image.samples8.data());
    std::vector<png_bytep> rows(image.height);
    for (std::size_t y = 0; y < image.height; ++y) rows[y] = base + y * stride;
    // A starting guess of half a byte per sample; write_bytes grows the string when needed. 1000 x
    // 1000 RGB reserves 1,501,024 bytes.
    out.reserve(samples / 2 + 1024);
    if (!write_all(png, info, &image, rows.data())) return CodecError{std::string("PNG: ") + sink.message};
  } catch (const std::bad_alloc&) {
    return CodecError{"PNG: out of memory"};
  }
  return out;
}

}  // namespace kelvoran
