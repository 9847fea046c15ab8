#include "archaeology/transform/number_text.hpp"

#include <fmt/format.h>

#include "archaeology/align/measure_rounding.hpp"

namespace kelvoran {

// Rounded the way every measurement rounds (halves away from zero), then written; fmt never
// consults the locale unless asked to with the L specifier.
std::string fixed_text(double x, int digits) { return fmt::format("{:.{}f}", round_decimals(x, digits), digits); }

std::string signed_fixed_text(double x, int digits) {
  return fmt::format("{:+.{}f}", round_decimals(x, digits), digits);
}

}  // namespace kelvoran
