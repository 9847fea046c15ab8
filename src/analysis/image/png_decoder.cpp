// PNG through libpng, in the file's own layout: palettes and bit depths below 8 are expanded,
// a tRNS chunk becomes an alpha channel, 16-bit samples are kept (in host byte order). Only the
// default image is read, so an animated PNG gives its IDAT image. Ancillary chunks other than
// tRNS are skipped unread: no colour management is applied.
#include <png.h>

#include <bit>
#include <cstring>
#include <vector>

#include "analysis/image/image_decoders.hpp"

namespace kelvoran::codec_detail {
namespace {

struct PngSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
  char message[256];
};

void on_error(png_structp png, png_const_charp text) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  copy_message(source->message, sizeof source->message, text);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->size - source->offset) png_error(png, "the data ends prematurely");
  std::memcpy(out, source->data + source->offset, length);
  source->offset += length;
}

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t stored_bytes = 0;  // the filtered rows as the file holds them, before inflating
  unsigned channels = 0;
  unsigned bit_depth = 0;
  std::size_t row_bytes = 0;
};

// Step 1: read up to the image data and set the expansions.
bool read_header(png_structp png, png_infop info, PngHeader* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const int colour = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const std::uint64_t bits_per_pixel = std::uint64_t{png_get_channels(png, info)} * static_cast<unsigned>(depth);
  header->stored_bytes = (std::uint64_t{png_get_image_width(png, info)} * bits_per_pixel + 7) / 8 + 1;
  header->stored_bytes *= png_get_image_height(png, info);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_swap(png);  // to host order on little-endian machines
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->channels = png_get_channels(png, info);
  header->bit_depth = png_get_bit_depth(png, info);
  header->row_bytes = png_get_rowbytes(png, info);
  return true;
}

// Step 2: decode every row (all passes of an interlaced file).
bool read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

struct ReadGuard {
  png_structp png;
  png_infop info;
  ~ReadGuard() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

ColourType colour_for(unsigned channels, unsigned depth) {
  const bool wide = depth == 16;
  switch (channels) {
    case 1: return wide ? ColourType::L16 : ColourType::L8;
    case 2: return wide ? ColourType::La16 : ColourType::La8;
    case 3: return wide ? ColourType::Rgb16 : ColourType::Rgb8;
    default: return wide ? ColourType::Rgba16 : ColourType::Rgba8;
  }
}

}  // namespace

CodecResult<DecodedImage> decode_png(std::span<const std::uint8_t> bytes) {
  static_assert(std::endian::native == std::endian::little, "png_set_swap assumes a little-endian host");
  PngSource source{bytes.data(), bytes.size(), 0, {}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, on_error, on_warning);
  if (!png) return CodecError{"PNG: could not create a decoder"};
  png_infop info = png_create_info_struct(png);
  ReadGuard guard{png, info};
  if (!info) return CodecError{"PNG: could not create a decoder"};
  png_set_read_fn(png, &source, read_bytes);
#ifdef KELVORAN_FUZZ_IGNORE_PNG_CRC
  // Fuzz builds only: mutated bytes almost never keep a chunk's CRC or the stream's Adler-32
  // right, so without this every input stops at the checksum and never reaches the decoder.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
#endif
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_chunk_malloc_max(png, 8u << 20);

  PngHeader header;
  auto failure = [&] { return CodecError{std::string("PNG: ") + source.message}; };
  if (!read_header(png, info, &header)) return failure();
  if (header.channels < 1 || header.channels > 4 || (header.bit_depth != 8 && header.bit_depth != 16)) {
    return CodecError{"PNG: unsupported colour layout"};
  }
  if (auto too_big = check_decode_size(header.width, header.height, header.channels, header.bit_depth / 8)) {
    return *too_big;
  }
  // Deflate shrinks data at most 1032 times: a file too small to hold its rows is cut short, and
  // is refused before its pixels are allocated.
  if (header.stored_bytes / 1032 > bytes.size()) return CodecError{"PNG: the data ends prematurely"};
  const std::size_t stride = std::size_t{header.width} * header.channels * (header.bit_depth / 8);
  if (header.row_bytes != stride) return CodecError{"PNG: unexpected row size"};

  DecodedImage image = make_image(header.width, header.height, colour_for(header.channels, header.bit_depth));
  auto* base = image.is_16_bit() ? reinterpret_cast<png_bytep>(image.samples16.data()) : image.samples8.data();
  std::vector<png_bytep> rows(header.height);
  for (std::size_t y = 0; y < header.height; ++y) rows[y] = base + y * stride;
  if (!read_rows(png, rows.data())) return failure();
  return image;
}

}  // namespace kelvoran::codec_detail
