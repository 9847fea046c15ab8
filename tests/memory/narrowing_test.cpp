// The first pass over the whole index: the cut to 600 scalar survivors, the cut to 24 signal
// candidates, the subject's own bytes, unreadable fingerprints, progress and cancel.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "archaeology/fingerprint/fingerprint_json.hpp"
#include "memory/index/visual_index.hpp"
#include "memory/memory_narrowing.hpp"
#include "support/test_archive.hpp"

namespace kelvoran::testing {
namespace {

// The one hash text fills ahash, dhash and phash alike, so the closest of the three distances to
// another print is simply the distance between the two texts. The other values are fixed, which
// leaves the hash as the sole difference between two prints.
Fingerprint print_with(const std::string& hash_text) {
  Fingerprint f;
  f.width = 40;
  f.height = 20;
  f.aspect_ratio = 2.0;
  f.ahash = f.dhash = f.phash = hash_text;
  f.colour_histogram.assign(96, 0.0);
  f.edge_histogram.assign(8, 0.0);
  f.mean_luminance = 90;
  f.chroma_spread = 10;
  f.edge_density = 0.1;
  return f;
}

// Zero padding to 64 digits makes text order equal numeric order, so rows sort by content hash in
// the order they were added: row_hash(0) ends in 1, row_hash(23) in 18 (hex for 24).
std::string row_hash(size_t i) { return fmt::format("{:064x}", i + 1); }

// Rows written in one transaction; `json` replaces the fingerprint text when given.
void add_rows(const Database& db, size_t count, const Fingerprint& f, const std::string& json = "", size_t first = 0) {
  auto lock = lock_database(db);
  ASSERT_TRUE(lock.execute("BEGIN"));
  for (size_t i = 0; i < count; ++i) {
    auto insert = lock.prepare(
        "INSERT INTO visual_index (content_hash, index_version, indexed_at, width, height, aspect_ratio, ahash, "
        "dhash, phash, edge_density, chroma_spread, mean_luminance, fingerprint) "
        "VALUES (?1, 1, 1, ?2, ?3, ?4, ?5, ?5, ?5, ?6, ?7, ?8, ?9)");
    ASSERT_TRUE(insert);
    // Parameter 5 is bound once and fills all three hash columns. The scalar columns come from `f`
    // even when `json` replaces the fingerprint text, so a row can have sound scalars beside an
    // unreadable fingerprint.
    ASSERT_TRUE(insert->bind_text(1, row_hash(first + i)) && insert->bind_int(2, f.width) && insert->bind_int(3, f.height) &&
                insert->bind_double(4, f.aspect_ratio) && insert->bind_text(5, f.ahash) &&
                insert->bind_double(6, f.edge_density) && insert->bind_double(7, f.chroma_spread) &&
                insert->bind_double(8, f.mean_luminance) &&
                insert->bind_text(9, json.empty() ? serialize_fingerprint(f) : json));
    ASSERT_TRUE(insert->execute());
  }
  ASSERT_TRUE(lock.execute("COMMIT"));
}

struct NarrowingTest : ::testing::Test {
  TestArchive archive;
  std::atomic<bool> cancel{false};
  std::vector<std::string> progress;
  // The default subject hash, 64 times f, equals no row_hash used here, so the same-bytes rule
  // stays out of play unless a test passes a row's own hash. A failed pass is recorded as a test
  // failure and yields an empty outcome.
  FirstPassOutcome run(const Fingerprint& subject, const std::string& subject_hash = std::string(64, 'f')) {
    auto outcome = run_first_pass(archive.db(), subject, subject_hash, cancel,
                                  [&](std::string_view phase, uint64_t done, uint64_t total) {
                                    progress.push_back(fmt::format("{} {}/{}", phase, done, total));
                                  });
    EXPECT_TRUE(outcome) << outcome.error().display();
    return outcome ? *outcome : FirstPassOutcome{};
  }
};

TEST_F(NarrowingTest, AnEmptyIndexSendsBothProgressReportsWithNothingToNarrow) {
  const FirstPassOutcome o = run(print_with("0"));
  EXPECT_EQ(o.corpus_size, 0u);
  EXPECT_TRUE(o.kept.empty());
  EXPECT_EQ(progress, (std::vector<std::string>{"READING THE INDEX 0/0", "NARROWING 0/0"}));
}

TEST_F(NarrowingTest, SixHundredAndOneScalarSurvivorsLoseTheLastOne) {
  const Fingerprint subject = print_with("00000000000000ff");
  add_rows(archive.db(), 601, subject);
  const FirstPassOutcome o = run(subject);
  EXPECT_EQ(o.corpus_size, 601u);
  EXPECT_EQ(o.scalar_survivors, 601u);
  // The counts chain: 601 survivors less 1 dropped leave 600 for the signal stage, and 600 less
  // 576 leave the 24 kept.
  EXPECT_EQ(o.dropped_at_scalar, 1u);
  EXPECT_EQ(o.signal_survivors, 600u);
  EXPECT_EQ(o.dropped_at_signal, 576u);
  ASSERT_EQ(o.kept.size(), 24u);
  EXPECT_EQ(o.kept.front().content_hash, row_hash(0));  // equal signals: content hash order
  EXPECT_EQ(o.kept.back().content_hash, row_hash(23));
  EXPECT_EQ(o.kept.front().signal, 1.0);
  EXPECT_EQ(o.kept.front().reason,
            "Its closest perceptual hash is 0 bits from the subject's, within the 28-bit window worth examining.");
  // The total is the 600 left after the scalar cut, not the 601 rows of the index.
  EXPECT_EQ(progress.back(), "NARROWING 0/600");
}

TEST_F(NarrowingTest, TwentyFiveSignalCandidatesKeepTwentyFourAndTheSubjectsOwnBytesComeFirst) {
  const Fingerprint subject = print_with("0");
  Fingerprint near = print_with("1");  // one bit away: signal 63/64
  add_rows(archive.db(), 25, near);
  // row_hash(24) is the highest of the 25 hashes and all the rows have equal prints, so hash order
  // alone would have cut this row.
  const FirstPassOutcome o = run(subject, row_hash(24));
  EXPECT_EQ(o.signal_survivors, 25u);
  EXPECT_EQ(o.dropped_at_signal, 1u);
  ASSERT_EQ(o.kept.size(), 24u);
  EXPECT_EQ(o.kept.front().content_hash, row_hash(24));
  EXPECT_EQ(o.kept.front().reason, kSameBytesReason);
  EXPECT_EQ(o.kept.front().signal, 1.0);
  EXPECT_EQ(o.kept[1].signal, 1.0 - 1.0 / 64);
}

TEST_F(NarrowingTest, CandidatesWithoutASentenceOrAReadableFingerprintAreDroppedUncounted) {
  const Fingerprint subject = print_with("0");
  // 29 bits away with agreeing scalars: passes the scalar stage, gets no sentence at the signal stage.
  add_rows(archive.db(), 2, print_with("1fffffff"));
  // Starting at 2 keeps this row's hash apart from rows 0 and 1. Its scalars match the subject, so
  // it passes the scalar stage and is lost when its text is parsed.
  add_rows(archive.db(), 1, print_with("0"), "{\"width\":", 2);  // a damaged fingerprint text
  const FirstPassOutcome o = run(subject);
  EXPECT_EQ(o.scalar_survivors, 3u);
  EXPECT_EQ(o.signal_survivors, 0u);
  EXPECT_EQ(o.dropped_at_signal, 0u);
}

TEST_F(NarrowingTest, ACancelBeforeTheSignalStageKeepsNothing) {
  const Fingerprint subject = print_with("0");
  add_rows(archive.db(), 3, subject);
  // Raised before the pass starts, the flag still lets the scalar stage finish and report its 3
  // survivors.
  cancel = true;
  const FirstPassOutcome o = run(subject);
  EXPECT_TRUE(o.cancelled);
  EXPECT_EQ(o.scalar_survivors, 3u);
  EXPECT_EQ(o.signal_survivors, 0u);
  EXPECT_TRUE(o.kept.empty());
}

TEST(SignalSort, StrongerFirstThenContentHashWithUncomparableSignalsKept) {
  std::vector<SignalCandidate> candidates = {{"b", "", 0.5}, {"c", "", 0.9}, {"a", "", 0.5}, {"d", "", 0.1}};
  sort_by_signal_insert_tail(candidates);
  std::vector<std::string> order;
  for (const auto& c : candidates) order.push_back(c.content_hash);
  EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "b", "d"}));
  // NaN compares false with every number, so it has no defined rank; the check is just that
  // sorting loses no candidate.
  candidates.push_back({"0", "", std::nan("")});
  sort_by_signal_insert_tail(candidates);
  EXPECT_EQ(candidates.size(), 5u);
}

}  // namespace
}  // namespace kelvoran::testing
