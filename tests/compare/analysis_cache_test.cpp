/*
 * Checks the analysis cache table: how keys are built, what a write replaces and what a read
 * finds. Rows go in through write_analysis_cache and are checked either by key or by reading the
 * whole table with plain SQL. The fixture's write and read each take the database lock for one
 * call, and all_rows locks for itself too, so a test can chain them without holding a lock of its
 * own.
 */
#include "compare/analysis_cache.hpp"

#include <gtest/gtest.h>

#include "replay/difference_cache.hpp"
#include "store/object_store.hpp"
#include "support/test_archive.hpp"

namespace kelvoran {
namespace {

const std::string kA(64, 'a');
const std::string kB(64, 'b');

AnalysisCacheRow comparison_row(const std::string& before, const std::string& after, std::string payload,
                                std::int64_t created_at) {
  // The version 2 is the same number that ends the text hashed into the comparison key, so row and
  // key agree.
  return {comparison_cache_key(before, after), CacheFamily::COMPARISON, before, after, 2, std::move(payload), created_at};
}

struct StoredRow {
  std::string family, hash_a, hash_b, payload;
  std::int64_t version = 0, created_at = 0;
};

std::vector<StoredRow> all_rows(const Database& db) {
  auto lock = lock_database(db);
  auto statement = lock.prepare("SELECT family, hash_a, hash_b, version, payload, created_at FROM analysis_cache");
  EXPECT_TRUE(statement);
  std::vector<StoredRow> rows;
  while (*statement->step()) {
    // The column indexes run out of order because StoredRow declares its strings first: payload is
    // column 4 and version column 3.
    rows.push_back({statement->column_text(0), statement->column_text(1), statement->column_text(2),
                    statement->column_text(4), statement->column_int(3), statement->column_int(5)});
  }
  return rows;
}

TEST(AnalysisCacheKeys, AreTheDigestsOfTheirTexts) {
  EXPECT_EQ(fingerprint_cache_key(kA, 1), sha256_hex(kA + "|fingerprint|1"));
  EXPECT_EQ(comparison_cache_key(kA, kB), sha256_hex(kA + "|" + kB + "|2"));
  // The comparison key names the pair's difference image as well.
  EXPECT_EQ(comparison_cache_key(kA, kB), difference_image_key(kA, kB));
  // The two hashes enter the text in order, so swapping the sides gives another key.
  EXPECT_NE(comparison_cache_key(kA, kB), comparison_cache_key(kB, kA));
  EXPECT_NE(fingerprint_cache_key(kA, 1), fingerprint_cache_key(kA, 2));
}

class AnalysisCacheTest : public ::testing::Test {
 protected:
  Status write(const AnalysisCacheRow& row) {
    auto lock = lock_database(archive.db());
    return write_analysis_cache(lock, row);
  }
  std::optional<std::string> read(const std::string& key) {
    auto lock = lock_database(archive.db());
    auto payload = read_analysis_cache(lock, key);
    EXPECT_TRUE(payload) << payload.error().display();
    // A read has two layers: a database failure is recorded as a test failure, while an absent row
    // is a plain nullopt.
    return payload ? *payload : std::nullopt;
  }
  testing::TestArchive archive;
};

TEST_F(AnalysisCacheTest, AComparisonIsFoundOnlyInItsOwnOrder) {
  ASSERT_TRUE(write(comparison_row(kA, kB, R"({"forward":true})", 10)));
  EXPECT_EQ(read(comparison_cache_key(kA, kB)), R"({"forward":true})");
  EXPECT_EQ(read(comparison_cache_key(kB, kA)), std::nullopt);
  EXPECT_EQ(read(fingerprint_cache_key(kA, 1)), std::nullopt);
}

TEST_F(AnalysisCacheTest, WritingAKeyAgainReplacesTheWholeRow) {
  ASSERT_TRUE(write(comparison_row(kA, kB, "first", 10)));
  AnalysisCacheRow second = comparison_row(kA, kB, "second", 20);
  // The key stays while the other columns change, which shows that a second write replaces each
  // column and not just the payload.
  second.family = CacheFamily::FINGERPRINT;
  second.hash_b = kA;
  second.version = 7;
  ASSERT_TRUE(write(second));
  const auto rows = all_rows(archive.db());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].family, "FINGERPRINT");
  EXPECT_EQ(rows[0].hash_a, kA);
  EXPECT_EQ(rows[0].hash_b, kA);
  EXPECT_EQ(rows[0].version, 7);
  EXPECT_EQ(rows[0].payload, "second");
  EXPECT_EQ(rows[0].created_at, 20);
}

TEST_F(AnalysisCacheTest, RowsOfAnOlderVersionStayButAreNeverFound) {
  const std::string old_key = fingerprint_cache_key(kA, 1);
  // The row is stored under the key for version 1. Asking for version 2 hashes a different text,
  // so it misses without anything being deleted.
  ASSERT_TRUE(write({old_key, CacheFamily::FINGERPRINT, kA, kA, 1, "{}", 5}));
  EXPECT_EQ(read(fingerprint_cache_key(kA, 2)), std::nullopt);
  EXPECT_EQ(all_rows(archive.db()).size(), 1u);
  EXPECT_EQ(all_rows(archive.db())[0].family, "FINGERPRINT");
}

TEST_F(AnalysisCacheTest, AMalformedPayloadReadsBackAsItsText) {
  // Parsing is the caller's: the cache hands back whatever is stored.
  ASSERT_TRUE(write(comparison_row(kA, kB, "{not json", 10)));
  EXPECT_EQ(read(comparison_cache_key(kA, kB)), "{not json");
}

TEST_F(AnalysisCacheTest, AFailedStatementIsADatabaseError) {
  {
    // The inner scope gives the lock back before write() takes it again below.
    auto lock = lock_database(archive.db());
    ASSERT_TRUE(lock.execute("DROP TABLE analysis_cache"));
  }
  auto written = write(comparison_row(kA, kB, "{}", 1));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code(), ErrorCode::DATABASE);
  auto lock = lock_database(archive.db());
  // Called directly because the fixture's read() expects success; the local name hides that
  // method.
  auto read = read_analysis_cache(lock, comparison_cache_key(kA, kB));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code(), ErrorCode::DATABASE);
}

}  // namespace
}  // namespace kelvoran
