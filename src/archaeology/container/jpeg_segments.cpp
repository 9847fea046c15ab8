/*
 * Walks a JPEG's marker segments up to the first scan and adds to the draft what their headers
 * declare. run finds the bounds of each segment, and read_segment passes the payload, which lies
 * wholly within the bytes, to the reader for its marker. Quantisation tables and frame components
 * are kept in the walk until it ends, since the quality estimate uses both and they may come in
 * either order.
 */
#include "archaeology/container/jpeg_segments.hpp"

#include <fmt/format.h>

#include "archaeology/container/byte_view.hpp"
#include "archaeology/container/jpeg_quality.hpp"
#include "archaeology/container/printable_text.hpp"
#include "archaeology/exif/exif_block.hpp"
#include "archaeology/exif/xmp_packet.hpp"

namespace kelvoran {

namespace {

// The namespace identifier that opens an XMP packet in a JPEG, with its zero byte.
constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};

// C4, C8 and CC lie in the range of frame headers but are none: Huffman tables, a reserved code
// and arithmetic coding conditions.
bool is_frame_header(std::uint8_t m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

std::string_view frame_compression(std::uint8_t m) {
  switch (m) {
    case 0xC0: return "BASELINE JPEG, HUFFMAN";
    case 0xC1: return "EXTENDED SEQUENTIAL JPEG, HUFFMAN";
    case 0xC2: return "PROGRESSIVE JPEG, HUFFMAN";
    case 0xC3: return "LOSSLESS JPEG, HUFFMAN";
    case 0xC9: return "EXTENDED SEQUENTIAL JPEG, ARITHMETIC";
    case 0xCA: return "PROGRESSIVE JPEG, ARITHMETIC";
    case 0xCB: return "LOSSLESS JPEG, ARITHMETIC";
    default: return "JPEG";
  }
}

class JpegWalk {
 public:
  JpegWalk(ByteView bytes, ReportDraft& draft) : bytes_(bytes), draft_(draft) {}

  void run();

 private:
  enum class Step { NEXT, STOP };
  Step read_segment(std::uint8_t marker, ByteView payload);
  void read_frame_header(std::uint8_t marker, ByteView p);
  void read_quantisation_tables(ByteView p);
  void read_jfif(ByteView p);
  void read_icc(ByteView p);
  void stop_truncated() { draft_.report().truncated = true; }

  ByteView bytes_;
  ReportDraft& draft_;
  std::vector<JpegComponent> components_;
  QuantisationTable luminance_{};
  bool have_luminance_ = false;
  std::uint64_t table_count_ = 0;
};

void JpegWalk::run() {
  const std::uint64_t n = bytes_.size();
  // Steps over the two-byte start marker, which is not checked here.
  std::uint64_t p = 2;
  for (;;) {
    if (p >= n) {
      stop_truncated();
      break;
    }
    if (bytes_.u8(p) != 0xFF) {
      draft_.add_note("Segment walk stopped: expected a marker and found none.");
      break;
    }
    if (!bytes_.has(p + 1, 1)) {
      stop_truncated();
      break;
    }
    const std::uint8_t m = bytes_.u8(p + 1);
    // These carry no length field. A second 0xFF is padding, so p moves by one and that byte is
    // tried as the start of a marker: in FF FF DB the walk goes on at FF DB.
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7) || m == 0xFF) {
      p += m == 0xFF ? 1 : 2;
      continue;  // the top of the loop stops, truncated, when p reaches n
    }
    if (m == 0xD9) break;
    if (!bytes_.has(p, 4)) {
      stop_truncated();
      break;
    }
    const std::uint64_t length = bytes_.be16(p + 2);
    // The length counts its own two bytes; below 2, the unsigned length - 2 would wrap round to a
    // huge payload size.
    if (length < 2) {
      draft_.add_note("Segment walk stopped: a segment declared an impossible length.");
      break;
    }
    if (!bytes_.has(p, 2 + length)) {
      stop_truncated();
      break;
    }
    // A segment of length 67 has a payload of 65 bytes from p + 4, and the next marker stands at p
    // + 69.
    if (read_segment(m, bytes_.sub(p + 4, length - 2)) == Step::STOP) break;
    p += 2 + length;
  }
  // Reached from every exit of the loop, so a truncated file whose luminance table was read still
  // gets an estimate; if no component was read, the subsampling stays unset.
  if (have_luminance_) {
    draft_.report().jpeg_quantisation = estimate_jpeg_quality(luminance_, table_count_, components_);
  }
}

