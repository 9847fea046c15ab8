/*
 * Builds complete encoded image files in memory and returns their bytes as strings. Two generators
 * supply interleaved samples, and the encoders take those through library set-up, rows and finish,
 * copying or appending the output to a std::string before the library objects are released. The
 * animated PNG path encodes both images as ordinary PNGs first, then lifts out their compressed
 * data and wraps it in hand-built chunks. The BMP writer and the JPEG scan repeater work on the
 * bytes directly.
 */
#include "image_fixtures.hpp"

#include <gif_lib.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>

namespace kelvoran::testing {

RawImage pattern_image(std::uint32_t width, std::uint32_t height, unsigned channels) {
  RawImage image{width, height, channels, {}};
  image.samples.resize(std::size_t{width} * height * channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.samples.data() + (std::size_t{y} * width + x) * channels;
      // Red runs from 0 in the first column to 255 in the last: at width 5, column 2 gives 2 * 255
      // / 4 = 127. A side of one pixel takes 0, which avoids dividing by zero.
      const unsigned r = width > 1 ? x * 255 / (width - 1) : 0;
      const unsigned g = height > 1 ? y * 255 / (height - 1) : 0;
      // An 8 x 8 checkerboard: pixel (8, 0) gives 1 ^ 0 = 1 and so 200, pixel (8, 8) gives 1 ^ 1 =
      // 0 and so 40.
      const unsigned b = ((x / 8) ^ (y / 8)) & 1 ? 200 : 40;
      // Alpha stays within 192 to 255, falling by one per step right or down and starting again
      // after 64 steps.
      const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                    static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(255 - (x + y) % 64)};
      if (channels == 1) p[0] = static_cast<std::uint8_t>((r + g + b) / 3);
      if (channels == 2) {
        p[0] = static_cast<std::uint8_t>((r + g + b) / 3);
        p[1] = rgba[3];
      }
      // Three channels copy only the colour, four take alpha too. The source has four bytes, so
      // channels must not exceed 4.
      if (channels >= 3) std::memcpy(p, rgba, channels);
    }
  }
  return image;
}

RawImage solid_image(std::uint32_t width, std::uint32_t height, unsigned channels, std::vector<std::uint8_t> value) {
  RawImage image{width, height, channels, {}};
  image.samples.resize(std::size_t{width} * height * channels);
  // Samples are interleaved, so i % channels is the channel: with 3 channels, sample 7 takes
  // value[1]. The vector needs at least `channels` entries.
  for (std::size_t i = 0; i < image.samples.size(); ++i) image.samples[i] = value[i % channels];
  return image;
}

std::string jpeg_file(const RawImage& image, int quality, bool progressive) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // The error manager must be in place before jpeg_create_compress, which may already report
  // through it. The standard one exits the process on a fatal error.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Given a null buffer, the library allocates and grows its own. The pointer and size are final
  // only after jpeg_finish_compress, and the caller has to free the memory.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = static_cast<int>(image.channels);
  cinfo.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space, so that is set earlier; they would also overwrite
  // quality and progression, so those come later.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline itself, which is what ends the loop.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixel(0, cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

std::string jpeg_with_repeated_last_scan(const std::string& jpeg, unsigned copies) {
  // Plain char may be signed, and then 0xFF would compare as -1; the cast keeps the marker tests
  // valid.
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(jpeg[at]); };
  std::size_t last_scan = std::string::npos, scan_end = 0;
  // Walk the segments after SOI; a scan's entropy-coded data runs to the next marker that is
  // neither a stuffed 0xFF00 nor a restart marker.
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && byte(at) == 0xFF && byte(at + 1) != 0xD9) {
    // The big-endian length counts its own two bytes but not the marker: length 8 at offset 100
    // puts the next segment at 110.
    const std::size_t length = (std::size_t{byte(at + 2)} << 8) | byte(at + 3);
    std::size_t next = at + 2 + length;
    if (byte(at + 1) == 0xDA) {
      while (next + 1 < jpeg.size() &&
             !(byte(next) == 0xFF && byte(next + 1) != 0 && (byte(next + 1) < 0xD0 || byte(next + 1) > 0xD7))) {
        ++next;
      }
      // Each later scan overwrites these, so the last one remains. scan_end is the offset of the
      // marker that follows its data.
      last_scan = at;
      scan_end = next;
    }
    at = next;
  }
  if (last_scan == std::string::npos) return jpeg;
  const std::string scan = jpeg.substr(last_scan, scan_end - last_scan);
  // The prefix already holds the scan once. With a scan at 100 to 300 and copies = 2, the result
  // is bytes 0 to 300, the 200 scan bytes twice more, then everything from 300 on.
  std::string out = jpeg.substr(0, scan_end);
  out.reserve(jpeg.size() + scan.size() * copies);
  for (unsigned i = 0; i < copies; ++i) out += scan;
  out += jpeg.substr(scan_end);
  return out;
}

