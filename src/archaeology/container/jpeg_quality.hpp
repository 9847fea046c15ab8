#pragma once
// The encoder quality a JPEG's luminance quantisation table was made with: the quality 1-100
// whose scaling of the standard example table fits it best, when the fit is close enough.
#include <array>
#include <cstdint>
#include <vector>

#include "archaeology/container/container_report.hpp"

namespace kelvoran {

// A frame component as its header gives it: identifier, sampling factors (horizontal in the
// high four bits, vertical in the low four), quantisation table number.
struct JpegComponent {
  std::uint8_t id = 0;
  std::uint8_t sampling = 0;
  std::uint8_t table = 0;
};

// 64 entries in natural (row-major) order.
using QuantisationTable = std::array<std::uint16_t, 64>;

// The example luminance table of the JPEG standard, in natural order.
const QuantisationTable& standard_luminance_table();

// The natural position of each entry in the order a DQT segment carries them (zig-zag).
const std::array<std::uint8_t, 64>& zigzag_to_natural();

JpegQuantisation estimate_jpeg_quality(const QuantisationTable& luminance, std::uint64_t table_count,
                                       const std::vector<JpegComponent>& components);

}  // namespace kelvoran
