// Thumbnails: geometry, the cache by content, failures and an unwritable cache.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "analysis/image/image_codec.hpp"
#include "image_fixtures.hpp"
#include "logging/logger.hpp"
#include "media_archive.hpp"
#include "replay/media_kind.hpp"
#include "replay/thumbnail_cache.hpp"
#include "store/object_store.hpp"

namespace kelvoran {
namespace {

using testing::files_below;

// The longer side is brought down to the edge and the other is scaled with it and rounded to the
// nearest pixel, but not below 1. An image that already fits keeps its size.
TEST(ThumbnailGeometry, FitsTheLongestEdgeWithoutEnlarging) {
  struct Case {
    std::uint32_t w, h, edge, out_w, out_h;
  };
  // The last rows pin the rounding: 997 * 160 / 1000 = 159.52 gives 160, while 996 gives 159.36
  // and so 159. For 3000 x 2 the short side would be 0.11 and is raised to 1, since an image with
  // no rows could not be encoded.
  const Case cases[] = {
      {4000, 3000, 480, 480, 360}, {4000, 3000, 160, 160, 120}, {4000, 3000, 240, 240, 180},
      {100, 50, 480, 100, 50},     {100, 50, 160, 100, 50},     {100, 50, 240, 100, 50},
      {481, 1, 480, 480, 1},       {3000, 2, 160, 160, 1},      {2, 3000, 160, 1, 160},
      {480, 480, 480, 480, 480},   {481, 481, 480, 480, 480},   {1000, 999, 160, 160, 160},
      {1000, 997, 160, 160, 160},  {1000, 996, 160, 160, 159},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thumbnail_size(c.w, c.h, c.edge), (std::pair{c.out_w, c.out_h})) << c.w << "x" << c.h << " in " << c.edge;
  }
}

TEST(ThumbnailVariants, HaveTheirNamesAndEdges) {
  EXPECT_EQ(parse_thumbnail_variant("card"), ThumbnailVariant::card);
  EXPECT_EQ(parse_thumbnail_variant("strip"), ThumbnailVariant::strip);
  EXPECT_EQ(parse_thumbnail_variant("trail"), ThumbnailVariant::trail);
  // Names match exactly: a capital, a trailing space or an empty string is no variant. The media
  // routes refuse /thumb/Card/ in the same way.
  for (const char* other : {"Card", "huge", "", "card "}) EXPECT_FALSE(parse_thumbnail_variant(other)) << other;
  EXPECT_EQ(thumbnail_edge(ThumbnailVariant::card), 480u);
  EXPECT_EQ(thumbnail_edge(ThumbnailVariant::strip), 160u);
  EXPECT_EQ(thumbnail_edge(ThumbnailVariant::trail), 240u);
}

// The kind comes from the extension alone, ignoring case. Names outside the known lists, such as
// jpe and tiff, are OPAQUE even though they are used for images, and so is a version with no
// extension. The kind decides whether thumbnail_or_original scales the content or hands over its
// own bytes.
TEST(MediaKinds, ClassifyByExtension) {
  EXPECT_EQ(media_kind_for_extension(std::optional<std::string>("JPG")), MediaKind::RASTER);
  EXPECT_EQ(media_kind_for_extension(std::optional<std::string>("Jpeg")), MediaKind::RASTER);
  EXPECT_EQ(media_kind_for_extension(std::optional<std::string>("SVG")), MediaKind::VECTOR);
  EXPECT_EQ(media_kind_for_extension(std::optional<std::string>("Md")), MediaKind::TEXT);
  EXPECT_EQ(media_kind_for_extension(std::optional<std::string>("jpe")), MediaKind::OPAQUE);
  EXPECT_EQ(media_kind_for_extension(std::optional<std::string>("tiff")), MediaKind::OPAQUE);
  EXPECT_EQ(media_kind_for_extension(std::optional<std::string>()), MediaKind::OPAQUE);
}

// Gives each test its own cache folder and a real log, because a cache that cannot be written
// shows itself just in a warning while the thumbnail is still returned.
class ThumbnailCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.sub("thumbnails");
    // The guard is moved into a member so that logging lasts as long as the test. A failed ASSERT
    // in SetUp makes GoogleTest skip the test body, so logging_ is set wherever warnings() uses
    // it.
    auto guard = init_logging(make_logs());
    ASSERT_TRUE(guard) << guard.error().display();
    logging_ = std::move(*guard);
  }

  std::string make_logs() {
    std::filesystem::create_directories(dir_.sub("logs"));
    return dir_.sub("logs");
  }

  // Counts a message over the log files written so far, so the number grows through a test and
  // does not restart at each call. The flush comes first, as a line logged a moment ago might
  // otherwise not be in its file yet.
  int warnings(const std::string& message) {
    logging_->flush();
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.sub("logs"))) {
      const std::string text = testing::read_file(entry.path().string());
      for (auto at = text.find(message); at != std::string::npos; at = text.find(message, at + 1)) ++count;
    }
    return count;
  }

  // A failed decode is reported here and then gives an empty image, so the caller goes on to fail
  // its size checks instead of reading through an empty result.
  static DecodedImage decoded(const std::string& png) {
    auto image = decode_image(byte_span(png));
    EXPECT_TRUE(image) << image.error().message;
    return image ? std::move(*image) : DecodedImage{};
  }

  testing::TempDir dir_;
  std::string folder_;
  // Declared last and so destroyed first: the log writer ends while dir_, which holds its folder,
  // still exists.
  std::unique_ptr<LogWriterGuard> logging_;
};

