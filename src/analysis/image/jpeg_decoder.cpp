// JPEG through libjpeg-turbo with the fixed accurate integer IDCT (JDCT_ISLOW), so the same file
// always decodes to the same pixels. libjpeg reports errors by longjmp: the functions that call
// setjmp hold no C++ objects, and everything they fill is owned by the caller.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "analysis/image/image_decoders.hpp"

namespace kelvoran::codec_detail {
namespace {

// A progressive file can repeat scans to make decoding arbitrarily slow; real files use few.
constexpr int kMaxScans = 500;
// Each scan decodes every block of the components it covers, so a few hundred scans over a large
// image cost tens of seconds. The decoding work is bounded by the blocks of all scans together:
// this many costs about 2.5 s in the costliest scans (refinements) on a busy desktop core. The
// usual progressive script (ten scans) stays below it up to about 140 megapixels at 4:4:4 and
// beyond the decode size limit at 4:2:0; a 24-megapixel 4:2:0 photo needs about 5 million.
constexpr std::uint64_t kMaxScanBlocks = 32'000'000;
constexpr const char* kTooMuchScanWork = "the scans of this JPEG file need more decoding work than an image may take";

struct JpegError {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX + 32];
};

[[noreturn]] void fail_with(j_common_ptr cinfo, const char* text) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  copy_message(err->message, sizeof err->message, text);
  std::longjmp(err->jump, 1);
}

void on_error(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  fail_with(cinfo, text);
}

// Warnings are ignored, except the end of the data: a truncated file is not an image.
void on_message(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) fail_with(cinfo, "the data ends prematurely");
}

// The progress monitor with the blocks charged so far; libjpeg hands back the `base` pointer.
struct ScanBudget {
  jpeg_progress_mgr base;
  int charged_scan = 0;   // the last scan whose blocks were added
  std::uint64_t blocks = 0;
};

// Called before each piece of input is consumed, so a scan is charged as soon as its header has
// been read and refused before any of its blocks are decoded.
void on_progress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) fail_with(cinfo, "JPEG file has too many scans");
  auto* budget = reinterpret_cast<ScanBudget*>(cinfo->progress);
  if (d->input_scan_number == budget->charged_scan) return;
  budget->charged_scan = d->input_scan_number;
  for (int i = 0; i < d->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
    const jpeg_component_info* component = d->cur_comp_info[i];
    if (component) budget->blocks += std::uint64_t{component->width_in_blocks} * component->height_in_blocks;
  }
  if (budget->blocks > kMaxScanBlocks) fail_with(cinfo, kTooMuchScanWork);
}

// The blocks the scans written in the file cover together, counted from their headers before
// anything is decoded, so a file of many scans is refused at once; counting stops past the limit.
// The walk follows the markers only as far as it can read them: anything it cannot follow is left
// to the progress monitor, which charges every scan libjpeg actually starts.
std::uint64_t declared_scan_blocks(const jpeg_decompress_struct& cinfo, const std::uint8_t* data, std::size_t size) {
  std::uint64_t blocks = 0;
  std::size_t at = 2;  // after SOI
  while (at + 1 < size && blocks <= kMaxScanBlocks) {
    if (data[at] != 0xFF) return blocks;
    const std::uint8_t marker = data[at + 1];
    if (marker == 0xFF) { ++at; continue; }  // fill byte
    if (marker == 0xD9) return blocks;       // EOI
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { at += 2; continue; }
    if (at + 4 > size) return blocks;
    const std::size_t length = (std::size_t{data[at + 2]} << 8) | data[at + 3];
    if (length < 2 || at + 2 + length > size) return blocks;
    std::size_t next = at + 2 + length;
    if (marker == 0xDA) {
      const unsigned in_scan = length >= 3 ? data[at + 4] : 0;
      for (unsigned k = 0; k < in_scan && 5 + 2 * k < length + 2; ++k) {
        const int id = data[at + 5 + 2 * k];
        for (int c = 0; c < cinfo.num_components; ++c) {
          const jpeg_component_info& component = cinfo.comp_info[c];
          if (component.component_id != id) continue;
          blocks += std::uint64_t{component.width_in_blocks} * component.height_in_blocks;
          break;
        }
      }
      // The entropy-coded data runs to the next marker other than a stuffed zero or a restart.
      while (next + 1 < size) {
        const auto* found = static_cast<const std::uint8_t*>(std::memchr(data + next, 0xFF, size - next - 1));
        if (!found) return blocks;
        next = static_cast<std::size_t>(found - data);
        const std::uint8_t after = data[next + 1];
        if (after != 0 && (after < 0xD0 || after > 0xD7)) break;
        next += 2;
      }
    }
    at = next;
  }
  return blocks;
}

