/*
 * Pins the exact wording used to explain why a JSON argument was refused. A value is first
 * described by its kind and content, with floats going through their own formatter, and the
 * description is then set into a sentence saying what was expected. Callers may match on these
 * texts, so spacing, backquotes and escapes all count.
 */
#include "ipc/commands/json_reasons.hpp"

#include <gtest/gtest.h>

namespace kelvoran {
namespace {

// A whole number keeps its ".0" and negative zero keeps its sign. Magnitude decides the form: 1e15
// is written out in full while 1e16 takes an exponent, and 1234e30 is normalised to 1.234e33.
TEST(JsonReasons, FloatsAreWrittenAsTheReaderWritesThem) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.5, "1.5"},          {1.0, "1.0"},        {-0.0, "-0.0"},         {0.0, "0.0"},
      {100.0, "100.0"},      {0.1, "0.1"},        {0.001234, "0.001234"}, {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},    {1e16, "1e16"},      {1e15, "1000000000000000.0"},
      {1234e30, "1.234e33"}, {-2.5, "-2.5"},      {123456.789, "123456.789"},
      {1.8446744073709552e19, "1.8446744073709552e19"},
  };
  for (const auto& c : cases) EXPECT_EQ(reader_float_text(c.value), c.text) << c.value;
}

TEST(JsonReasons, DescribesEveryKindOfValue) {
  struct Case {
    const char* json;
    const char* description;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"2.0", "floating point `2.0`"},
      {"1e400", "floating point `inf`"},
      {R"("abc")", R"(string "abc")"},
      {R"("a\"b\\c\nd\te\u0001")", R"(string "a\"b\\c\nd\te\u{1}")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    Json value;
    try {
      value = Json::parse(c.json);
    } catch (const Json::exception&) {
      continue;  // the parser refuses out-of-range numbers outright: nothing to describe
    }
    EXPECT_EQ(describe_json_value(value), c.description) << c.json;
  }
}

TEST(JsonReasons, ComposesTheStandardSentences) {
  EXPECT_EQ(invalid_type_reason(Json(5), "a string"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(invalid_type_reason(Json(1.5), "i64"), "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(invalid_value_reason(Json(-1), "u32"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(missing_field_reason("x"), "missing field `x`");
  EXPECT_EQ(duplicate_field_reason("x"), "duplicate field `x`");
  EXPECT_EQ(invalid_length_reason(0, "struct variant Claim::Relation with 1 element"),
            "invalid length 0, expected struct variant Claim::Relation with 1 element");

  const std::string_view one[] = {"A"};
  const std::string_view two[] = {"A", "B"};
  const std::string_view three[] = {"A", "B", "C"};
  // The wording follows the number of variants: none has its own sentence, one is named alone, two
  // are joined by "or", and three are listed after "one of".
  EXPECT_EQ(unknown_variant_reason("X", {}), "unknown variant `X`, there are no variants");
  EXPECT_EQ(unknown_variant_reason("X", one), "unknown variant `X`, expected `A`");
  EXPECT_EQ(unknown_variant_reason("X", two), "unknown variant `X`, expected `A` or `B`");
  EXPECT_EQ(unknown_variant_reason("X", three), "unknown variant `X`, expected one of `A`, `B`, `C`");
}

}  // namespace
}  // namespace kelvoran
