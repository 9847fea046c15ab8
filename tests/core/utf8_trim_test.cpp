#include <gtest/gtest.h>

#include "core/utf8.hpp"

namespace kelvoran {
namespace {

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  Holiday photos  ", "Holiday photos"},
      {"   ", ""},
      {"", ""},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xC2\xA0name\xE3\x80\x80", "name"},            // no-break space, ideographic space
      {"\xE2\x80\x80\xE2\x80\x8A" "a b\xE2\x80\xA8", "a b"},  // en quad, hair space, line separator
      {"\xC2\x85x\xE2\x81\x9F", "x"},                   // next line, medium mathematical space
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero width space is not white space
      {"caf\xC3\xA9 ", "caf\xC3\xA9"},
      {" \xFF ", "\xFF"},                                // invalid bytes stay
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kelvoran
