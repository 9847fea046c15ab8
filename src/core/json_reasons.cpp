/*
 * Turns a value that was found, and the words for what was wanted, into the text of a refusal. The
 * type and value reasons quote the found value through describe_json_value, which leaves floats to
 * reader_float_text and strings to reader_quoted_text; the other reasons only place their
 * arguments in a fixed sentence. No state is kept between calls. json_real_text also uses
 * reader_float_text, so a change to that layout changes written JSON as well as messages.
 */
#include "core/json_reasons.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace kelvoran {

std::string reader_float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits and their decimal exponent, then laid out like the reader does.
  char buffer[64];
  // Called without a precision, to_chars gives the fewest digits that read back to the same
  // double, at most 17, so the buffer has room to spare and the result needs no error check.
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(done.ptr - buffer));
  std::string sign;
  if (!text.empty() && text.front() == '-') {
    sign = "-";
    text.remove_prefix(1);
  }
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars takes a leading minus but not a plus, so the plus is stepped over: "1.5e+20" is
  // read from "20", "1e-07" from "-07".
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The sign is kept, so negative zero comes out as "-0.0".
  if (digits == "0") return sign + "0.0";

  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
  const int k = kk - length;
  std::string out = sign;
  // Whole values below 10^16: 1200 has the digits "12" and exponent 3, so kk is 4 and k is 2,
  // which gives "1200.0". 1e16 has kk 17 and falls through to the exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls among the digits: 12.5 has the digits "125" and kk 2, so "12" goes before
    // the point and "5" after it.
    out += digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    // 0.00012 has kk -3 and so three zeros before "12". The smallest kk taken here is -4: 0.00001
    // is written out, 0.000001 becomes "1e-6".
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    out += digits.substr(0, 1);
    out += '.';
    out += digits.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string reader_quoted_text(std::string_view text) {
  std::string out = "\"";
  // Read as unsigned, or UTF-8 bytes from 0x80 up could count as negative and be escaped as
  // control characters.
  for (unsigned char c : text) {
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<int64_t>());
    // Kept apart from the signed case so that integers above the int64_t maximum keep their value.
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_float: return "floating point `" + reader_float_text(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + reader_quoted_text(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unit value";
  }
}

std::string invalid_type_reason(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_value_reason(const Json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_length_reason(size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field_reason(std::string_view field) { return fmt::format("missing field `{}`", field); }

std::string duplicate_field_reason(std::string_view field) { return fmt::format("duplicate field `{}`", field); }

std::string unknown_variant_reason(std::string_view variant, std::span<const std::string_view> expected) {
  if (expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", variant);
  std::string names;
  if (expected.size() == 1) {
    names = fmt::format("`{}`", expected[0]);
  } else if (expected.size() == 2) {
    names = fmt::format("`{}` or `{}`", expected[0], expected[1]);
  } else {
    names = "one of ";
    for (size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) names += ", ";
      names += fmt::format("`{}`", expected[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", variant, names);
}

}  // namespace kelvoran
