/*
 * Estimates the quality setting behind a JPEG's luminance table by comparing it with the standard
 * table scaled for each quality from 1 to 100. The segment walk first undoes the zig-zag order
 * with zigzag_to_natural, because the comparison goes entry by entry and the tables here are in
 * natural order. The scaled tables are built on first use and shared by later calls.
 */
#include "archaeology/container/jpeg_quality.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace kelvoran {

namespace {

// The largest mean difference accepted, as a share of the table's mean entry: with a mean of 50,
// an average difference of 3 (0.06) passes and one of 5 (0.10) does not.
constexpr double kCloseEnough = 0.08;

std::optional<std::string> subsampling_text(const std::vector<JpegComponent>& components) {
  if (components.empty()) return std::nullopt;
  if (components.size() == 1) return "GREYSCALE (single component)";
  // Only the first component's factors are used: 0x21 gives h = 2 and v = 1, so 4:2:2, and 0x22
  // gives 4:2:0.
  const int h = components.front().sampling >> 4, v = components.front().sampling & 0x0F;
  if (h == 1 && v == 1) return "4:4:4 (no chroma subsampling)";
  if (h == 1 && v == 2) return "4:4:0";
  if (h == 2 && v == 1) return "4:2:2";
  if (h == 2 && v == 2) return "4:2:0";
  if (h == 4 && v == 1) return "4:1:1";
  return fmt::format("{}x{} luminance sampling", h, v);
}

}  // namespace

const QuantisationTable& standard_luminance_table() {
  static const QuantisationTable table = {
      16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
      14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
      18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  return table;
}

const std::array<std::uint8_t, 64>& zigzag_to_natural() {
  static const std::array<std::uint8_t, 64> order = {
      0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
      41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
      30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  return order;
}

namespace {

// The standard luminance table scaled for every quality from 1 to 100 (index quality - 1), as an
// encoder following the JPEG standard's example writes it: computed once (in double precision,
// then whole numbers from 1 to 255), read by every estimate.
using ScaledTables = std::array<std::array<std::uint16_t, 64>, 100>;

const ScaledTables& scaled_standard_tables() {
  static const ScaledTables tables = [] {
    const QuantisationTable& standard = standard_luminance_table();
    ScaledTables made{};
    for (int q = 1; q <= 100; ++q) {
      // Quality 50 gives scale 100 and leaves the standard table unchanged; 25 gives 200 and turns
      // 16 into 32. At 100 the scale is 0, and the lower limit below makes every entry 1.
      const double scale = q < 50 ? 5000.0 / q : 200.0 - 2.0 * q;
      for (std::size_t i = 0; i < 64; ++i) {
        const double expected = std::floor((standard[i] * scale + 50.0) / 100.0);
        made[static_cast<std::size_t>(q - 1)][i] =
            static_cast<std::uint16_t>(expected < 1 ? 1 : (expected > 255 ? 255 : expected));
      }
    }
    return made;
  }();
  return tables;
}

}  // namespace

JpegQuantisation estimate_jpeg_quality(const QuantisationTable& luminance, std::uint64_t table_count,
                                       const std::vector<JpegComponent>& components) {
  const ScaledTables& tables = scaled_standard_tables();
  JpegQuantisation out;
  for (std::uint16_t entry : luminance) out.luminance_sum += entry;
  const double mean_entry = out.luminance_sum / 64.0;
  // Every difference is a whole number below 65,536, so the sums are exact in 32 bits and equal
  // to the double-precision sums in any order; the loop over a table is left whole.
  int best_quality = 0;
  std::uint32_t best_sum = 0;
  for (int q = 1; q <= 100; ++q) {
    const auto& expected = tables[static_cast<std::size_t>(q - 1)];
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 64; ++i) {
      const int difference = int{expected[i]} - int{luminance[i]};
      sum += static_cast<std::uint32_t>(difference < 0 ? -difference : difference);
    }
    // Strictly less, so among equal fits the lowest quality stays; a best_quality of 0 marks that
    // nothing has been compared yet.
    if (best_quality == 0 || sum < best_sum) {
      best_quality = q;
      best_sum = sum;
    }
  }
  const double best_error = best_sum / 64.0;
  // The divisor is held at 1 or more, so a table of zeros does not divide by zero.
  const double deviation = best_error / (mean_entry > 1 ? mean_entry : 1.0);
  // The plain mean difference per entry, not the relative value tested below; it is set even when
  // no quality is close enough.
  out.fit_deviation = std::round(best_error * 1000.0) / 1000.0;
  if (deviation <= kCloseEnough) out.estimated_quality = static_cast<std::uint8_t>(best_quality);
  out.table_count = table_count;
  out.subsampling = subsampling_text(components);
  return out;
}

}  // namespace kelvoran
