// The memory search with the real full comparison: a recorded original found from its resized
// copy, and stored objects that are damaged, gone or undecodable answered as unverifiable.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "analysis/image/image_codec.hpp"
#include "analysis/image/image_resize.hpp"
#include "archaeology/fingerprint/compute_fingerprint.hpp"
#include "generated_scene.hpp"
#include "image_fixtures.hpp"
#include "media_archive.hpp"
#include "memory/content_examiner.hpp"
#include "memory/index/visual_index.hpp"
#include "memory_fixture.hpp"

namespace kelvoran::testing {
namespace {

// Checks the memory search's last stage, where the subject's pixels are compared with the pixels
// of a stored object. Each test records images in a temporary MediaArchive through `record`, which
// adds and indexes them. One test then runs a whole search with the stored content examiner. The
// other calls `examine_stored_content` directly after tampering with object files, and expects a
// successful result that holds either a report or the cause that prevented one.
DecodedImage decoded(const std::string& bytes) {
  auto image = decode_image(byte_span(bytes));
  EXPECT_TRUE(image);
  return image ? *image : DecodedImage{};
}

std::string png_of(const DecodedImage& image) {
  auto png = encode_png(image);
  EXPECT_TRUE(png);
  return png ? *png : std::string();
}

// `db` and `store` refer into the state `media` owns, so `media` must stay declared first.
struct ExaminerTest : ::testing::Test {
  MediaArchive media;
  const Database& db = *media.state()->database;
  const ObjectStore& store = *media.state()->store;
  std::atomic<bool> cancel{false};

  // Indexing follows recording because the search takes its candidates from the index, not from
  // the recorded versions.
  std::string record(const std::string& bytes) {
    const std::string hash = media.content_hash_of(media.add_version(bytes, "png"));
    EXPECT_EQ(outcome(index_content(db, store, hash)), "indexed");
    return hash;
  }
};

TEST_F(ExaminerTest, AResizedCopyFindsItsRecordedOriginalAsMeasured) {
  const std::string original = png_file(scene_image(240, 180, 3));
  const std::string hash = record(original);
  const DecodedImage subject = resize_triangle(decoded(original), 120, 90);
  const std::string subject_png = png_of(subject);
  // Hash, fingerprint and the examiner's pixels all come from the same re-encoded PNG, so every
  // stage judges one subject.
  const MemorySubject searched{"art_small", sha256_hex(subject_png), compute_fingerprint(decoded(subject_png))};
  auto report = run_memory_search(db, searched, MemoryScope{}, cancel, {},
                                  stored_content_examiner(media.state()->store,
                                                          std::make_shared<DecodedImage>(decoded(subject_png))));
  ASSERT_TRUE(report) << report.error().display();
  ASSERT_EQ(report->matches.size(), 1u);
  const MatchVerdict& verdict = report->matches[0].verdict;
  EXPECT_EQ(report->matches[0].content_hash, hash);
  EXPECT_EQ(verdict.basis, MatchBasis::MEASURED);
  EXPECT_EQ(verdict.relation, Relation::RESIZED_FROM);
  EXPECT_EQ(verdict.grade, Grade::INFERRED);
  EXPECT_EQ(report->accounting.cascade_comparisons, 1u);
}

TEST_F(ExaminerTest, DamagedGoneAndUndecodableObjectsAreUnverifiableCauses) {
  const DecodedImage subject = decoded(distinct_png(0));
  const std::string damaged = record(distinct_png(1));
  const std::string gone = record(distinct_png(2));
  const std::string intact = record(distinct_png(4));
  {
    const std::string path = *object_path(store.root(), damaged);
    std::string bytes = read_file(path);
    // Flipping one bit keeps the length unchanged, so the damage shows only in the content.
    bytes[bytes.size() / 2] ^= 0x40;
    ::chmod(path.c_str(), 0644);
    // The mode was widened just above, so this write does not depend on the permissions the store
    // gave the object.
    write_file(path, bytes);
  }
  ASSERT_EQ(::unlink(object_path(store.root(), gone)->c_str()), 0);
  {
    // Bytes that hash to their name but are not an image: stored under their own hash by hand.
    const std::string text = "not an image, stored where an image should be";
    // Naming the file by its own hash rules out CORRUPT and leaves decoding as the step that
    // fails.
    const std::string hash = sha256_hex(text);
    const std::string path = *object_path(store.root(), hash);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_file(path, text);
    auto e = examine_stored_content(store, subject, hash);
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->report);
    EXPECT_EQ(e->cause, UnverifiableCause::UNDECODABLE);
  }
  struct Case {
    std::string hash;
    std::optional<UnverifiableCause> cause;  // nullopt: measured
  };
  for (const Case& c : {Case{damaged, UnverifiableCause::CORRUPT}, Case{gone, UnverifiableCause::RELEASED},
                        Case{intact, std::nullopt}}) {
    auto e = examine_stored_content(store, subject, c.hash);
    ASSERT_TRUE(e) << e.error().display();
    if (c.cause) {
      EXPECT_FALSE(e->report);
      EXPECT_EQ(e->cause, *c.cause);
    } else {
      // A report means the comparison ran; the two images are different, so it does not mean they
      // match.
      EXPECT_TRUE(e->report);
    }
  }
}

}  // namespace
}  // namespace kelvoran::testing
