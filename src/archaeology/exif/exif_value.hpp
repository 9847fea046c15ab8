#pragma once
// The value read from one EXIF directory entry, and the texts it is shown as. An empty text
// means the value gives no record.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kelvoran {

struct ExifRational {
  std::int64_t numerator = 0;
  std::int64_t denominator = 0;
};

// TEXT, INTEGER or up to eight RATIONALS, in that order of alternatives.
using ExifValue = std::variant<std::string, std::int64_t, std::vector<ExifRational>>;

std::string format_exif_value(const ExifValue& value);
std::string format_colour_space(const ExifValue& value);
std::string format_focal_length(const ExifValue& value);
std::string format_aperture(const ExifValue& value);
std::string format_exposure_time(const ExifValue& value);
std::string describe_orientation(const ExifValue& value);

// d + m / 60 + s / 3600 from the first three rationals (a zero denominator counts 0).
std::optional<double> gps_degrees(const ExifValue& value);

}  // namespace kelvoran
