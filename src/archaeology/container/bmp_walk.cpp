// The BMP header.
#include <fmt/format.h>

#include "archaeology/container/byte_view.hpp"
#include "archaeology/container/container_walks.hpp"

namespace kelvoran::container_detail {

// Each field is read only when the view reaches its end: width ends at byte 22, height at 26, bit
// count at 30, compression at 34. A header cut at 24 bytes thus reports a width but no height.
void walk_bmp(ByteView b, ReportDraft& draft) {
  const std::uint64_t n = b.size();
  ContainerReport& report = draft.report();
  report.frame_count = 1;
  if (n < 18 || b.le32(14) < 40) {
    draft.add_note("The BMP header is a legacy variant this build does not describe.");
    return;
  }
  if (n >= 22) report.width = b.le32(18);
  if (n >= 26) {
    // In 64 bits: the height of -2^31 has no positive 32-bit signed counterpart.
    const std::int64_t height = static_cast<std::int32_t>(b.le32(22));
    // A negative height marks rows stored top to bottom, so only its size is reported: -600 gives
    // 600.
    report.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
  }
  const unsigned bits = n >= 30 ? b.le16(28) : 0;
  // The field is 16 bits but bit_depth holds 8, so 300 is reported as 255 where a bare cast would
  // give 44.
  report.bit_depth = static_cast<std::uint8_t>(bits > 255 ? 255 : bits);
  switch (bits) {
    case 1: case 4: case 8: report.colour_model = "INDEXED PALETTE"; break;
    case 16: report.colour_model = "RGB 16-BIT"; break;
    case 24: report.colour_model = "RGB 24-BIT"; break;
    case 32: report.colour_model = "RGBA 32-BIT"; break;
    default: report.colour_model = fmt::format("{}-BIT", bits);
  }
  report.declared_alpha = bits == 32;
  const std::uint32_t compression = n >= 34 ? b.le32(30) : 0;
  switch (compression) {
    case 0: report.compression = "UNCOMPRESSED (BI_RGB)"; break;
    case 1: report.compression = "RLE8"; break;
    case 2: report.compression = "RLE4"; break;
    case 3: report.compression = "BITFIELDS"; break;
    default: report.compression = "BMP";
  }
}

}  // namespace kelvoran::container_detail