namespace {

// The io pointer is the output string handed to png_set_write_fn.
void png_append(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void png_flush(png_structp) {}

}  // namespace

std::string png_file_raw(std::uint32_t width, std::uint32_t height, int colour_type, int bit_depth, bool interlaced,
                         const std::vector<std::uint8_t>& rows, const std::vector<std::uint8_t>& palette,
                         const std::vector<std::uint8_t>& transparency) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png_file_raw failed");
  }
  png_set_write_fn(png, &out, png_append, png_flush);
  png_set_IHDR(png, info, width, height, bit_depth, colour_type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> colours;
  // Only whole triples count: 7 palette bytes give two colours and the last byte is ignored.
  for (std::size_t i = 0; i + 2 < palette.size(); i += 3) colours.push_back({palette[i], palette[i + 1], palette[i + 2]});
  if (!colours.empty()) png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
  png_color_16 trans_colour{};
  if (!transparency.empty()) {
    // A palette image carries one alpha value per palette entry; gray and RGB images instead name
    // a single colour that is transparent, with the first value serving as both gray and red.
    if (colour_type == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, transparency.data(), static_cast<int>(transparency.size()), nullptr);
    } else {
      trans_colour.gray = transparency[0];
      trans_colour.red = transparency[0];
      trans_colour.green = transparency.size() > 1 ? transparency[1] : 0;
      trans_colour.blue = transparency.size() > 2 ? transparency[2] : 0;
      png_set_tRNS(png, info, nullptr, 0, &trans_colour);
    }
  }
  png_write_info(png, info);
  // libpng knows the packed row length once the header is set: 10 pixels of 1 bit take 2 bytes.
  // `rows` must hold height times this many bytes, also when interlaced, as png_write_image makes
  // the Adam7 passes itself.
  const std::size_t stride = png_get_rowbytes(png, info);
  std::vector<png_bytep> pointers(height);
  for (std::uint32_t y = 0; y < height; ++y) pointers[y] = const_cast<png_bytep>(rows.data() + y * stride);
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string png_file(const RawImage& image, bool interlaced) {
  // Indexed by channel count; slot 0 is a filler, so only 1 to 4 are valid.
  static const int kTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                               PNG_COLOR_TYPE_RGB_ALPHA};
  return png_file_raw(image.width, image.height, kTypes[image.channels], 8, interlaced, image.samples);
}

namespace {

// PNG stores its integers big-endian, unlike the BMP helpers further down.
void put_u32(std::string& s, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  s.append(b, 4);
}

void put_u16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v));
}

// The CRC covers type and data but not the length, and the length counts the data alone: 8 data
// bytes make a 20-byte chunk.
std::string chunk(const char* type, const std::string& data) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  return out;
}

// The concatenated IDAT data of a PNG file.
std::string idat_data(const std::string& png) {
  std::string data;
  // Starts behind the 8-byte signature. Each chunk has 12 bytes around its data, so 100 data bytes
  // move the offset by 112. Several IDAT chunks form one zlib stream, hence the joining.
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
    const std::uint32_t length = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    if (png.compare(at + 4, 4, "IDAT") == 0) data += png.substr(at + 8, length);
    at += 12 + length;
  }
  return data;
}

// Builds the 26-byte fcTL body: a full frame at offset (0, 0), shown for 1/10 second.
std::string frame_control(std::uint32_t sequence, std::uint32_t width, std::uint32_t height) {
  std::string fc;
  put_u32(fc, sequence);
  put_u32(fc, width);
  put_u32(fc, height);
  put_u32(fc, 0);
  put_u32(fc, 0);
  put_u16(fc, 1);
  put_u16(fc, 10);
  fc.push_back(0);  // dispose none
  fc.push_back(0);  // blend source
  return fc;
}

}  // namespace

