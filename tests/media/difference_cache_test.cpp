// Difference images of two recorded versions: the key, the cache and the refusals.
#include <gtest/gtest.h>

#include "analysis/image/image_codec.hpp"
#include "image_fixtures.hpp"
#include "media_archive.hpp"
#include "replay/difference_cache.hpp"
#include "store/object_store.hpp"

namespace kelvoran {
namespace {

using testing::files_below;

// The hashed text here is 64 + 1 + 64 + 2 = 131 characters long. Because the trailing number is
// part of it, changing that number changes every key, and files cached under earlier keys are no
// longer found.
TEST(DifferenceImageKey, IsTheHashOfTheOrderedPairAndTheVersion) {
  const std::string a(64, 'a'), b(64, 'b');
  EXPECT_EQ(difference_image_key(a, b), sha256_hex(a + "|" + b + "|2"));
  EXPECT_NE(difference_image_key(a, b), difference_image_key(b, a));
  EXPECT_EQ(difference_image_key(a, b).size(), 64u);
}

class DifferenceCacheTest : public ::testing::Test {
 protected:
  testing::MediaArchive media_;
  const DifferenceCache& cache() { return *media_.state()->differences; }
  std::string diffs() { return media_.state()->paths.diffs; }
};

TEST_F(DifferenceCacheTest, RendersOnceAndThenServesTheCachedFile) {
  testing::RawImage changed = testing::pattern_image(60, 40, 3);
  for (std::uint32_t y = 10; y < 20; ++y) {
    // Each pixel has three samples, so (y * 60 + x) * 3 is the first sample of pixel (x, y): row
    // 10 starts at 1800. Ten full rows, 600 pixels, have that sample set to zero.
    for (std::uint32_t x = 0; x < 60; ++x) changed.samples[(y * 60 + x) * 3] = 0;
  }
  const std::string before_png = testing::png_file(testing::pattern_image(60, 40, 3));
  const std::string after_png = testing::png_file(changed);
  const std::string before = media_.add_version(before_png, "png");
  // The capital extension is deliberate: the pair must still be accepted as raster images.
  const std::string after = media_.add_version(after_png, "PNG");

  auto png = render_difference(cache(), before, after);
  ASSERT_TRUE(png) << png.error().display();
  auto image = decode_image(byte_span(*png));
  ASSERT_TRUE(image);
  // The inputs have three channels, but the rendered difference has four.
  EXPECT_EQ(image->colour, ColourType::Rgba8);
  EXPECT_EQ(std::pair(image->width, image->height), (std::pair{60u, 40u}));

  const std::string key = difference_image_key(sha256_hex(before_png), sha256_hex(after_png));
  // The first two characters of the key name a folder and the other 62 the file. The key comes
  // from the content hashes, not from the snapshot ids passed to render_difference.
  EXPECT_EQ(files_below(diffs()), (std::vector<std::string>{key.substr(0, 2) + "/" + key.substr(2) + ".png"}));
  EXPECT_EQ(testing::read_file(difference_image_path(diffs(), key)), *png);

  // Another pair of versions with the same contents shares the image; whatever is cached is served.
  testing::write_file(difference_image_path(diffs(), key), "cached bytes");
  // These versions get new ids but the same content hashes, hence the same key. The text now in
  // the file is no image, so getting it back shows that the file was neither rendered again nor
  // decoded.
  const std::string again_before = media_.add_version(before_png, "png");
  const std::string again_after = media_.add_version(after_png, "png");
  auto shared = render_difference(cache(), again_before, again_after);
  ASSERT_TRUE(shared);
  EXPECT_EQ(*shared, "cached bytes");
  EXPECT_EQ(files_below(diffs()).size(), 1u);

  // The reversed pair is another image.
  ASSERT_TRUE(render_difference(cache(), after, before));
  EXPECT_EQ(files_below(diffs()).size(), 2u);
}

TEST_F(DifferenceCacheTest, RefusesWhatCannotBeCompared) {
  const std::string png = media_.add_version(testing::png_file(testing::pattern_image(8, 8, 3)), "png");
  const std::string svg = media_.add_version("<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "svg");
  // The 9 by 9 size gives this version content of its own. With the same pixels as the first one,
  // its hash would already be in the store and nothing would be missing.
  const std::string not_kept = media_.add_version(testing::png_file(testing::pattern_image(9, 9, 3)), "png", false);
  // The bytes are stored and the extension says png, so this version passes the checks that stop
  // the others and fails only when decoded.
  const std::string garbage = media_.add_version("not really a png", "png");

  auto missing = render_difference(cache(), "snp_missing", png);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "snapshot snp_missing not found");
  // The unknown id now stands second, which shows that both sides are looked up and that the
  // message names the one that failed.
  auto missing_after = render_difference(cache(), png, "snp_gone");
  ASSERT_FALSE(missing_after);
  EXPECT_EQ(missing_after.error().display(), "snapshot snp_gone not found");

  auto unstored = render_difference(cache(), not_kept, png);
  ASSERT_FALSE(unstored);
  EXPECT_EQ(unstored.error().code(), ErrorCode::OBJECT_MISSING);
  EXPECT_EQ(unstored.error().display(),
            "snapshot content is not available locally: one of these versions was recorded without retaining its content");

  auto vector = render_difference(cache(), png, svg);
  ASSERT_FALSE(vector);
  EXPECT_EQ(vector.error().display(), "invalid input: a difference image can only be rendered for raster images");

  auto undecodable = render_difference(cache(), garbage, png);
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().display(),
            "invalid input: could not decode image content: the image format could not be determined");
  // No refusal may leave a file behind, not even the last one, which fails as late as decoding.
  EXPECT_TRUE(files_below(diffs()).empty());
}

}  // namespace
}  // namespace kelvoran
