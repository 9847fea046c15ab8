// The PNG chunk walk.
#include <fmt/format.h>

#include <cmath>

#include "archaeology/container/byte_view.hpp"
#include "archaeology/container/container_walks.hpp"
#include "archaeology/container/printable_text.hpp"
#include "archaeology/exif/exif_block.hpp"

namespace kelvoran::container_detail {

namespace {

// Each field is set only when the chunk is long enough to hold it, so a short IHDR gives a partial
// description and leaves the rest without a value. The report counts bits per pixel where the PNG
// depth counts bits per channel: depth 8 with type 2 reads "RGB 24-BIT", depth 16 with type 6
// "RGBA 64-BIT".
void read_ihdr(ByteView d, ContainerReport& report) {
  const std::uint64_t l = d.size();
  report.width = l >= 4 ? std::optional<std::uint32_t>(d.be32(0)) : std::nullopt;
  report.height = l >= 8 ? std::optional<std::uint32_t>(d.be32(4)) : std::nullopt;
  report.bit_depth = l >= 9 ? std::optional<std::uint8_t>(d.u8(8)) : std::nullopt;
  const unsigned depth = l >= 9 ? d.u8(8) : 8;
  const unsigned type = l >= 10 ? d.u8(9) : 0;
  switch (type) {
    case 0: report.colour_model = fmt::format("GREYSCALE {}-BIT", depth); break;
    case 2: report.colour_model = fmt::format("RGB {}-BIT", 3 * depth); break;
    case 3: report.colour_model = "INDEXED PALETTE"; break;
    case 4: report.colour_model = fmt::format("GREYSCALE + ALPHA {}-BIT", depth); break;
    case 6: report.colour_model = fmt::format("RGBA {}-BIT", 4 * depth); break;
    default: report.colour_model = fmt::format("UNKNOWN COLOUR TYPE {}", type);
  }
  // False here still lets a tRNS chunk raise it once the walk is over.
  report.declared_alpha = type == 4 || type == 6;
  report.interlaced = l >= 13 ? std::optional<bool>(d.u8(12) != 0) : std::nullopt;
}

// The position of the first zero byte, if any.
std::optional<std::uint64_t> first_zero(ByteView d) {
  const std::string_view text = d.text();
  const std::size_t at = text.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

// `k` is the position of the zero byte that ends the keyword, found by the caller. With "Title", k
// is 5, the compression flag is at 6, the method at 7 and the language tag starts at 8.
void read_itxt(ByteView d, std::uint64_t k, ReportDraft& draft) {
  const std::string keyword = printable_text(d.sub(0, k).text());
  if (d.has(k + 1, 1) && d.u8(k + 1) != 0) {
    draft.add_record("PNG TEXT", keyword, "(compressed; value not read)");
    return;
  }
  // After the flag and the method: language tag and translated keyword, each ended by a zero
  // byte, then the text. Fields that run past the chunk leave the text empty.
  const std::string_view rest = d.from(k + 3).text();
  std::string_view text = rest;
  const std::size_t first = rest.find('\0');
  if (first != std::string_view::npos) {
    const std::size_t second = rest.find('\0', first + 1);
    if (second != std::string_view::npos) text = rest.substr(second + 1);
  }
  draft.add_record("PNG TEXT", keyword, printable_text(text));
}

// The caller makes sure of at least 9 bytes. Unit 1 is the metre, so the density is multiplied by
// 0.0254 metres per inch: 2835 pixels per metre gives 72.009, shown as 72 DPI.
std::string physical_resolution(ByteView d) {
  const std::uint32_t x = d.be32(0), y = d.be32(4);
  if (d.u8(8) == 1) {
    return fmt::format("{} x {} DPI", fixed_decimals(x * 0.0254, 0), fixed_decimals(y * 0.0254, 0));
  }
  return fmt::format("{} x {} (aspect only, no unit)", x, y);
}

}  // namespace

void walk_png(ByteView b, ReportDraft& draft) {
  ContainerReport& report = draft.report();
  report.compression = "DEFLATE (PNG)";
  bool saw_trns = false;
  std::optional<std::uint32_t> actl_frames;
  // The chunks begin after the 8-byte PNG signature.
  std::uint64_t p = 8;
  for (;;) {
    if (b.wanted_more()) break;
    if (!b.has(p, 8)) {
      report.truncated = true;
      break;
    }
    // The 32-bit length is held in 64 bits, so adding it to the position cannot wrap.
    const std::uint64_t length = b.be32(p);
    if (!b.has(p + 8, length)) {
      report.truncated = true;
      break;
    }
    const ByteView type = b.sub(p + 4, 4);
    const ByteView d = b.sub(p + 8, length);
    // Only the text and profile chunks look for their zero byte; IDAT is never scanned.
    const auto zero = [&] { return first_zero(d); };
    if (type.starts_with("IHDR")) {
      read_ihdr(d, report);
    } else if (type.starts_with("IEND")) {
      // The regular end of the walk: bytes after IEND are not looked at, and data that stops
      // before an IEND counts as truncated.
      break;
    } else if (type.starts_with("sRGB")) {
      // A profile named by iCCP wins in either order: this line yields to one already there, while
      // iCCP overwrites.
      if (!report.icc_profile) report.icc_profile = "sRGB (rendering intent chunk)";
    } else if (type.starts_with("iCCP")) {
      if (auto z = zero()) report.icc_profile = printable_text(d.sub(0, *z).text());
    } else if (type.starts_with("gAMA")) {
      // PNG stores gamma times 100000, so 45455 is shown as 0.45455.
      if (length >= 4) draft.add_record("PNG", "Gamma", fixed_decimals(d.be32(0) / 100000.0, 5));
    } else if (type.starts_with("pHYs")) {
      if (length >= 9) draft.add_record("PNG", "Physical resolution", physical_resolution(d));
    } else if (type.starts_with("tRNS")) {
      saw_trns = true;
    } else if (type.starts_with("acTL")) {
      report.animated = true;
      actl_frames = length >= 4 ? std::optional<std::uint32_t>(d.be32(0)) : std::nullopt;
    } else if (type.starts_with("eXIf")) {
      report.has_exif = true;
      read_exif_block(d.span(), draft);
    } else if (type.starts_with("tEXt")) {
      if (auto z = zero()) {
        draft.add_record("PNG TEXT", printable_text(d.sub(0, *z).text()), printable_text(d.from(*z + 1).text()));
      }
    } else if (type.starts_with("zTXt")) {
      if (auto z = zero()) draft.add_record("PNG TEXT", printable_text(d.sub(0, *z).text()), "(compressed; value not read)");
    } else if (type.starts_with("iTXt")) {
      if (auto z = zero()) read_itxt(d, *z, draft);
    }
    // Four bytes each of length, type and CRC surround the data; the CRC is skipped unchecked. An
    // IHDR of 13 bytes at 8 puts the next chunk at 33.
    p += 12 + length;
  }
  // Comparing with false, rather than testing for "not true", leaves out the case where no IHDR
  // set the field. Colour types 4 and 6 are already true and get no record.
  if (saw_trns && report.declared_alpha == false) {
    report.declared_alpha = true;
    draft.add_record("PNG", "Transparency", "carried by a tRNS chunk rather than an alpha channel");
  }
  if (report.animated) report.frame_count = actl_frames;
}

}  // namespace kelvoran::container_detail
