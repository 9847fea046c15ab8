// Comparisons of two recorded versions through the command, on real stored bytes.
#include <gtest/gtest.h>

#include "compare/analysis_cache.hpp"
#include "compare/snapshot_comparison.hpp"
#include "image_fixtures.hpp"
#include "media_archive.hpp"
#include "store/object_store.hpp"

namespace kelvoran {
namespace {

using testing::failure_object;

// Paints the second channel of the top left 24 by 16 pixels, a quarter of the 48 by 32 image, so
// two shades give two pictures that differ only there. With three samples a pixel, x = 2 and y = 1
// lands on index (48 + 2) * 3 + 1 = 151.
std::string png_of(std::uint8_t shade) {
  testing::RawImage image = testing::pattern_image(48, 32, 3);
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 24; ++x) image.samples[(y * 48 + x) * 3 + 1] = shade;
  }
  return testing::png_file(image);
}

// Drives the command as a caller would: compare expects success, compare_failure takes the error
// object out of a refused call, and cached_payloads reads the table directly to show what a
// comparison left behind.
class SnapshotComparisonTest : public ::testing::Test {
 protected:
  Json compare(const std::string& before, const std::string& after) {
    return media_.archive().call_ok("compare_snapshots", {{"beforeSnapshotId", before}, {"afterSnapshotId", after}});
  }
  Json compare_failure(const std::string& before, const std::string& after) {
    return failure_object(
        media_.archive().call("compare_snapshots", {{"beforeSnapshotId", before}, {"afterSnapshotId", after}}));
  }
  std::vector<std::string> cached_payloads() {
    auto lock = lock_database(*media_.state()->database);
    // Ordered by creation time, so the payloads come out oldest first.
    auto statement = lock.prepare("SELECT payload FROM analysis_cache ORDER BY created_at");
    std::vector<std::string> out;
    while (*statement->step()) out.push_back(statement->column_text(0));
    return out;
  }
  testing::MediaArchive media_;
};

TEST_F(SnapshotComparisonTest, TwoRasterVersionsAreMeasuredAndCachedInTheirOrder) {
  const std::string before = media_.add_version(png_of(0), "png");
  const std::string after = media_.add_version(png_of(250), "png");
  const Json forward = compare(before, after);
  EXPECT_EQ(forward["kind"], "IMAGE");
  EXPECT_EQ(forward["before_snapshot_id"], before);
  EXPECT_EQ(forward["after_snapshot_id"], after);
  // The address is built from the snapshot ids in the order asked, not from the content hashes
  // that key the cache.
  EXPECT_EQ(forward["diff_url"], "kelvoran://localhost/diff/" + before + "/" + after);
  EXPECT_TRUE(forward["text"].is_null());
  EXPECT_TRUE(forward["unavailable_reason"].is_null());
  EXPECT_EQ(forward["identical_content"], false);
  EXPECT_GT(forward["image"]["visual_change_score"].get<int>(), 0);
  EXPECT_EQ(forward["image"]["identical_content"], false);
  EXPECT_EQ(forward["bands"].size(), 5u);
  EXPECT_EQ(forward["bands"][4], (Json{{"label", "MAJOR"}, {"lower", 71}, {"upper", 100}}));
  // The two versions were recorded one millisecond apart, and the elapsed time is after minus
  // before, so the swapped pair below gives -1.
  EXPECT_EQ(forward["elapsed_ms"], 1);
  ASSERT_EQ(cached_payloads().size(), 1u);

  // The swapped pair is a new entry, and its deltas change sign.
  const Json backward = compare(after, before);
  EXPECT_EQ(backward["elapsed_ms"], -1);
  EXPECT_EQ(backward["size_delta"], -forward["size_delta"].get<std::int64_t>());
  EXPECT_EQ(cached_payloads().size(), 2u);

  // A hit decodes nothing: with the bytes gone the cached answer still comes.
  const std::string before_hash = media_.content_hash_of(before);
  // std::remove returns 0 only when the file was there and is now gone. Without this check the
  // comparison below could pass by decoding the bytes again.
  ASSERT_EQ(std::remove(object_path(media_.state()->store->root(), before_hash)->c_str()), 0);
  EXPECT_EQ(compare(before, after)["image"], forward["image"]);
  // Still two rows: the hit wrote nothing new.
  EXPECT_EQ(cached_payloads().size(), 2u);
}

TEST_F(SnapshotComparisonTest, AnUnparseableCachedPayloadIsReplacedByAFreshAnalysis) {
  const std::string before = media_.add_version(png_of(0), "png");
  const std::string after = media_.add_version(png_of(250), "png");
  const Json fresh = compare(before, after);
  // The key is made from the content hashes, so it names the very row that the comparison above
  // has just written.
  const std::string key = comparison_cache_key(media_.content_hash_of(before), media_.content_hash_of(after));
  {
    auto lock = lock_database(*media_.state()->database);
    // Overwrites that row with a payload that is valid JSON but not a stored image comparison, so
    // the command must cope with a wrong shape and not just broken syntax. The hashes "x" and "y"
    // do not matter, because the lookup goes by key.
    ASSERT_TRUE(write_analysis_cache(lock, {key, CacheFamily::COMPARISON, "x", "y", 2, R"({"before":1})", 1}));
  }
  EXPECT_EQ(compare(before, after)["image"], fresh["image"]);
  const auto payloads = cached_payloads();
  // One row remains because the fresh analysis is written under the same key and replaces the bad
  // payload.
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(Json::parse(payloads[0]), fresh["image"]);
}