std::string apng_file(const RawImage& first, const RawImage& second) {
  const std::string a = png_file(first), b = png_file(second);
  // IHDR takes 25 bytes: 12 of framing and 13 of data. The second frame is decoded under this
  // header too, so it must share its colour type and depth.
  std::string out = a.substr(0, 8 + 25);  // signature and IHDR
  std::string actl;
  // Two frames, and a play count of 0, which means endless looping.
  put_u32(actl, 2);
  put_u32(actl, 0);
  out += chunk("acTL", actl);
  // A frame control ahead of IDAT makes the default image the first frame of the animation.
  out += chunk("fcTL", frame_control(0, first.width, first.height));
  out += chunk("IDAT", idat_data(a));
  std::string fdat;
  // fdAT data starts with a sequence number from the counter it shares with fcTL: 0 and 1 went to
  // the frame controls, so this is 2.
  put_u32(fdat, 2);
  fdat += idat_data(b);
  out += chunk("fcTL", frame_control(1, second.width, second.height));
  out += chunk("fdAT", fdat);
  out += chunk("IEND", "");
  return out;
}

namespace {

// giflib compares the returned count with the length it asked for, and a smaller one counts as a
// write error.
int gif_append(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  return length;
}

}  // namespace

std::string gif_file(std::uint32_t screen_width, std::uint32_t screen_height, const std::vector<std::uint8_t>& palette,
                     const std::vector<GifFrame>& frames) {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_append, &error);
  // A GIF colour table has a power-of-two size: 5 colours (15 bytes) go from 2 through 4 to 8
  // entries, and the spare ones stay black.
  int colours = 2;
  while (colours * 3 < static_cast<int>(palette.size())) colours *= 2;
  std::vector<GifColorType> table(static_cast<std::size_t>(colours));
  for (std::size_t i = 0; i * 3 + 2 < palette.size(); ++i) table[i] = {palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]};
  ColorMapObject* map = GifMakeMapObject(colours, table.data());
  // The version goes out with the screen descriptor, so it is chosen first; true selects GIF89a,
  // which defines the graphics control extension used below.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, static_cast<int>(screen_width), static_cast<int>(screen_height), 8, 0, map);
  for (const GifFrame& frame : frames) {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.DelayTime = 10;
    control.TransparentColor = frame.transparent;
    GifByteType ext[4];
    const std::size_t n = EGifGCBToExtension(&control, ext);
    // A graphics control extension applies to the image that follows it, so it precedes the
    // descriptor.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    EGifPutImageDesc(gif, static_cast<int>(frame.left), static_cast<int>(frame.top), static_cast<int>(frame.width),
                     static_cast<int>(frame.height), frame.interlaced, nullptr);
    std::vector<GifPixelType> line(frame.width);
    // EGifPutLine takes a mutable row, so each one is copied out of the const frame first.
    auto put_row = [&](std::uint32_t row) {
      std::memcpy(line.data(), frame.indices.data() + std::size_t{row} * frame.width, frame.width);
      EGifPutLine(gif, line.data(), static_cast<int>(frame.width));
    };
    // giflib writes rows in the order they come, so interlacing is done here: height 10 gives 0,
    // 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    if (frame.interlaced) {
      const std::uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (std::uint32_t row = start[pass]; row < frame.height; row += step[pass]) put_row(row);
      }
    } else {
      for (std::uint32_t row = 0; row < frame.height; ++row) put_row(row);
    }
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

std::string webp_lossless_file(const RawImage& image) {
  RawImage rgba = image;
  // The encoder call below reads four bytes per pixel, so RGB is widened with opaque alpha.
  if (image.channels == 3) {
    rgba.channels = 4;
    rgba.samples.resize(std::size_t{image.width} * image.height * 4);
    for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i) {
      std::memcpy(&rgba.samples[i * 4], &image.samples[i * 3], 3);
      rgba.samples[i * 4 + 3] = 255;
    }
  }
  std::uint8_t* output = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(rgba.samples.data(), static_cast<int>(image.width),
                                                  static_cast<int>(image.height), static_cast<int>(image.width * 4), &output);
  std::string out(reinterpret_cast<const char*>(output), size);
  WebPFree(output);
  return out;
}

