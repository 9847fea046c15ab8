#include "core/project_key.hpp"

#include <gtest/gtest.h>

#include "core/unicode_case.hpp"

namespace kelvoran {
namespace {

TEST(ResolveRelativePath, JoinsPlainPiecesAndRefusesTheRest) {
  struct Case {
    const char* key;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"a/./b//c", "/root/a/b/c"},
      {"/a", "/root/a"},
      {"a/", "/root/a"},
      {"photo.png", "/root/photo.png"},
      {"..a/b..", "/root/..a/b.."},  // dots inside a name are plain names
      {"a/../b", std::nullopt},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"/", std::nullopt},
      {"././/", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_relative_path("/root", c.key), c.expected) << c.key;
    // The key itself, as it was read: what lies below the root.
    EXPECT_EQ(normal_key(c.key), c.expected ? std::optional(c.expected->substr(6)) : std::nullopt) << c.key;
  }
  EXPECT_EQ(resolve_relative_path("/root/", "a"), "/root/a");
  // A NUL ends the path for the system, so "..\0" would act as ".." and "x\0y" as "x".
  using namespace std::string_view_literals;
  for (const auto key : {"..\0"sv, "fresh/..\0/..\0/tmp/x"sv, "x\0y.txt"sv, "\0"sv, "a/\0/b"sv}) {
    EXPECT_EQ(resolve_relative_path("/root", key), std::nullopt) << key.size();
    EXPECT_EQ(normal_key(key), std::nullopt) << key.size();
  }
  // Other control characters are legal in names on disk.
  EXPECT_EQ(resolve_relative_path("/root", "tab\there/line\nbreak"), "/root/tab\there/line\nbreak");
}

TEST(LowercaseExtension, TakesTheLastComponentsExtension) {
  struct Case {
    std::string path;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"Photo.JPG", "jpg"},
      {"a.tar.gz", "gz"},
      {"dir.d/Notes", std::nullopt},
      {".bashrc", std::nullopt},
      {"notes", std::nullopt},
      {"ends.", std::nullopt},
      {"x/y/IMAGE.PnG", "png"},
      {"x.PNG/", "png"},
      {"scan.\xC3\x84\xC3\x96", "\xC3\xA4\xC3\xB6"},              // ÄÖ -> äö
      {"f.\xC4\xB0", "i\xCC\x87"},                                 // İ -> i + combining dot above
      {"f.\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας
      {"f.\xD0\x96", "\xD0\xB6"},                                  // Ж -> ж
      {"f.\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                  // Deseret capital long I
      {"f.j\xFFg", std::nullopt},                                  // not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(lowercase_extension(c.path), c.expected) << c.path;
}

TEST(Utf8ToLower, DoesNotDependOnTheLocale) {
  // The dotted capital I lower-cases the same in every locale (no Turkish special case).
  EXPECT_EQ(utf8_to_lower("I\xC4\xB0"), "ii\xCC\x87");
  EXPECT_EQ(utf8_to_lower("\xCE\xA3"), "\xCF\x83");  // a lone sigma is not word-final
  EXPECT_EQ(utf8_to_lower("ABC-123"), "abc-123");
  EXPECT_EQ(utf8_to_lower("\xC0\x80"), std::nullopt);
}

}  // namespace
}  // namespace kelvoran