TEST_F(SnapshotComparisonTest, TheSameContentTwiceIsIdenticalAndStillHasADifferenceImage) {
  const std::string png = png_of(9);
  const std::string first = media_.add_version(png, "png");
  const std::string second = media_.add_version(png, "png");
  // Covers two snapshots that share their content as well as one snapshot compared with itself.
  for (const auto& [before, after] : {std::pair{first, second}, std::pair{first, first}}) {
    const Json same = compare(before, after);
    EXPECT_EQ(same["kind"], "IMAGE");
    EXPECT_EQ(same["identical_content"], true);
    EXPECT_EQ(same["image"]["identical_content"], true);
    EXPECT_EQ(same["image"]["visual_change_score"], 0);
    EXPECT_EQ(same["image"]["before"], (Json{{"width", 48}, {"height", 32}}));
    EXPECT_EQ(same["diff_url"], "kelvoran://localhost/diff/" + before + "/" + after);
    EXPECT_EQ(same["size_delta"], 0);
  }
}

TEST_F(SnapshotComparisonTest, TheKindFollowsTheExtensions) {
  const std::string png = media_.add_version(png_of(1), "png");
  // The same extension in capitals must still count as a raster image.
  const std::string capitals = media_.add_version(png_of(2), "PNG");
  const std::string svg = media_.add_version("<svg xmlns='http://www.w3.org/2000/svg'/>", "svg");
  const std::string other_svg = media_.add_version("<svg xmlns='http://www.w3.org/2000/svg'></svg>", "svg");
  const std::string txt = media_.add_version("hello\n", "txt");
  const std::string pdf = media_.add_version("%PDF-1.4 a", "pdf");
  const std::string other_pdf = media_.add_version("%PDF-1.4 b", "pdf");
  const std::string bare = media_.add_version("x", std::nullopt);
  const std::string other_bare = media_.add_version("y", std::nullopt);
  const std::string vector_reason(kVectorReason), opaque_reason(kUninspectableReason);
  struct Case {
    std::string before, after, kind;
    std::optional<std::string> reason;
  };
  // Two rasters are measured. A pair with an SVG on either side stays an IMAGE but carries a
  // reason in place of a measurement. A raster against a text has no common kind and falls back to
  // METADATA, as do two PDFs and two versions without an extension.
  const std::vector<Case> cases = {
      {png, capitals, "IMAGE", std::nullopt}, {png, svg, "IMAGE", vector_reason},
      {svg, other_svg, "IMAGE", vector_reason}, {png, txt, "METADATA", opaque_reason},
      {pdf, other_pdf, "METADATA", opaque_reason}, {bare, other_bare, "METADATA", opaque_reason},
  };
  for (const auto& c : cases) {
    const Json got = compare(c.before, c.after);
    EXPECT_EQ(got["kind"], c.kind) << c.before << " " << c.after;
    // Both branches are wrapped in Json so that a missing reason is compared with a JSON null.
    EXPECT_EQ(got["unavailable_reason"], c.reason ? Json(*c.reason) : Json(nullptr)) << c.before << " " << c.after;
    if (c.reason) {
      EXPECT_TRUE(got["image"].is_null());
      EXPECT_TRUE(got["diff_url"].is_null());
    } else {
      EXPECT_FALSE(got["image"].is_null());
    }
  }
}

TEST_F(SnapshotComparisonTest, TwoTextVersionsGetALineComparison) {
  const std::string before = media_.add_version("a\nb\nc\n", "md");
  const std::string after = media_.add_version("a\nB\nc\nd\n", "md");
  const std::string again = media_.add_version("a\nB\nc\nd\n", "md");
  const Json got = compare(before, after);
  EXPECT_EQ(got["kind"], "TEXT");
  EXPECT_TRUE(got["image"].is_null());
  EXPECT_TRUE(got["diff_url"].is_null());
  // "B" and "d" are added and "b" is removed. The block that turns "b" into "B" has one line on
  // each side and counts as one replacement; the block with "d" has nothing removed and adds none.
  EXPECT_EQ(got["text"]["lines_added"], 2);
  EXPECT_EQ(got["text"]["lines_removed"], 1);
  EXPECT_EQ(got["text"]["lines_replaced"], 1);
  // Index 0 is the context line "a", so index 1 is the removed "b", which has a number on the
  // before side only.
  EXPECT_EQ(got["text"]["hunks"][0]["lines"][1], (Json{{"kind", "REMOVED"}, {"before_line", 2}, {"after_line", nullptr}, {"text", "b"}}));
  const Json same = compare(after, again);
  EXPECT_EQ(same["text"]["identical"], true);
  EXPECT_TRUE(same["text"]["hunks"].empty());
  EXPECT_TRUE(cached_payloads().empty());  // text comparisons are not cached

  // The byte E9 is an accented e in Latin-1. In UTF-8 it opens a three-byte sequence, which the
  // line feed after it cannot continue.
  const std::string latin1 = media_.add_version("caf\xE9\n", "txt");
  EXPECT_EQ(compare_failure(before, latin1),
            (Json{{"code", "INVALID"}, {"message", "invalid input: this version is not valid UTF-8 text"}}));
}

