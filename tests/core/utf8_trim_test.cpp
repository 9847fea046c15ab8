#include <gtest/gtest.h>

#include "core/utf8.hpp"

namespace kelvoran {
namespace {

// Each damaged or valid sequence placed after every length of ASCII run, so it falls at each
// position of an eight-byte step and at the text's end.
TEST(Utf8Validity, DamageIsFoundWhereverItFallsAfterAscii) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"\xC3\xA9", true},          {"\xE2\x82\xAC", true}, {"\xF0\x9F\x98\x80", true},
      {"\xFF", false},             {"\xC0\xAF", false},      {"\xED\xA0\x80", false},
      {"\xE2\x82", false},         {"\x80", false},           {"\xF4\x90\x80\x80", false},
  };
  for (const auto& c : cases) {
    for (std::size_t run = 0; run <= 17; ++run) {
      for (std::size_t after : {std::size_t{0}, std::size_t{3}, std::size_t{9}}) {
        const std::string text = std::string(run, 'a') + c.bytes + std::string(after, 'b');
        EXPECT_EQ(is_valid_utf8(text), c.valid) << run << " " << after;
      }
    }
  }
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8(std::string(64, 'x')));
}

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