struct JpegHeader {
  std::uint32_t full_width = 0;   // the image's own size
  std::uint32_t full_height = 0;
  std::uint32_t width = 0;        // the size decoded (smaller when a covering scale was chosen)
  std::uint32_t height = 0;
  int components = 0;   // of the decoder's output
  bool cmyk = false;    // output is CMYK (Adobe-inverted) and is turned into RGB
};

// Step 1: read the header and choose the output colour space.
// The smallest scale M/8 whose output (libjpeg rounds each side up) still covers the size a
// picture of at most `edge` pixels on its longest side has: the image's sides times
// min(edge / width, edge / height), rounded, at least 1. 8 (no scaling) when nothing is larger.
unsigned covering_scale(std::uint32_t width, std::uint32_t height, std::uint32_t edge) {
  if (edge == 0 || width == 0 || height == 0 || (width <= edge && height <= edge)) return 8;
  const double ratio = std::min(static_cast<double>(edge) / width, static_cast<double>(edge) / height);
  const double target_w = std::max(1.0, std::round(width * ratio));
  const double target_h = std::max(1.0, std::round(height * ratio));
  for (unsigned m = 1; m < 8; ++m) {
    const double w = std::ceil(static_cast<double>(width) * m / 8.0);
    const double h = std::ceil(static_cast<double>(height) * m / 8.0);
    if (w >= target_w && h >= target_h) return m;
  }
  return 8;
}

bool read_header(jpeg_decompress_struct* cinfo, JpegError* err, const std::uint8_t* data, std::size_t size,
                 std::uint32_t cover_edge, JpegHeader* header) {
  if (setjmp(err->jump)) return false;
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(cinfo, TRUE);
  cinfo->dct_method = JDCT_ISLOW;
  // Chroma upsampling is pinned as well (the library's smooth upsampling, set rather than
  // assumed), so decoded pixels and the fingerprints made from them never drift.
  cinfo->do_fancy_upsampling = TRUE;
  cinfo->do_block_smoothing = TRUE;
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE: cinfo->out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: cinfo->out_color_space = JCS_CMYK; break;
    default: cinfo->out_color_space = JCS_RGB; break;
  }
  jpeg_calc_output_dimensions(cinfo);
  header->full_width = cinfo->output_width;
  header->full_height = cinfo->output_height;
  if (const unsigned m = covering_scale(cinfo->output_width, cinfo->output_height, cover_edge); m != 8) {
    cinfo->scale_num = m;
    cinfo->scale_denom = 8;
    jpeg_calc_output_dimensions(cinfo);
  }
  header->width = cinfo->output_width;
  header->height = cinfo->output_height;
  header->components = cinfo->output_components;
  header->cmyk = cinfo->out_color_space == JCS_CMYK;
  return true;
}