TEST_F(SnapshotComparisonTest, AVersionWithoutItsContentIsComparedByItsFactsOnly) {
  const std::string kept = media_.add_version(png_of(1), "png");
  // With false as the last argument the version is recorded but its content is not kept; its size
  // and recording time are still reported below.
  const std::string not_kept = media_.add_version(png_of(2), "png", false);
  const Json got = compare(kept, not_kept);
  EXPECT_EQ(got["kind"], "METADATA");
  EXPECT_EQ(got["unavailable_reason"], std::string(kPairNotRetainedReason));
  EXPECT_TRUE(got["image"].is_null());
  EXPECT_TRUE(got["diff_url"].is_null());
  EXPECT_EQ(got["before_recorded_at"], 1000);
  EXPECT_EQ(got["after_recorded_at"], 1001);
  EXPECT_GT(got["after_size"].get<std::int64_t>(), 0);
}

TEST_F(SnapshotComparisonTest, ContentMissingFromTheStoreFailsAndCachesNothing) {
  const std::string before = media_.add_version(png_of(1), "png");
  const std::string after = media_.add_version(png_of(2), "png");
  const std::string hash = media_.content_hash_of(after);
  // Here the version is recorded as kept, but its object is gone from the store. That is an error,
  // unlike the version above that was never kept, which is still compared by its facts.
  ASSERT_EQ(std::remove(object_path(media_.state()->store->root(), hash)->c_str()), 0);
  EXPECT_EQ(compare_failure(before, after),
            (Json{{"code", "OBJECT_MISSING"}, {"message", "snapshot content is not available locally: " + hash}}));
  // A failed analysis must leave no row, or a later call would find it as a hit.
  EXPECT_TRUE(cached_payloads().empty());

  // The bytes are present this time but do not decode as the image their extension promises.
  const std::string broken = media_.add_version("not a png at all", "png");
  EXPECT_EQ(compare_failure(before, broken)["code"], "INVALID");
  EXPECT_TRUE(cached_payloads().empty());
}

TEST_F(SnapshotComparisonTest, IdsAreCheckedBeforeTheDatabase) {
  const std::string known = media_.add_version(png_of(1), "png");
  // 128 bytes is the longest id accepted, so this one reaches the lookup and is simply not found;
  // one byte more is refused below.
  EXPECT_EQ(compare_failure(std::string(128, 's'), known),
            (Json{{"code", "NOT_FOUND"}, {"message", "snapshot " + std::string(128, 's') + " not found"}}));
  {
    auto lock = lock_database(*media_.state()->database);
    // With the table renamed a snapshot lookup fails, so an INVALID reply can only come from a
    // check made before the database is asked. The call with two known ids at the end confirms
    // that the lookup really is broken.
    ASSERT_TRUE(lock.execute("ALTER TABLE snapshots RENAME TO snapshots_away"));
  }
  EXPECT_EQ(compare_failure(std::string(129, 's'), known),
            (Json{{"code", "INVALID"},
                  {"message", "invalid input: before_snapshot_id is too long: 129 bytes, and the limit is 128"}}));
  EXPECT_EQ(compare_failure(known, std::string(129, 's'))["message"],
            "invalid input: after_snapshot_id is too long: 129 bytes, and the limit is 128");
  EXPECT_EQ(compare_failure(known, known)["code"], "DATABASE");
  // A missing or mistyped argument is the shell's plain-text reply.
  const auto missing = media_.archive().call("compare_snapshots", {{"beforeSnapshotId", known}});
  // A reply that is not a structured error comes out of failure_object as null.
  EXPECT_TRUE(failure_object(missing).is_null());
}

TEST_F(SnapshotComparisonTest, TheAnalysisScale) {
  // Compared as serialized text, so the field order and the number format are fixed along with the
  // values. The bands must join without gap or overlap: each lower bound is one above the upper
  // bound before it, from 0 to 100, and the two weights add up to 1.
  EXPECT_EQ(dump_json(media_.archive().call_ok("get_analysis_scale")),
            R"({"bands":[{"label":"NEGLIGIBLE","lower":0,"upper":2},{"label":"MINIMAL","lower":3,"upper":15},)"
            R"({"label":"MINOR","lower":16,"upper":40},{"label":"SUBSTANTIAL","lower":41,"upper":70},)"
            R"({"label":"MAJOR","lower":71,"upper":100}],"analysis_version":2,"working_edge":256,)"
            R"("pixel_noise_floor":12,"weight_pixel_change":0.65,"weight_perceptual":0.35,"adjacency_window_ms":120000})");
}

}  // namespace
}  // namespace kelvoran
