#include "analysis/ingest/ignore_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvoran {
namespace {

struct KeyCase {
  std::string key;
  bool ignored;
};

class IgnoredKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(IgnoredKey, FollowsTheRules) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(is_ignored(c.key), c.ignored) << "key: " << c.key;
}

INSTANTIATE_TEST_SUITE_P(
    Table, IgnoredKey,
    ::testing::Values(
        // Folder components, whole name, ASCII case-insensitive.
        KeyCase{"art/.git/objects/ab", true}, KeyCase{"Node_Modules/x.png", true}, KeyCase{"TARGET/render.png", true},
        KeyCase{"a/__pycache__/m.pyc", true}, KeyCase{"venv/lib/x.py", true}, KeyCase{"$recycle.bin/x.png", true},
        KeyCase{"system volume information/x", true}, KeyCase{".Trash/old.png", true},
        KeyCase{"targets/render.png", false}, KeyCase{"my_target/render.png", false},
        // A folder rule never applies to the last piece.
        KeyCase{"renders/node_modules.png", false}, KeyCase{"renders/target", false},
        KeyCase{"renders/.git", true},  // but the leading-dot file rule does
        // Fixed file names.
        KeyCase{"Desktop.INI", true}, KeyCase{"sub/THUMBS.DB", true}, KeyCase{".ds_store", true},
        KeyCase{std::string("Icon\r", 5), true}, KeyCase{std::string("ICON\r", 5), true}, KeyCase{"Icon", false},
        KeyCase{std::string("Icon\r2", 6), false},
        // Endings on the lower-cased name.
        KeyCase{"report.PNG.TMP", true}, KeyCase{"notes.Swp", true}, KeyCase{"clip.mp4.crdownload", true},
        KeyCase{"sketch~", true}, KeyCase{"a.swx", true}, KeyCase{"a.swo", true}, KeyCase{"a.temp", true},
        KeyCase{"a.part", true}, KeyCase{"a.partial", true}, KeyCase{"a.download", true}, KeyCase{"a.lock", true},
        KeyCase{"x.~lock", true}, KeyCase{"x.bak~", true}, KeyCase{"a.tmpl", false}, KeyCase{"tmp", false},
        // Beginnings, byte for byte.
        KeyCase{"~$budget.xlsx", true}, KeyCase{"~budget.xlsx", false}, KeyCase{"~notes.txt", false},
        KeyCase{"docs/~$report.docx", true},
        // The fragment.
        KeyCase{"export.SB-1a2b", true}, KeyCase{"a.sb-", true}, KeyCase{"asb-file.png", false},
        // Leading dot: hidden files and every temporary name written beside a target.
        KeyCase{".hidden.png", true}, KeyCase{"shots/.img.png.4711.kelvoran.tmp", true},
        KeyCase{".goutputstream-ABC123", true},
        // Slashes: a trailing one makes the last piece a folder.
        KeyCase{"shots/", false}, KeyCase{"node_modules/", true}, KeyCase{"", false}, KeyCase{"/", false},
        KeyCase{"//", false}, KeyCase{"/a.png", false}, KeyCase{"a//b.png", false}, KeyCase{"a//.git//b.png", true},
        // Non-ASCII letters are not folded.
        KeyCase{"TARGÉT/a.png", false}, KeyCase{"photo.PNG", false}, KeyCase{"résumé/été.png", false}));

TEST(IgnoreRules, DirectoryAndFileNameTests) {
  EXPECT_TRUE(is_ignored_directory(".anything"));
  EXPECT_TRUE(is_ignored_directory("NODE_MODULES"));
  EXPECT_FALSE(is_ignored_directory(""));
  EXPECT_FALSE(is_ignored_directory("node_modules2"));
  EXPECT_FALSE(is_ignored_directory("Thumbs.db"));
  EXPECT_TRUE(is_ignored_file_name(""));
  EXPECT_TRUE(is_ignored_file_name(".a"));
  EXPECT_FALSE(is_ignored_file_name("node_modules"));
  EXPECT_FALSE(is_ignored_file_name("photo.png"));
}

}  // namespace
}  // namespace kelvoran
