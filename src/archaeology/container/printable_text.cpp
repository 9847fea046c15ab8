/*
 * Turns raw bytes and numbers into the strings that reports show. The text is filtered byte by
 * byte, then trimmed, and last of all marked if the input was cut.
 */
#include "archaeology/container/printable_text.hpp"

#include <fmt/format.h>

#include <cmath>

namespace kelvoran {

namespace {
// Counts input bytes; the result can be longer, since each replaced byte becomes the three bytes
// of U+FFFD.
constexpr std::size_t kPrintableLimit = 400;
}

std::string printable_text(std::string_view bytes) {
  std::string out;
  const std::size_t taken = bytes.size() < kPrintableLimit ? bytes.size() : kPrintableLimit;
  for (std::size_t i = 0; i < taken; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0) break;
    if (b == '\t' || b == '\n' || b == '\r') {
      out += ' ';
    } else if (b < 0x20 || b > 0x7E) {
      out += "\xEF\xBF\xBD";
    } else {
      out += static_cast<char>(b);
    }
  }
  const std::size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) {
    out.clear();
  } else {
    out = out.substr(first, out.find_last_not_of(' ') - first + 1);
  }
  // Judged by the input's size, not by what was kept, and added after the trim.
  if (bytes.size() > kPrintableLimit) out += "\xE2\x80\xA6";
  return out;
}

std::string fixed_decimals(double x, int decimals) {
  // Rounding is done on the scaled number: 0.125 to 2 places becomes 12.5, then 13, then "0.13".
  const double scale = std::pow(10.0, decimals);
  // + 0.0 turns a negative zero into a positive one, so no "-0.00" is written.
  const double rounded = std::round(x * scale) / scale + 0.0;
  return fmt::format("{:.{}f}", rounded, decimals);
}

}  // namespace kelvoran