TEST_F(ThumbnailCacheTest, RendersEachVariantAndCachesItByContent) {
  const std::string jpeg = testing::jpeg_file(testing::pattern_image(1000, 750, 3));
  const std::string hash = sha256_hex(jpeg);
  const std::pair<ThumbnailVariant, std::pair<std::uint32_t, std::uint32_t>> expected[] = {
      {ThumbnailVariant::card, {480, 360}}, {ThumbnailVariant::strip, {160, 120}}, {ThumbnailVariant::trail, {240, 180}}};
  for (const auto& [variant, size] : expected) {
    // The hash names the cache file and the JPEG bytes are what gets decoded, so the caller must
    // pass a pair that belongs together.
    auto png = render_thumbnail(folder_, hash, jpeg, variant);
    ASSERT_TRUE(png) << png.error().display();
    const DecodedImage image = decoded(*png);
    EXPECT_EQ(std::pair(image.width, image.height), size) << thumbnail_variant_name(variant);
    EXPECT_EQ(image.colour, ColourType::Rgb8);
    // What the caller gets and what a later request will read from the cache must be the same
    // bytes.
    EXPECT_EQ(read_cached_thumbnail(folder_, hash, variant), *png);
  }
  // The first two characters of the hash name a folder, and the rest with the variant names the
  // file. For a hash beginning "ab12" the card is ab/12...-card.png.
  EXPECT_EQ(files_below(folder_), (std::vector<std::string>{hash.substr(0, 2) + "/" + hash.substr(2) + "-card.png",
                                                            hash.substr(0, 2) + "/" + hash.substr(2) + "-strip.png",
                                                            hash.substr(0, 2) + "/" + hash.substr(2) + "-trail.png"}));
  EXPECT_EQ(*thumbnail_path(folder_, hash, ThumbnailVariant::card), folder_ + "/" + hash.substr(0, 2) + "/" + hash.substr(2) + "-card.png");
  EXPECT_EQ(warnings("could not cache thumbnail"), 0);
}

TEST_F(ThumbnailCacheTest, KeepsSmallImagesAndTheirLayout) {
  // 100 x 50 is within the smallest edge, 160, so the three variants must give back the same
  // samples and the alpha channel too.
  const testing::RawImage raw = testing::pattern_image(100, 50, 4);
  const std::string png = testing::png_file(raw);
  for (ThumbnailVariant v : {ThumbnailVariant::card, ThumbnailVariant::strip, ThumbnailVariant::trail}) {
    auto thumb = render_thumbnail(folder_, sha256_hex(png), png, v);
    ASSERT_TRUE(thumb);
    const DecodedImage image = decoded(*thumb);
    EXPECT_EQ(image.width, 100u);
    EXPECT_EQ(image.height, 50u);
    EXPECT_EQ(image.colour, ColourType::Rgba8);
    EXPECT_EQ(image.samples8, raw.samples);  // never resampled
  }
  // One channel in, one channel out: a grey image is not widened to RGB. The height of 2 scales to
  // 0.11 and is held at 1.
  const std::string thin = testing::png_file(testing::pattern_image(3000, 2, 1));
  auto strip = render_thumbnail(folder_, sha256_hex(thin), thin, ThumbnailVariant::strip);
  ASSERT_TRUE(strip);
  const DecodedImage line = decoded(*strip);
  EXPECT_EQ(std::pair(line.width, line.height), (std::pair{160u, 1u}));
  EXPECT_EQ(line.colour, ColourType::L8);
}