std::string webp_lossy_file(const RawImage& image, float quality) {
  std::uint8_t* output = nullptr;
  const int stride = static_cast<int>(image.width * image.channels);
  // Anything but 4 channels is read as RGB, so the image must have 3 or 4.
  const std::size_t size = image.channels == 4
                               ? WebPEncodeRGBA(image.samples.data(), static_cast<int>(image.width), static_cast<int>(image.height), stride, quality, &output)
                               : WebPEncodeRGB(image.samples.data(), static_cast<int>(image.width), static_cast<int>(image.height), stride, quality, &output);
  std::string out(reinterpret_cast<const char*>(output), size);
  WebPFree(output);
  return out;
}

std::string webp_animation_file(const std::vector<RawImage>& frames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  // The first frame sets the canvas, so the list must not be empty, and each frame needs w * h * 4
  // bytes.
  const int w = static_cast<int>(frames.front().width), h = static_cast<int>(frames.front().height);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(w, h, &options);
  int timestamp = 0;
  for (const RawImage& frame : frames) {
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = w;
    picture.height = h;
    // Makes the import fill the ARGB plane, which lossless coding works from, instead of
    // converting to YUV.
    picture.use_argb = 1;
    WebPPictureImportRGBA(&picture, frame.samples.data(), w * 4);
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += 100;
  }
  // The null frame closes the animation, and its timestamp ends the last frame: three frames start
  // at 0, 100 and 200 ms, and 300 gives the third its 100 ms.
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

namespace {

void put_le32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void put_le16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::string bmp_file(const RawImage& image, bool top_down) {
  const bool alpha = image.channels == 4;
  const std::uint32_t header_size = alpha ? 108 : 40;
  // BMP rows are padded to a multiple of 4 bytes: width 5 needs 15 and takes (15 + 3) / 4 * 4 =
  // 16. Four-byte pixels need no padding.
  const std::uint32_t stride = alpha ? image.width * 4 : (image.width * 3 + 3) / 4 * 4;
  const std::uint32_t offset = 14 + header_size;
  std::string out = "BM";
  put_le32(out, offset + stride * image.height);
  put_le32(out, 0);
  put_le32(out, offset);
  put_le32(out, header_size);
  put_le32(out, image.width);
  // A negative height marks top-down rows: height 2 is stored as 0xFFFFFFFE.
  put_le32(out, top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(image.height)) : image.height);
  put_le16(out, 1);
  put_le16(out, alpha ? 32 : 24);
  put_le32(out, alpha ? 3 : 0);  // BI_BITFIELDS for the alpha layout
  put_le32(out, stride * image.height);
  put_le32(out, 2835);
  put_le32(out, 2835);
  put_le32(out, 0);
  put_le32(out, 0);
  if (alpha) {
    // Masks in the order red, green, blue, alpha. Read as a little-endian word, they match the B,
    // G, R, A bytes written per pixel.
    put_le32(out, 0x00ff0000);
    put_le32(out, 0x0000ff00);
    put_le32(out, 0x000000ff);
    put_le32(out, 0xff000000);
    put_le32(out, 0x73524742);  // "sRGB"
    // These 48 zero bytes complete the 108-byte header: 40 + 16 for the masks + 4 for the colour
    // space + 48.
    for (int i = 0; i < 12; ++i) put_le32(out, 0);
  }
  for (std::uint32_t row = 0; row < image.height; ++row) {
    // Bottom-up files begin with the lowest row: at height 3, file row 0 takes y = 2.
    const std::uint32_t y = top_down ? row : image.height - 1 - row;
    std::string line;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.pixel(x, y);
      line.push_back(static_cast<char>(p[2]));
      line.push_back(static_cast<char>(p[1]));
      line.push_back(static_cast<char>(p[0]));
      if (alpha) line.push_back(static_cast<char>(p[3]));
    }
    line.resize(stride, '\0');
    out += line;
  }
  return out;
}

}  // namespace kelvoran::testing