// Step 2: decode every scanline into `out` (rows of width x out_components bytes); CMYK rows go
// through `cmyk_row` and are converted to RGB.
bool read_pixels(jpeg_decompress_struct* cinfo, JpegError* err, std::uint8_t* out, std::uint8_t* cmyk_row) {
  if (setjmp(err->jump)) return false;
  jpeg_start_decompress(cinfo);
  const std::size_t width = cinfo->output_width;
  const std::size_t stride = width * (cmyk_row ? 3 : static_cast<std::size_t>(cinfo->output_components));
  while (cinfo->output_scanline < cinfo->output_height) {
    std::uint8_t* row = out + std::size_t{cinfo->output_scanline} * stride;
    JSAMPROW target = cmyk_row ? cmyk_row : row;
    if (jpeg_read_scanlines(cinfo, &target, 1) != 1) fail_with(reinterpret_cast<j_common_ptr>(cinfo), "the data ends prematurely");
    if (cmyk_row) {
      // Adobe writes CMYK inverted: each stored value is 255 minus the ink.
      for (std::size_t x = 0; x < width; ++x) {
        const unsigned c = cmyk_row[4 * x], m = cmyk_row[4 * x + 1], y = cmyk_row[4 * x + 2], k = cmyk_row[4 * x + 3];
        row[3 * x] = static_cast<std::uint8_t>((c * k + 127) / 255);
        row[3 * x + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        row[3 * x + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
      }
    }
  }
  return true;
}

bool create(jpeg_decompress_struct* cinfo, JpegError* err) {
  if (setjmp(err->jump)) return false;
  jpeg_create_decompress(cinfo);
  return true;
}

struct DecompressGuard {
  jpeg_decompress_struct* cinfo;
  ~DecompressGuard() { jpeg_destroy_decompress(cinfo); }
};

}  // namespace

CodecResult<DecodedImage> decode_jpeg(std::span<const std::uint8_t> bytes) {
  return decode_jpeg_covering(bytes, 0, nullptr, nullptr);
}

CodecResult<DecodedImage> decode_jpeg_covering(std::span<const std::uint8_t> bytes, std::uint32_t cover_edge,
                                               std::uint32_t* full_width, std::uint32_t* full_height) {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  JpegError err;
  std::memset(&err, 0, sizeof err);
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = on_error;
  err.base.emit_message = on_message;
  ScanBudget progress;
  std::memset(&progress.base, 0, sizeof progress.base);
  progress.base.progress_monitor = on_progress;

  if (!create(&cinfo, &err)) return CodecError{std::string("JPEG: ") + err.message};
  DecompressGuard guard{&cinfo};
  cinfo.progress = &progress.base;
  // Coefficient buffers of progressive files live in libjpeg's own memory: cap them too.
  cinfo.mem->max_memory_to_use = static_cast<long>(kMaxDecodeBytes);

  JpegHeader header;
  if (!read_header(&cinfo, &err, bytes.data(), bytes.size(), cover_edge, &header)) {
    return CodecError{std::string("JPEG: ") + err.message};
  }
  if (declared_scan_blocks(cinfo, bytes.data(), bytes.size()) > kMaxScanBlocks) {
    return CodecError{std::string("JPEG: ") + kTooMuchScanWork};
  }
  const unsigned channels = header.cmyk ? 3u : static_cast<unsigned>(header.components);
  if (channels != 1 && channels != 3) return CodecError{"JPEG: unsupported colour layout"};
  if (auto too_big = check_decode_size(header.width, header.height, channels, 1)) return *too_big;

  DecodedImage image = make_image(header.width, header.height, channels == 1 ? ColourType::L8 : ColourType::Rgb8);
  std::vector<std::uint8_t> cmyk_row(header.cmyk ? std::size_t{header.width} * 4 : 0);
  if (!read_pixels(&cinfo, &err, image.samples8.data(), header.cmyk ? cmyk_row.data() : nullptr)) {
    return CodecError{std::string("JPEG: ") + err.message};
  }
  // The remaining markers are not needed; jpeg_destroy_decompress releases everything.
  if (full_width) *full_width = header.full_width;
  if (full_height) *full_height = header.full_height;
  return image;
}

}  // namespace kelvoran::codec_detail
