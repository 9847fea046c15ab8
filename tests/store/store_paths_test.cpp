/*
 * These tests pin down, as literal strings, how the store builds and reads back the names of its
 * temporary files, and how paths and text are cut for use or display. The first test feeds a name
 * in the form sibling_temp_path builds to parse_sibling_temp_name, so a change of format must be
 * made in both.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "store/object_store.hpp"

namespace kelvoran {
namespace {

TEST(SiblingTempPath, IsAHiddenFileBesideTheTarget) {
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(*sibling_temp_path("/x/photo.png"), "/x/.photo.png." + pid + ".kelvoran.tmp");
  EXPECT_EQ(*sibling_temp_path("photo.png"), ".photo.png." + pid + ".kelvoran.tmp");
  EXPECT_EQ(*sibling_temp_path("/x/dir/"), "/x/.dir." + pid + ".kelvoran.tmp");
  // The first three have no usable last component; the fourth has one, but its byte FF can never
  // occur in UTF-8.
  for (const std::string bad : {"/", "", "/x/..", "/x/bad\xFFname"}) {
    auto refused = sibling_temp_path(bad);
    // ASSERT, not EXPECT, because the next line reads the error, which exists only on failure.
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().code(), ErrorCode::INVALID);
  }
  EXPECT_EQ(sibling_temp_path("/").error().display(), "invalid input: / is not a file name");
  // Every name it makes is recognised again.
  auto parsed = parse_sibling_temp_name(std::string(".photo.png.") + pid + ".kelvoran.tmp");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->prefix, "photo.png");
  EXPECT_EQ(std::to_string(parsed->pid), pid);
}

TEST(ParseSiblingTempName, RecognisesExactlyTheNamesItMakes) {
  struct Case {
    const char* name;
    std::optional<SiblingTempName> expected;
  };
  // The process id is the text after the last dot before the suffix, so "a.b.17" splits into "a.b"
  // and 17. It must fit 32 bits and be plain decimal: 4294967295 passes, one more is refused, and
  // so is "017", which std::to_string would never write.
  const Case cases[] = {
      {".a.b.17.kelvoran.tmp", SiblingTempName{"a.b", 17}},
      {".a.0.kelvoran.tmp", SiblingTempName{"a", 0}},
      {".a.4294967295.kelvoran.tmp", SiblingTempName{"a", 4294967295u}},
      {"..17.kelvoran.tmp", std::nullopt},
      {".a.017.kelvoran.tmp", std::nullopt},
      {".a.+17.kelvoran.tmp", std::nullopt},
      {".a.-1.kelvoran.tmp", std::nullopt},
      {".a.4294967296.kelvoran.tmp", std::nullopt},
      {".a..kelvoran.tmp", std::nullopt},
      {"a.17.kelvoran.tmp", std::nullopt},
      {".a17.kelvoran.tmp", std::nullopt},
      {".a.17.kelvoran.tmp.x", std::nullopt},
      {".kelvoran.tmp", std::nullopt},
      {".a.1 7.kelvoran.tmp", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_sibling_temp_name(c.name), c.expected) << c.name;
}

TEST(WithFileName, ReplacesOrAppendsTheLastComponent) {
  EXPECT_EQ(with_file_name("/x/a.png", "b.png"), "/x/b.png");
  EXPECT_EQ(with_file_name("a.png", "b.png"), "b.png");
  EXPECT_EQ(with_file_name("/", "b.png"), "/b.png");
  // ".." names no file, so the new name is appended rather than put in its place.
  EXPECT_EQ(with_file_name("/x/..", "b.png"), "/x/../b.png");
}

TEST(TruncateChars, CountsCharactersNotBytes) {
  const std::string hash(64, 'c');
  EXPECT_EQ(truncate_chars(hash, 12), std::string(12, 'c'));
  EXPECT_EQ(truncate_chars("short", 12), "short");
  // Three letters of two bytes each: keeping two characters keeps four bytes, where a cut after
  // two bytes would leave one letter.
  EXPECT_EQ(truncate_chars("\xC3\xA4\xC3\xB6\xC3\xBC", 2), "\xC3\xA4\xC3\xB6");
  EXPECT_EQ(truncate_chars("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(truncate_chars("abc", 0), "");
}

TEST(DisplayNameOfPath, GivesTheLastComponentAsText) {
  EXPECT_EQ(display_name_of_path("/x/photo.png"), "photo.png");
  // The invalid byte becomes U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(display_name_of_path("/x/bad\xFF.png"), "bad\xEF\xBF\xBD.png");
  EXPECT_EQ(display_name_of_path("/"), "/");
}

}  // namespace
}  // namespace kelvoran