JpegWalk::Step JpegWalk::read_segment(std::uint8_t m, ByteView p) {
  const std::uint64_t l = p.size();
  ContainerReport& report = draft_.report();
  if (is_frame_header(m)) {
    read_frame_header(m, p);
  } else if (m == 0xDB) {
    if (l >= 1) read_quantisation_tables(p);
  } else if (m == 0xE0) {
    // Signatures holding zero bytes are given with their length; a plain literal would end at the
    // first zero.
    if (l >= 7 && p.starts_with(std::string_view("JFIF\0", 5))) read_jfif(p);
  } else if (m == 0xE1) {
    if (l >= 6 && p.starts_with(std::string_view("Exif\0\0", 6))) {
      report.has_exif = true;
      read_exif_block(p.from(6).span(), draft_);
    } else if (l >= 29 && p.starts_with(kXmpSignature)) {
      report.has_xmp = true;
      read_xmp_packet(p.from(29).span(), draft_);
    }
  } else if (m == 0xE2) {
    if (l >= 12 && p.starts_with(std::string_view("ICC_PROFILE\0", 12))) read_icc(p);
  } else if (m == 0xED) {
    if (l >= 14 && p.starts_with(std::string_view("Photoshop 3.0\0", 14))) report.has_iptc = true;
  } else if (m == 0xEE) {
    if (l >= 5 && p.starts_with("Adobe")) {
      draft_.add_record("JPEG", "APP14 marker", "an Adobe-style colour transform marker is present");
    }
  } else if (m == 0xDA) {
    // A scan header is followed by compressed data, not by another segment.
    return Step::STOP;
  }
  return Step::NEXT;
}

void JpegWalk::read_frame_header(std::uint8_t m, ByteView p) {
  const std::uint64_t l = p.size();
  ContainerReport& report = draft_.report();
  // The layout is precision, height, width, component count, then three bytes a component. A field
  // the payload is too short for becomes unset.
  report.bit_depth = l >= 1 ? std::optional<std::uint8_t>(p.u8(0)) : std::nullopt;
  report.height = l >= 3 ? std::optional<std::uint32_t>(p.be16(1)) : std::nullopt;
  report.width = l >= 5 ? std::optional<std::uint32_t>(p.be16(3)) : std::nullopt;
  const std::uint64_t c = l >= 6 ? p.u8(5) : 0;
  // The bound keeps the third byte of an entry inside the payload, so a count larger than the data
  // adds only complete components.
  for (std::uint64_t i = 0; i < c && 8 + 3 * i < l; ++i) {
    components_.push_back({p.u8(6 + 3 * i), p.u8(7 + 3 * i), p.u8(8 + 3 * i)});
  }
  switch (c) {
    // The decode charge matches the start of this text to count one channel instead of three.
    case 1: report.colour_model = "GREYSCALE"; break;
    case 3: report.colour_model = "YCbCr"; break;
    case 4: report.colour_model = "CMYK / YCCK"; break;
    default: report.colour_model = fmt::format("{} COMPONENTS", c);
  }
  report.declared_alpha = false;
  report.interlaced = m == 0xC2 || m == 0xCA;
  report.compression = std::string(frame_compression(m));
}

void JpegWalk::read_quantisation_tables(ByteView p) {
  const std::uint64_t l = p.size();
  std::uint64_t c = 0;
  while (c < l) {
    const std::uint8_t b = p.u8(c);
    // High four bits other than 0 mean 16-bit entries: one leading byte and 64 entries take 129
    // bytes, against 65 with 8-bit entries.
    const bool wide = b >= 16;
    const std::uint64_t size = wide ? 129 : 65;
    if (!p.has(c, size)) return;
    QuantisationTable table{};
    for (std::size_t k = 0; k < 64; ++k) {
      // Puts the entry back in natural order for the comparison with the standard table: k = 2
      // lands at index 8.
      table[zigzag_to_natural()[k]] = wide ? p.be16(c + 1 + 2 * k) : p.u8(c + 1 + k);
    }
    // Table number 0 is taken as the luminance table, and its first definition is kept.
    if ((b & 0x0F) == 0 && !have_luminance_) {
      luminance_ = table;
      have_luminance_ = true;
    }
    ++table_count_;
    c += size;
  }
}

void JpegWalk::read_jfif(ByteView p) {
  const std::uint64_t l = p.size();
  // The caller requires 7 bytes, which covers both version bytes; 1 and 2 read as 1.02.
  draft_.add_record("JFIF", "Version", fmt::format("{}.{:02}", p.u8(5), p.u8(6)));
  if (l >= 12) {
    const unsigned units = p.u8(7), x = p.be16(8), y = p.be16(10);
    std::string value = units == 1   ? fmt::format("{} x {} DPI", x, y)
                        : units == 2 ? fmt::format("{} x {} dots per cm", x, y)
                                     : fmt::format("{} : {} (aspect only, no unit)", x, y);
    draft_.add_record("JFIF", "Density", std::move(value));
  }
  if (l >= 14 && p.u8(12) != 0 && p.u8(13) != 0) {
    draft_.report().embedded_thumbnail = true;
    draft_.add_record("JFIF", "Embedded thumbnail", fmt::format("{} x {}", p.u8(12), p.u8(13)));
  }
}

void JpegWalk::read_icc(ByteView p) {
  std::string space;
  // The colour space lies after 12 signature bytes, two for the chunk number and count, and 16
  // bytes of the ICC header: offset 30.
  if (p.size() >= 34) space = printable_text(p.sub(30, 4).text());
  if (space.empty()) space = "unnamed";
  draft_.report().icc_profile = fmt::format("embedded ICC profile, {} colour space", space);
}

}  // namespace

void walk_jpeg_segments(ByteView bytes, ReportDraft& draft) { JpegWalk(bytes, draft).run(); }

void walk_jpeg_segments(std::span<const std::uint8_t> bytes, ReportDraft& draft) {
  walk_jpeg_segments(ByteView(bytes), draft);
}

}  // namespace kelvoran
