/*
 * Draws small pictures that differ by seed and works on the visual index directly, so a test can
 * put rows there without recording any content. The database helpers report their own failures
 * through the test framework.
 */
#include "memory_fixture.hpp"

#include <gtest/gtest.h>

#include "analysis/image/image_codec.hpp"
#include "archaeology/fingerprint/compute_fingerprint.hpp"
#include "archaeology/fingerprint/fingerprint_json.hpp"
#include "image_fixtures.hpp"
#include "memory/index/visual_index.hpp"

namespace kelvoran::testing {

std::string distinct_png(uint32_t seed, uint32_t width, uint32_t height) {
  RawImage image = pattern_image(width, height, 3);
  for (size_t i = 0; i < image.samples.size(); ++i) {
    // Seed 1 adds 8 to every fifth sample and 7 to the others, wrapping at 256. Seed 0 leaves the
    // pattern as it is, and seeds 256 apart give the same picture.
    image.samples[i] = static_cast<uint8_t>(image.samples[i] + seed * 7 + (i % 5 == 0 ? seed : 0));
  }
  return png_file(image);
}

int64_t count_rows(const Database& db, const std::string& sql) {
  auto lock = lock_database(db);
  auto n = query_int(lock.connection(), sql);
  EXPECT_TRUE(n) << n.error().display();
  // A failed query gives -1, which no row count can equal.
  return n ? *n : -1;
}

void set_index_version(const Database& db, const std::string& content_hash, int64_t version) {
  auto lock = lock_database(db);
  auto update = lock.prepare("UPDATE visual_index SET index_version = ?1 WHERE content_hash = ?2");
  ASSERT_TRUE(update);
  ASSERT_TRUE(update->bind_int(1, version) && update->bind_text(2, content_hash));
  auto changed = update->execute();
  ASSERT_TRUE(changed && *changed == 1);
}

void add_orphan_row(const Database& db, const std::string& content_hash) {
  // Every orphan carries the measurements of this one picture, whatever hash it is filed under.
  const std::string bytes = distinct_png(99);
  auto decoded = decode_image(byte_span(bytes));
  ASSERT_TRUE(decoded);
  const Fingerprint fingerprint = compute_fingerprint(*decoded);
  ASSERT_TRUE(store_index_row(db, content_hash, fingerprint, serialize_fingerprint(fingerprint)));
}

}  // namespace kelvoran::testing
