/*
 * Checks the limits on text and list lengths through their exact refusal texts, so a change in
 * wording or in a limit's value fails here.
 */
#include "core/limits.hpp"

#include <gtest/gtest.h>

namespace kelvoran {
namespace {

// A passing status becomes a text too, so an unexpected pass shows up as a readable mismatch.
std::string refusal(const Status& s) { return s ? std::string("(passes)") : s.error().display(); }

TEST(Limits, TextsAreMeasuredInBytesAndTheLimitItselfPasses) {
  EXPECT_TRUE(check_text_length("project_id", std::string(128, 'a'), kIdLimitBytes));
  EXPECT_EQ(refusal(check_text_length("project_id", std::string(129, 'a'), kIdLimitBytes)),
            "invalid input: project_id is too long: 129 bytes, and the limit is 128");
  std::string wide;
  // Three bytes each time: 342 rounds make 1026 bytes, over 1024, though a count of characters
  // would stay far below the limit.
  for (int i = 0; i < 342; ++i) wide += "\xE2\x82\xAC";
  EXPECT_EQ(refusal(check_text_length("name", wide, kNameLimitBytes)),
            "invalid input: name is too long: 1026 bytes, and the limit is 1024");
  EXPECT_TRUE(check_text_length("name", "", kNameLimitBytes));
}

TEST(Limits, AListOfIdentifiersIsCountedFirstThenEachEntry) {
  EXPECT_TRUE(check_identifier_list("content_hashes", std::vector<std::string>(1000, std::string(128, 'h'))));
  // Both too many and too long: the count is reported.
  EXPECT_EQ(refusal(check_identifier_list("content_hashes", std::vector<std::string>(1001, std::string(200, 'h')))),
            "invalid input: content_hashes is too long: 1001 entries, and the limit is 1000");
  // Two entries are too long; the report of 129, not 300, shows that the first one ends the check.
  std::vector<std::string> ids = {"a", std::string(129, 'b'), std::string(300, 'c')};
  EXPECT_EQ(refusal(check_identifier_list("content_hashes", ids)),
            "invalid input: content_hashes is too long: 129 bytes, and the limit is 128");
}

}  // namespace
}  // namespace kelvoran
