/*
 * Checks how absolute paths become project keys and what a file's fingerprint holds. The
 * relative_key cases are pure path text that the test never creates on disk, project_key_for_path
 * adds the ignore rules on top, and path_fingerprint runs against real files in a temporary
 * folder. The first two answer nullopt for a path without a key, the last for a key that names no
 * regular file.
 */
#include "watcher/project_keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

struct KeyCase {
  std::string path;
  std::optional<std::string> key;
};

TEST(RelativeKey, StripsTheRootComponentByComponent) {
  const std::string root = "/home/ada/art";
  // A "." component and a doubled slash vanish from the key, but ".." gives no key even where it
  // would lead back inside the root.
  const std::vector<KeyCase> cases = {
      {"/home/ada/art/a.png", "a.png"},
      {"/home/ada/art/sub/deep/b.png", "sub/deep/b.png"},
      {"/home/ada/art/./sub/b.png", "sub/b.png"},
      {"/home/ada/art//sub/b.png", "sub/b.png"},
      {"/home/ada/art", std::nullopt},          // the root itself
      {"/home/ada/art/", std::nullopt},
      {"/home/ada/artwork/a.png", std::nullopt},  // shares a prefix, not a component
      {"/home/ada/a.png", std::nullopt},
      {"/home/ada/art/../art/a.png", std::nullopt},
      {"/home/ada/art/.git/config", ".git/config"},  // relative_key applies no ignore rule
      {std::string("/home/ada/art/bad\xff.png"), "bad\xff.png"},  // the bytes on disk, never repaired
  };
  for (const auto& c : cases) EXPECT_EQ(relative_key(root, c.path), c.key) << c.path;
}

TEST(ProjectKeyForPath, DropsIgnoredKeys) {
  EXPECT_EQ(project_key_for_path("/r", "/r/a.png"), "a.png");
  EXPECT_EQ(project_key_for_path("/r", "/r/.git/config"), std::nullopt);
  EXPECT_EQ(project_key_for_path("/r", "/r/node_modules/x/y.js"), std::nullopt);
  EXPECT_EQ(project_key_for_path("/r", "/r/clip.mp4.crdownload"), std::nullopt);
  // The root's own name is never tested.
  EXPECT_EQ(project_key_for_path("/work/target", "/work/target/render.png"), "render.png");
}

TEST(PathFingerprint, OnlyRegularFilesHaveOne) {
  testing::TempDir dir;
  const std::string root = std::filesystem::canonical(dir.path()).string();
  testing::write_file(root + "/a.png", "12345");
  std::filesystem::create_directories(root + "/folder");
  std::filesystem::create_symlink(root + "/a.png", root + "/link.png");
  // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
  // modification time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/a.png").c_str(), times, 0), 0);

  const auto file = path_fingerprint(root, "a.png");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->size, 5u);
  // 1700000000 s * 1000 plus the 123 whole milliseconds in 123456789 ns; the finer part is
  // dropped.
  EXPECT_EQ(file->modified_ms, 1700000000123);
  EXPECT_EQ(path_fingerprint(root, "link.png"), file);  // links are followed
  EXPECT_FALSE(path_fingerprint(root, "folder").has_value());
  EXPECT_FALSE(path_fingerprint(root, "missing.png").has_value());
  EXPECT_FALSE(path_fingerprint(root, "../a.png").has_value());
}

}  // namespace
}  // namespace kelvoran
