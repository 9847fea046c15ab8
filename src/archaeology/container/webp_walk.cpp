// The WebP (RIFF) chunk walk. WebP has no end marker: a walk that ends exactly at the last
// byte is complete; one whose last chunk header or data is cut short is truncated.
#include "archaeology/container/byte_view.hpp"
#include "archaeology/container/container_walks.hpp"
#include "archaeology/exif/exif_block.hpp"
#include "archaeology/exif/xmp_packet.hpp"

namespace kelvoran::container_detail {

namespace {

// Width and alpha yield to what an earlier VP8X or ALPH chunk set.
void read_vp8(ByteView d, ContainerReport& report) {
  report.compression = "VP8 LOSSY";
  report.colour_model = "YCbCr 4:2:0";
  if (!report.declared_alpha) report.declared_alpha = false;
  // The three bytes 9D 01 2A are the start code of a VP8 key frame; the dimensions follow it.
  if (d.size() >= 10 && d.u8(3) == 0x9D && d.u8(4) == 0x01 && d.u8(5) == 0x2A && !report.width) {
    // The low 14 bits are the width and the top two a scaling hint, so 0x4280 gives 640.
    report.width = d.le16(6) & 0x3FFF;
    report.height = d.le16(8) & 0x3FFF;
  }
}

void read_vp8l(ByteView d, ContainerReport& report) {
  report.compression = "VP8L LOSSLESS";
  report.colour_model = "RGBA";
  if (d.size() < 5 || d.u8(0) != 0x2F) return;
  // Packed from the lowest bit: 14 bits of width minus one, 14 of height minus one, then the alpha
  // bit. A 640-pixel width is stored as 639.
  const std::uint32_t w = d.le32(1);
  if (!report.width) {
    report.width = (w & 0x3FFF) + 1;
    report.height = ((w >> 14) & 0x3FFF) + 1;
  }
  if (!report.declared_alpha) report.declared_alpha = ((w >> 28) & 1) != 0;
}

// This label stays only if no top-level VP8 or VP8L chunk follows to replace it, as in an
// animation, whose image data lies inside ANMF chunks that the walk does not enter.
void read_vp8x(ByteView d, ContainerReport& report) {
  report.compression = "WEBP EXTENDED";
  if (d.size() == 0) {
    report.animated = false;
    return;
  }
  const std::uint8_t f = d.u8(0);
  report.animated = (f & 0x02) != 0;
  if (f & 0x10) report.declared_alpha = true;
  if (f & 0x08) report.has_exif = true;
  if (f & 0x04) report.has_xmp = true;
  if (d.size() >= 10) {
    // The canvas size is stored minus one in 24 bits, so 1919 means 1920.
    report.width = 1 + d.le24(4);
    report.height = 1 + d.le24(7);
  }
}

}  // namespace

void walk_webp(ByteView b, ReportDraft& draft) {
  ContainerReport& report = draft.report();
  std::uint32_t frames = 0;
  // Skips "RIFF", the file size and "WEBP".
  std::uint64_t p = 12;
  while (p < b.size() && !b.wanted_more()) {
    if (!b.has(p, 8)) {
      report.truncated = true;
      break;
    }
    const std::uint64_t size = b.le32(p + 4);
    if (!b.has(p + 8, size)) {
      report.truncated = true;
      break;
    }
    const ByteView id = b.sub(p, 4);
    const ByteView d = b.sub(p + 8, size);
    if (id.starts_with("VP8 ")) {
      read_vp8(d, report);
    } else if (id.starts_with("VP8L")) {
      read_vp8l(d, report);
    } else if (id.starts_with("VP8X")) {
      read_vp8x(d, report);
    } else if (id.starts_with("ALPH")) {
      report.declared_alpha = true;
    } else if (id.starts_with("ANMF")) {
      if (frames < UINT32_MAX) ++frames;
    } else if (id.starts_with("ICCP")) {
      report.icc_profile = "embedded ICC profile";
    } else if (id.starts_with("EXIF")) {
      report.has_exif = true;
      read_exif_block(d.span(), draft);
    } else if (id.starts_with("XMP ")) {
      report.has_xmp = true;
      read_xmp_packet(d.span(), draft);
    }
    // RIFF pads odd chunks to an even length: size 5 advances 14 bytes. If the last pad byte is
    // absent, p passes the end and the loop stops without marking truncation.
    p += 8 + size + (size & 1);
  }
  // Counted frames overrule the VP8X animation flag: a single frame is a still image. Without ANMF
  // chunks the flag stands.
  if (frames > 0) {
    report.frame_count = frames;
    report.animated = frames != 1;
  }
}

}  // namespace kelvoran::container_detail
