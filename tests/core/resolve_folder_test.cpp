/*
 * Covers how a folder path given by the user of resolve_folder becomes one canonical absolute
 * path, how a path that is not a folder is refused, and how path_within compares two paths. The
 * folder tests build real directories, files and links in a temporary directory, whereas the
 * path_within table works on paths that are not created on disk.
 */
#include "core/resolve_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

using testing::TempDir;

TEST(ResolveFolder, CanonicalisesLinksAndDots) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.sub("real").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.sub("real/inner").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(dir.sub("real").c_str(), dir.sub("link").c_str()), 0);
  // The temporary directory may itself lie behind a link, so the expected paths start from its
  // realpath. With a null buffer realpath allocates the result, which has to be freed after the
  // copy.
  char* canonical_tmp = ::realpath(dir.path().c_str(), nullptr);
  const std::string base(canonical_tmp);
  free(canonical_tmp);

  auto through_link = resolve_folder(dir.sub("link"));
  ASSERT_TRUE(through_link) << through_link.error().display();
  EXPECT_EQ(*through_link, base + "/real");

  auto dotted = resolve_folder(dir.sub("real/inner/../inner/."));
  ASSERT_TRUE(dotted);
  EXPECT_EQ(*dotted, base + "/real/inner");
}

TEST(ResolveFolder, RefusesMissingPathsFilesAndBrokenLinks) {
  TempDir dir;
  testing::write_file(dir.sub("file.txt"), "x");
  ASSERT_EQ(::symlink(dir.sub("nowhere").c_str(), dir.sub("broken").c_str()), 0);

  auto missing = resolve_folder(dir.sub("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "i/o error on " + dir.sub("missing") + ": No such file or directory (os error 2)");

  auto file = resolve_folder(dir.sub("file.txt"));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().code(), ErrorCode::INVALID);
  EXPECT_EQ(file.error().display(), "invalid input: " + dir.sub("file.txt") + " is not a folder");

  auto broken = resolve_folder(dir.sub("broken"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code(), ErrorCode::IO);
}

TEST(PathWithin, ComparesWholeComponents) {
  struct Case {
    const char* inner;
    const char* outer;
    bool within;
  };
  // "/a/bc" begins with the text "/a/b" but is another component, so a plain prefix test would
  // accept it wrongly. Doubled and trailing slashes make no difference, and a path lies within
  // itself.
  const Case cases[] = {
      {"/a/b", "/a/b", true},        {"/a/b/c", "/a/b", true},   {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},         {"/a/b/", "/a/b", true},    {"/a//b/c", "/a/b/", true},
      {"/anything", "/", true},      {"/a/b-c", "/a/b", false},  {"/x/a/b", "/a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_within(c.inner, c.outer), c.within) << c.inner << " in " << c.outer;
}

}  // namespace
}  // namespace kelvoran