TEST_F(ThumbnailCacheTest, UndecodableContentIsInvalidAndNothingIsCached) {
  const std::string text = "just some notes, not a picture";
  auto result = render_thumbnail(folder_, sha256_hex(text), text, ThumbnailVariant::card);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), ErrorCode::INVALID);
  EXPECT_EQ(result.error().display(), "invalid input: could not decode image content: the image format could not be determined");
  std::string truncated = testing::png_file(testing::pattern_image(64, 64, 3));
  // Half of the file still begins with the PNG signature, so the format is recognised and the
  // failure comes from the decoder, unlike the plain text above.
  truncated.resize(truncated.size() / 2);
  auto damaged = render_thumbnail(folder_, sha256_hex(truncated), truncated, ThumbnailVariant::card);
  ASSERT_FALSE(damaged);
  // Just the start of the message is compared, using rfind at position 0, because the rest is the
  // decoder's own wording.
  EXPECT_EQ(damaged.error().display().rfind("invalid input: could not decode image content: PNG: ", 0), 0u)
      << damaged.error().display();
  // Covers both failures: content is decoded before the cache is touched, so bad input leaves no
  // file behind.
  EXPECT_TRUE(files_below(folder_).empty());
}

TEST_F(ThumbnailCacheTest, AnUnwritableCacheStillServesTheThumbnailWithAWarning) {
  const std::string png = testing::png_file(testing::pattern_image(600, 400, 3));
  const std::string hash = sha256_hex(png);
  // The shard folder's name is taken by a file (and the folder is read-only), so no write can
  // succeed even for root.
  std::filesystem::create_directories(folder_);
  testing::write_file(folder_ + "/" + hash.substr(0, 2), "in the way");
  ::chmod(folder_.c_str(), 0555);
  // The first result could not be stored, so the second request has to render again and fails to
  // store it again. The warning count therefore equals the request number.
  for (int request = 1; request <= 2; ++request) {
    auto thumb = render_thumbnail(folder_, hash, png, ThumbnailVariant::card);
    ASSERT_TRUE(thumb) << thumb.error().display();
    EXPECT_EQ(decoded(*thumb).width, 480u);
    EXPECT_EQ(warnings("could not cache thumbnail"), request);
  }
  // The blocked path must read as a plain cache miss, not as an error.
  EXPECT_FALSE(read_cached_thumbnail(folder_, hash, ThumbnailVariant::card));
  ::chmod(folder_.c_str(), 0755);
}

TEST_F(ThumbnailCacheTest, LeavesNoTemporaryFilesAndServesWhatIsCached) {
  const std::string png = testing::png_file(testing::pattern_image(700, 300, 3));
  const std::string hash = sha256_hex(png);
  ASSERT_TRUE(render_thumbnail(folder_, hash, png, ThumbnailVariant::trail));
  EXPECT_EQ(files_below(folder_).size(), 1u);  // the temporary file was renamed into place

  // A cached file is served as it is, without decoding.
  ObjectStore store(dir_.sub("objects"), dir_.sub("objects/.tmp"));
  const std::string path = *thumbnail_path(folder_, hash, ThumbnailVariant::trail);
  // These bytes are no PNG, which proves that a cached file is neither decoded nor compared with
  // its source.
  testing::write_file(path, "a foreign file");
  auto body = thumbnail_or_original(folder_, store, hash, std::string("png"), ThumbnailVariant::trail);
  ASSERT_TRUE(body) << body.error().display();
  EXPECT_EQ(body->bytes, "a foreign file");
  // The type follows from the cache holding PNG files, not from a look at the bytes.
  EXPECT_EQ(body->mime_type, "image/png");
}

TEST_F(ThumbnailCacheTest, TextAndOtherVersionsServeTheirOwnBytes) {
  ObjectStore store(dir_.sub("objects"), dir_.sub("objects/.tmp"));
  std::filesystem::create_directories(store.staging());
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>";
  const std::string source = dir_.sub("drawing.svg");
  testing::write_file(source, svg);
  ASSERT_TRUE(store_file_object(store, SourceFile{source, svg.size()}, sha256_hex(svg)));
  // A drawing is never handed over by this way: the vector renderer draws it.
  auto vector = thumbnail_or_original(folder_, store, sha256_hex(svg), std::string("SVG"), ThumbnailVariant::card);
  ASSERT_FALSE(vector);
  // INTERNAL and not INVALID: the content may be fine, but a drawing should have been sent to the
  // vector renderer by the caller.
  EXPECT_EQ(vector.error().code(), ErrorCode::INTERNAL);
  // The same stored bytes under "txt" are handed over, which shows that the extension decides and
  // the content is not examined.
  auto text = thumbnail_or_original(folder_, store, sha256_hex(svg), std::string("txt"), ThumbnailVariant::card);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->mime_type, "application/octet-stream");
  EXPECT_TRUE(files_below(folder_).empty());

  // Has the length and digits of a SHA-256 in hex, so it passes as a hash and fails because
  // neither the cache nor the store holds it.
  const std::string absent(64, 'a');
  auto missing = thumbnail_or_original(folder_, store, absent, std::string("png"), ThumbnailVariant::card);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::OBJECT_MISSING);
}

}  // namespace
}  // namespace kelvoran
