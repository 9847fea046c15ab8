/*
 * Turns a decoded EXIF value into the text of its record. Each formatter accepts any of the three
 * alternatives and answers an unsuitable one with an empty text or with the general form, so
 * callers need not check the type. Divisions test the denominator first, because files may hold
 * zero there.
 */
#include "archaeology/exif/exif_value.hpp"

#include <fmt/format.h>

#include <cmath>

#include "archaeology/container/printable_text.hpp"

namespace kelvoran {

namespace {

// Whole quotients are shown without decimals: 72/1 gives "72", 1/3 gives "0.3333". The 64-bit
// fields also keep -2147483648 / -1 from overflowing.
std::string rational_text(const ExifRational& r) {
  if (r.denominator == 0) return "0";
  if (r.numerator % r.denominator == 0) return fmt::format("{}", r.numerator / r.denominator);
  return fixed_decimals(static_cast<double>(r.numerator) / static_cast<double>(r.denominator), 4);
}

// The first rational's quotient, when there is one with a non-zero denominator.
std::optional<double> first_quotient(const ExifValue& value) {
  const auto* pairs = std::get_if<std::vector<ExifRational>>(&value);
  if (pairs == nullptr || pairs->empty() || pairs->front().denominator == 0) return std::nullopt;
  return static_cast<double>(pairs->front().numerator) / static_cast<double>(pairs->front().denominator);
}

double quotient_or_zero(const ExifRational& r) {
  return r.denominator == 0 ? 0.0 : static_cast<double>(r.numerator) / static_cast<double>(r.denominator);
}

}  // namespace

std::string format_exif_value(const ExifValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return fmt::format("{}", *integer);
  std::string out;
  for (const ExifRational& r : std::get<std::vector<ExifRational>>(value)) {
    if (!out.empty()) out += ", ";
    out += rational_text(r);
  }
  return out;
}

// Values other than 1 and 65535 are shown as they are.
std::string format_colour_space(const ExifValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    if (*integer == 1) return "sRGB";
    if (*integer == 65535) return "uncalibrated";
  }
  return format_exif_value(value);
}

// An integer or text value has no quotient and so gives no record. 185/10 is 18.5, shown as "19
// mm".
std::string format_focal_length(const ExifValue& value) {
  const auto x = first_quotient(value);
  return x ? fixed_decimals(*x, 0) + " mm" : std::string();
}

std::string format_aperture(const ExifValue& value) {
  const auto x = first_quotient(value);
  return x ? "f/" + fixed_decimals(*x, 1) : std::string();
}

std::string format_exposure_time(const ExifValue& value) {
  const auto x = first_quotient(value);
  if (!x) return {};
  // Short times read as fractions: 10/1250 is 0.008, whose inverse gives "1/125 s". The test for
  // more than zero also keeps the inverse finite for a zero time.
  if (*x > 0 && *x < 1) return "1/" + fixed_decimals(1.0 / *x, 0) + " s";
  return fixed_decimals(*x, 2) + " s";
}

// A number outside 1 to 8 is kept in the text, while a value that is not an integer gives no
// record.
std::string describe_orientation(const ExifValue& value) {
  const auto* integer = std::get_if<std::int64_t>(&value);
  if (integer == nullptr) return {};
  switch (*integer) {
    case 1: return "1, stored upright";
    case 2: return "2, mirrored horizontally";
    case 3: return "3, rotated 180\xC2\xB0";
    // C2 B0 is the degree sign in UTF-8. A hex escape takes in every hex digit after it, so a
    // letter such as "c" must not follow directly.
    case 4: return "4, mirrored vertically";
    case 5: return "5, mirrored and rotated 270\xC2\xB0";
    case 6: return "6, rotated 90\xC2\xB0 clockwise";
    case 7: return "7, mirrored and rotated 90\xC2\xB0";
    case 8: return "8, rotated 270\xC2\xB0 clockwise";
    default: return fmt::format("{}, unrecognised", *integer);
  }
}

std::optional<double> gps_degrees(const ExifValue& value) {
  const auto* pairs = std::get_if<std::vector<ExifRational>>(&value);
  if (pairs == nullptr || pairs->size() < 3) return std::nullopt;
  const auto& p = *pairs;
  // Minutes may carry the fraction: 33/1, 51500/1000 and 0/0 give 33 + 51.5 / 60 + 0 = 33.85833.
  return quotient_or_zero(p[0]) + quotient_or_zero(p[1]) / 60.0 + quotient_or_zero(p[2]) / 3600.0;
}

}  // namespace kelvoran
