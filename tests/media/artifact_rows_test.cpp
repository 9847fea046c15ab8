// Reading artifact rows, as the artifact routes do.
#include <gtest/gtest.h>

#include "archaeology/artifact_registry.hpp"
#include "media_archive.hpp"
#include "store/object_store.hpp"

namespace kelvoran {
namespace {

// Each helper takes the database lock for its own call. A test therefore does not hold it while
// calling media_.add_artifact, which locks the same database.
class ArtifactRowsTest : public ::testing::Test {
 protected:
  Status execute(const std::string& sql) {
    auto db = lock_database(*media_.state()->database);
    return db.execute(sql);
  }
  Result<Artifact> load(const std::string& id) {
    auto db = lock_database(*media_.state()->database);
    return load_artifact(db, id);
  }
  testing::MediaArchive media_;
};

TEST_F(ArtifactRowsTest, ReadsEveryColumnInOrder) {
  const std::string id = media_.add_artifact("bytes of an image", "png", Custody::ARCHIVED);
  auto artifact = load(id);
  ASSERT_TRUE(artifact) << artifact.error().display();
  // Apart from the id, hash, size, custody and extension, the expected values are literals in the
  // INSERT of MediaArchive::add_artifact, so the two must change together. The times 5 and 6
  // differ so that swapped columns would show.
  EXPECT_EQ(artifact->id, id);
  EXPECT_EQ(artifact->content_hash, sha256_hex("bytes of an image"));
  EXPECT_EQ(artifact->display_name, "outside.png");
  EXPECT_EQ(artifact->source_path, "/elsewhere/outside.png");
  EXPECT_EQ(artifact->byte_size, 17);
  EXPECT_EQ(artifact->custody, Custody::ARCHIVED);
  EXPECT_EQ(artifact->format, "PNG");
  EXPECT_EQ(artifact->extension, "png");
  EXPECT_EQ(artifact->width, 8);
  EXPECT_EQ(artifact->height, 8);
  EXPECT_EQ(artifact->discovered_at, 5);
  EXPECT_EQ(artifact->analysed_at, 6);
  EXPECT_EQ(artifact->analysis_version, 1);
  EXPECT_EQ(artifact->fingerprint, "{}");
  EXPECT_EQ(artifact->container, "{}");
  EXPECT_EQ(artifact->snapshot_id, std::nullopt);
}

TEST_F(ArtifactRowsTest, ReportsMissingRowsAndUnreadableValues) {
  auto missing = load("art_nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "artifact art_nothing not found");

  // With this custody add_artifact stores no bytes, so the row must load without an object behind
  // it, and the absent extension must come back as nullopt rather than an empty string.
  const std::string id = media_.add_artifact("other bytes", std::nullopt, Custody::ANALYSED);
  auto analysed = load(id);
  ASSERT_TRUE(analysed);
  EXPECT_EQ(analysed->custody, Custody::ANALYSED);
  EXPECT_EQ(analysed->extension, std::nullopt);

  // The update itself succeeds; the text in a numeric column surfaces when the row is read, as a
  // DATABASE error instead of an invented width.
  ASSERT_TRUE(execute("UPDATE artifacts SET width = 'wide' WHERE id = '" + id + "'"));
  auto wrong_type = load(id);
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error().code(), ErrorCode::DATABASE);
}

}  // namespace
}  // namespace kelvoran
