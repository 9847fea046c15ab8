// GIF through giflib: the first frame, drawn at its place on the logical screen as RGBA.
// Screen pixels the frame does not cover, and the frame's transparent index, are (0, 0, 0, 0).
// Records are read one by one, so later frames are never decoded or held.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "analysis/image/image_decoders.hpp"

namespace kelvoran::codec_detail {
namespace {

struct GifSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
};

int read_bytes(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  if (length <= 0) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), source->size - source->offset);
  std::memcpy(out, source->data + source->offset, n);
  source->offset += n;
  return static_cast<int>(n);
}

struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int ignored = 0;
    if (gif) DGifCloseFile(gif, &ignored);
  }
};

CodecError gif_error(int code) {
  const char* text = GifErrorString(code);
  return CodecError{fmt::format("GIF: {}", text ? text : "damaged data")};
}

}  // namespace

CodecResult<DecodedImage> decode_gif(std::span<const std::uint8_t> bytes) {
  GifSource source{bytes.data(), bytes.size(), 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, read_bytes, &error);
  if (!gif) return gif_error(error);
  GifCloser closer{gif};

  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return gif_error(gif->Error);
    if (record == TERMINATE_RECORD_TYPE) return CodecError{"GIF: the file holds no image"};
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return gif_error(gif->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock control;
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
      }
      while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return gif_error(gif->Error);
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return gif_error(gif->Error);
    break;
  }

  const GifImageDesc& desc = gif->Image;
  if (desc.Width <= 0 || desc.Height <= 0) return CodecError{"GIF: the first frame has no pixels"};
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!map || !map->Colors || map->ColorCount <= 0) return CodecError{"GIF: the first frame has no colour table"};

  const std::uint32_t frame_w = static_cast<std::uint32_t>(desc.Width);
  const std::uint32_t frame_h = static_cast<std::uint32_t>(desc.Height);
  const std::uint32_t left = static_cast<std::uint32_t>(std::max(0, desc.Left));
  const std::uint32_t top = static_cast<std::uint32_t>(std::max(0, desc.Top));
  std::uint32_t canvas_w = gif->SWidth > 0 ? static_cast<std::uint32_t>(gif->SWidth) : left + frame_w;
  std::uint32_t canvas_h = gif->SHeight > 0 ? static_cast<std::uint32_t>(gif->SHeight) : top + frame_h;
  // The frame's own pixels are decoded whether or not they fall on the screen: bound both.
  if (auto too_big = check_decode_size(frame_w, frame_h, 4, 1)) return *too_big;
  if (auto too_big = check_decode_size(canvas_w, canvas_h, 4, 1)) return *too_big;

  // The frame's indices are read first, growing with the data actually decoded, and the screen
  // is allocated only once they are all there: a few damaged bytes that declare a huge screen
  // or frame end in an error before any large allocation.
  std::vector<GifPixelType> indices;
  indices.reserve(std::min<std::size_t>(std::size_t{frame_w} * frame_h, std::size_t{1} << 20));
  std::vector<GifPixelType> line(frame_w);
  std::vector<std::uint32_t> row_order;
  if (desc.Interlace) {
    static constexpr std::uint32_t kStart[4] = {0, 4, 2, 1};
    static constexpr std::uint32_t kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (std::uint32_t row = kStart[pass]; row < frame_h; row += kStep[pass]) row_order.push_back(row);
    }
  }
  for (std::uint32_t i = 0; i < frame_h; ++i) {
    if (DGifGetLine(gif, line.data(), static_cast<int>(frame_w)) == GIF_ERROR) return gif_error(gif->Error);
    indices.insert(indices.end(), line.begin(), line.end());
  }

  DecodedImage image = make_image(canvas_w, canvas_h, ColourType::Rgba8);
  for (std::uint32_t i = 0; i < frame_h; ++i) {
    const std::uint32_t row = desc.Interlace ? row_order[i] : i;
    const std::uint64_t y = std::uint64_t{top} + row;
    if (y >= canvas_h) continue;
    const GifPixelType* source = indices.data() + std::size_t{i} * frame_w;
    std::uint8_t* out = image.samples8.data() + y * canvas_w * 4;
    for (std::uint32_t x = 0; x < frame_w; ++x) {
      const std::uint64_t cx = std::uint64_t{left} + x;
      if (cx >= canvas_w) break;
      const int index = source[x];
      if (index == transparent) continue;  // stays (0, 0, 0, 0)
      std::uint8_t* p = out + cx * 4;
      if (index >= map->ColorCount) {
        p[0] = p[1] = p[2] = 0;  // an index beyond the table shows as black
      } else {
        p[0] = map->Colors[index].Red;
        p[1] = map->Colors[index].Green;
        p[2] = map->Colors[index].Blue;
      }
      p[3] = 255;
    }
  }
  return image;
}

}  // namespace kelvoran::codec_detail
