#pragma once
// The refusal texts of a strict JSON reader, used as the {reason} of an "invalid args" reply so
// that every command words a bad argument the same way:
//   invalid type: integer `5`, expected a string
//   invalid value: integer `-1`, expected u32
//   missing field `x` / duplicate field `x`
//   unknown variant `X`, expected one of `A`, `B`, `C`
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace kelvoran {

// What was found: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"abc\"", "sequence" or "map".
std::string describe_json_value(const Json& value);

// A number as the reader shows it: the shortest text that reads back to the same double,
// with ".0" for whole values and an exponent only for very large or small magnitudes.
std::string reader_float_text(double value);

// A text quoted and escaped the way the reader quotes it ("a\"b\n").
std::string reader_quoted_text(std::string_view text);

std::string invalid_type_reason(const Json& found, std::string_view expected);
std::string invalid_value_reason(const Json& found, std::string_view expected);
std::string invalid_length_reason(size_t length, std::string_view expected);
std::string missing_field_reason(std::string_view field);
std::string duplicate_field_reason(std::string_view field);
std::string unknown_variant_reason(std::string_view variant, std::span<const std::string_view> expected);

}  // namespace kelvoran
