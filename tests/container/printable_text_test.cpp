/*
 * Pins down how raw bytes become display text and how numbers are rounded, with literal expected
 * strings.
 */
#include "archaeology/container/printable_text.hpp"

#include <gtest/gtest.h>

namespace kelvoran {
namespace {

TEST(PrintableText, TurnsBytesIntoDisplayText) {
  const std::string ellipsis = "\xE2\x80\xA6", replacement = "\xEF\xBF\xBD";
  // The 400-byte cut comes before trimming, so a leading space leaves 399 letters. Bytes behind a
  // zero still count towards the length: z gets an ellipsis. The two bytes of a UTF-8 letter are
  // replaced one by one.
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"plain", "plain"},
      {"  padded\t\r\n", "padded"},
      {"line\none", "line one"},
      {std::string("stop\0here", 9), "stop"},
      {"bell\x07 and \xC3\xA9", "bell" + replacement + " and " + replacement + replacement},
      {"", ""},
      {std::string(400, 'a'), std::string(400, 'a')},
      {std::string(500, 'b'), std::string(400, 'b') + ellipsis},
      {" " + std::string(399, 'c') + "dddd", std::string(399, 'c') + ellipsis},
      {std::string("z\0", 2) + std::string(500, 'x'), "z" + ellipsis},
  };
  for (const auto& c : cases) EXPECT_EQ(printable_text(c.bytes), c.text) << c.bytes.substr(0, 30);
}

TEST(PrintableText, FixedDecimalsRoundHalvesAwayFromZero) {
  EXPECT_EQ(fixed_decimals(0.45455, 5), "0.45455");
  EXPECT_EQ(fixed_decimals(2.5, 0), "3");
  EXPECT_EQ(fixed_decimals(-2.5, 0), "-3");
  EXPECT_EQ(fixed_decimals(42.857142857, 4), "42.8571");
  // A value that rounds to zero must lose its minus sign.
  EXPECT_EQ(fixed_decimals(-0.000001, 2), "0.00");
}

}  // namespace
}  // namespace kelvoran
