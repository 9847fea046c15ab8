// The first-pass stages: hash texts and their distances, the scalar stage's window and
// tolerances, the signal stage's sentences and signal, and the reads of the index.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "media_archive.hpp"
#include "memory/first_pass.hpp"
#include "memory/index/visual_index.hpp"
#include "memory_fixture.hpp"

namespace kelvoran::testing {
namespace {

// Exercises the cheap stages that narrow the index before the full comparison, and the index reads
// that feed them. Hash distance comes first, then the scalar stage, which lets near hashes through
// and asks the other rows to agree on their scalars, then the signal stage, which words and ranks
// a likeness. The builders `subject_print`, `row_at` and `candidate_at` set a chosen bit distance,
// so a test can sit exactly on a threshold. The index tests use one plain read under the lock as
// the reference for the reads and scans that work apart.
TEST(PerceptualHashDistance, ParsesHexTextStrictly) {
  struct Case {
    const char* a;
    const char* b;
    uint32_t distance;
  };
  // A text that does not parse counts as 64 bits away, even from itself, as the "xyz" pair shows.
  // One leading plus, either letter case and leading zeros are accepted; a minus, a 0x prefix, an
  // inner space or an empty text is not. For "1" and "3" the patterns 01 and 11 differ in one bit.
  const Case cases[] = {
      {"00ff00ff00ff00ff", "00ff00ff00ff00ff", 0},
      {"00ff", "+00FF", 0},
      {"0", "ffffffffffffffff", 64},
      {"1", "3", 1},
      {"0123456789abcdef0", "123456789abcdef0", 0},  // seventeen digits with a leading zero
      {"123456789abcdef01", "123456789abcdef01", 64},  // seventeen significant digits
      {"xyz", "xyz", 64},
      {"-1", "0", 64},
      {"0x1f", "1f", 64},
      {"12 34", "1234", 64},
      {"+", "0", 64},
      {"", "0", 64},
      {"++1", "1", 64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(perceptual_hash_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    // The swapped call shows that the distance is symmetric, including when only one side parses.
    EXPECT_EQ(perceptual_hash_distance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

// The hashes are all zero, so a candidate's distance is simply the number of bits set in its own
// hash. The histograms are normalised: 32 cells of 1/32 for each of three channels, and eight edge
// cells of 1/8. Aspect ratio agrees with the size, 200 / 100 = 2. Tests change single fields from
// here, so new defaults would move their thresholds.
Fingerprint subject_print() {
  Fingerprint f;
  f.width = 200;
  f.height = 100;
  f.aspect_ratio = 2.0;
  f.ahash = "0000000000000000";
  f.dhash = "0000000000000000";
  f.phash = "0000000000000000";
  f.colour_histogram.assign(96, 1.0 / 32);
  f.edge_histogram.assign(8, 1.0 / 8);
  f.edge_density = 0.2;
  f.chroma_spread = 20;
  f.mean_luminance = 100;
  return f;
}

// A row whose closest hash is `bits` away (the other two are 64 away).
IndexCandidate row_at(uint32_t bits) {
  IndexCandidate row;
  row.content_hash = std::string(64, 'a');
  row.aspect_ratio = 2.0;
  // Sets the lowest `bits` bits, so 3 gives binary 111 and 0 gives zero. 64 is handled apart
  // because shifting a 64-bit value by 64 is undefined.
  const uint64_t value = bits == 64 ? ~uint64_t{0} : ((uint64_t{1} << bits) - 1);
  row.ahash = fmt::format("{:016x}", value);
  // All ones is 64 bits from the subject's zero hash, so `ahash` alone decides the closest
  // distance.
  row.dhash = "ffffffffffffffff";
  row.phash = "ffffffffffffffff";
  row.edge_density = 0.2;
  row.chroma_spread = 20;
  row.mean_luminance = 100;
  return row;
}

// The same hopeless scalars are used on both sides of the limit: at 22 bits they are ignored, at
// 23 they reject the row. The distance is reported in both cases.
TEST(ScalarStage, ADistanceBelowTwentyThreePassesWhateverTheScalars) {
  const Fingerprint subject = subject_print();
  IndexCandidate far = row_at(22);
  far.aspect_ratio = 0;
  far.mean_luminance = 255;
  far.chroma_spread = std::nan("");
  EXPECT_EQ(passes_scalar_stage(subject, far).passes, true);
  EXPECT_EQ(passes_scalar_stage(subject, far).distance, 22u);
  far.ahash = row_at(23).ahash;
  EXPECT_EQ(passes_scalar_stage(subject, far).passes, false);
  EXPECT_EQ(passes_scalar_stage(subject, far).distance, 23u);
}

TEST(ScalarStage, AtTwentyThreeBitsEveryScalarMustAgree) {
  const Fingerprint subject = subject_print();
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(IndexCandidate&);
    bool passes;
  };
  // Differences are taken from the subject's aspect 2.0, luminance 100, chroma 20 and edge density
  // 0.2. Aspect is also accepted when turned, so 0.5 matches 2.0, while 1.2 is too far both as it
  // stands and inverted. Limits are inclusive: luminance 148 is 48 away and passes, 51.5 is 48.5
  // away and fails. A value that is not a number has to fail, although each comparison with it is
  // false.
  const Case cases[] = {
      {"all agree", [](IndexCandidate&) {}, true},
      {"quarter turn aspect 0.5", [](IndexCandidate& r) { r.aspect_ratio = 0.5; }, true},
      {"aspect 0.3 apart", [](IndexCandidate& r) { r.aspect_ratio = 2.0 / 1.3; }, true},
      {"aspect too far", [](IndexCandidate& r) { r.aspect_ratio = 1.2; }, false},
      {"aspect zero", [](IndexCandidate& r) { r.aspect_ratio = 0; }, false},
      {"luminance exactly 48", [](IndexCandidate& r) { r.mean_luminance = 148; }, true},
      {"luminance 48.5", [](IndexCandidate& r) { r.mean_luminance = 51.5; }, false},
      {"chroma exactly 34", [](IndexCandidate& r) { r.chroma_spread = 54; }, true},
      {"chroma 35", [](IndexCandidate& r) { r.chroma_spread = 55; }, false},
      {"edge density 0.25 apart", [](IndexCandidate& r) { r.edge_density = 0.45; }, true},
      {"edge density 0.4 apart", [](IndexCandidate& r) { r.edge_density = 0.6; }, false},
      {"luminance not a number", [](IndexCandidate& r) { r.mean_luminance = std::nan(""); }, false},
  };
  for (const Case& c : cases) {
    // A fresh row for each case keeps one change from leaking into the next, and 23 bits is the
    // nearest distance at which the scalars count.
    IndexCandidate row = row_at(23);
    c.change(row);
    EXPECT_EQ(passes_scalar_stage(subject, row).passes, c.passes) << c.what;
  }
}

// Only the hashes differ from the subject; both histograms stay identical to it. A test that wants
// no colour or edge likeness must therefore blank them itself.
Fingerprint candidate_at(uint32_t bits) {
  Fingerprint f = subject_print();
  const IndexCandidate row = row_at(bits);
  f.ahash = row.ahash;
  f.dhash = row.dhash;
  f.phash = row.phash;
  return f;
}

TEST(SignalStage, TheHashSentenceReachesTwentyEightBits) {
  // The candidate's histograms match the subject's completely here, yet the hash sentence is the
  // one given, so a close hash takes precedence over colour and edges.
  const Fingerprint subject = subject_print();
  EXPECT_EQ(similarity_sentence(subject, candidate_at(28)),
            "Its closest perceptual hash is 28 bits from the subject's, within the 28-bit window worth examining.");
  Fingerprint beyond = candidate_at(29);
  // Without blanking both histograms the identical colours would still earn a sentence at 29 bits,
  // and the missing hash sentence would go unnoticed.
  beyond.colour_histogram.assign(96, 0.0);
  beyond.edge_histogram.assign(8, 0.0);
  EXPECT_EQ(similarity_sentence(subject, beyond), std::nullopt);
}

TEST(SignalStage, ColourAndEdgeOverlapsGiveTheirSentencesWithHalvesToEven) {
  Fingerprint subject = subject_print();
  subject.colour_histogram.assign(96, 0.0);
  // Forty bits is outside the hash window, and the empty edge histogram has no overlap, so only
  // colour can produce a sentence.
  Fingerprint candidate = candidate_at(40);
  candidate.edge_histogram.assign(8, 0.0);
  struct Case {
    double per_channel;  // the share each channel holds in the first cell of both histograms
    const char* percent;
  };
  // The first value also marks the colour threshold from above: 0.42 still gets a sentence, while
  // 0.41 further down gets none. 0.4266 is 42.66 percent and rounds up to 43.
  const Case cases[] = {{0.42, "42"}, {0.4266, "43"}, {0.625, "62"}, {0.5, "50"}};  // 62.5 goes to 62
  for (const Case& c : cases) {
    subject.colour_histogram.assign(96, 0.0);
    candidate.colour_histogram.assign(96, 0.0);
    // Cells 0, 32 and 64 are the first of each channel's 32. Three equal shares of 0.42 add up to
    // 1.26, which over three channels is an overlap of 0.42.
    for (int ch = 0; ch < 3; ++ch) subject.colour_histogram[ch * 32] = candidate.colour_histogram[ch * 32] = c.per_channel;
    EXPECT_EQ(similarity_sentence(subject, candidate),
              fmt::format("Its colour distribution overlaps the subject's by {}%, which is enough to be worth "
                          "examining, and on its own means nothing.",
                          c.percent))
        << c.per_channel;
  }
  subject.colour_histogram.assign(96, 0.0);
  // The whole amount sits in one cell: 1.23 over three channels is 0.41.
  subject.colour_histogram[0] = 3 * 0.41;
  candidate.colour_histogram.assign(96, 0.0);
  candidate.colour_histogram[0] = 3 * 0.41;
  EXPECT_EQ(similarity_sentence(subject, candidate), std::nullopt);  // 0.41: below the colour threshold
  candidate.colour_histogram.assign(95, 0.0);  // a different length: no colour sentence at all
  subject.edge_histogram.assign(8, 0.0);
  candidate.edge_histogram.assign(8, 0.0);
  // Edge cells are not divided among channels, so 0.625 in a single cell is the overlap itself,
  // 62.5 percent, and rounds to the even 62.
  subject.edge_histogram[0] = candidate.edge_histogram[0] = 0.625;
  subject.edge_histogram[1] = candidate.edge_histogram[1] = 0.0;
  EXPECT_EQ(similarity_sentence(subject, candidate),
            "Its edge structure overlaps the subject's by 62%. Edge structure survives colour changes that destroy a "
            "histogram, so this catches recoloured versions.");
  // Also sets up the signal check below: the full edge overlap lifts the signal to 1.0 although
  // the closest hash is still 40 bits away.
  subject.edge_histogram.assign(8, 0.5);
  candidate.edge_histogram.assign(8, 0.5);  // sums to 4, clamped
  EXPECT_NE(similarity_sentence(subject, candidate)->find("by 100%."), std::string::npos);
  // Signal from the hash and edge terms only: the colour histograms differ in length.
  EXPECT_EQ(similarity_signal(subject, candidate), 1.0);
  // 1/32 is an exact binary fraction, so the sums have no rounding error and exact equality is a
  // fair check.
  EXPECT_EQ(*colour_overlap(subject_print(), subject_print()), 1.0);
}

TEST(SignalStage, HalfPercentagesRoundToTheEvenNeighbour) {
  Fingerprint subject = subject_print();
  Fingerprint candidate = candidate_at(40);
  // With no colour overlap and the hash out of reach, the edge sentence is the one that carries
  // the percentage.
  candidate.colour_histogram.assign(96, 0.0);
  subject.edge_histogram.assign(8, 0.0);
  candidate.edge_histogram.assign(8, 0.0);
  // Exact binary fractions, so the percentages are exact: 68.75, 62.5 (a half: to the even 62), 64.0625.
  struct Case {
    double overlap;
    const char* percent;
  };
  for (const Case& c : {Case{0.6875, "69"}, Case{0.625, "62"}, Case{0.640625, "64"}}) {
    subject.edge_histogram[0] = candidate.edge_histogram[0] = c.overlap;
    const auto sentence = similarity_sentence(subject, candidate);
    ASSERT_TRUE(sentence);
    // Searching for the number together with "by " and "%." keeps a longer number that merely ends
    // in the same digits from matching.
    EXPECT_NE(sentence->find(std::string("by ") + c.percent + "%."), std::string::npos) << *sentence;
  }
}

TEST(SignalStage, IdenticalFingerprintsHaveSignalOne) {
  const Fingerprint f = subject_print();
  EXPECT_EQ(similarity_signal(f, f), 1.0);
  EXPECT_EQ(closest_hash_distance(f, f), 0u);
  Fingerprint apart = candidate_at(64);
  // An empty histogram differs in length from the subject's, so it adds no term; what remains is
  // the hash term, which is 0 at 64 bits.
  apart.colour_histogram.clear();
  apart.edge_histogram.clear();
  EXPECT_EQ(similarity_signal(f, apart), 0.0);
}

TEST(SignalOrder, StrongerFirstThenContentHash) {
  // The hashes are in the opposite order to the signals, which shows that the hash matters only in
  // a tie.
  EXPECT_TRUE(signal_order_before(0.9, "b", 0.8, "a"));
  EXPECT_FALSE(signal_order_before(0.8, "a", 0.9, "b"));
  EXPECT_TRUE(signal_order_before(0.8, "a", 0.8, "b"));
  EXPECT_TRUE(signal_order_before(std::nan(""), "a", 0.8, "b"));  // not comparable: a tie
}

TEST(IndexReads, CandidatesAreRowsOfTheCurrentVersionWithTheirScalars) {
  MediaArchive media;
  const Database& db = *media.state()->database;
  const std::string current = media.content_hash_of(media.add_version(distinct_png(1), "png"));
  const std::string older = media.content_hash_of(media.add_version(distinct_png(2), "png"));
  ASSERT_EQ(outcome(index_content(db, *media.state()->store, current)), "indexed");
  ASSERT_EQ(outcome(index_content(db, *media.state()->store, older)), "indexed");
  // The row stays in the table but under another version, so the candidate read must pass over it
  // while the read by hash still finds it.
  set_index_version(db, older, 2);
  {
    // The block releases the lock before it is taken again for the reads.
    auto lock = lock_database(db);
    ASSERT_TRUE(lock.execute("UPDATE visual_index SET aspect_ratio = 2, mean_luminance = 7"));
  }
  auto lock = lock_database(db);
  auto rows = read_index_candidates(lock);
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].content_hash, current);
  EXPECT_EQ((*rows)[0].width, 16u);
  EXPECT_EQ((*rows)[0].aspect_ratio, 2.0);  // an INTEGER value read as a real
  EXPECT_EQ((*rows)[0].mean_luminance, 7.0);
  auto stored = read_stored_fingerprint(lock, older);  // any version
  // Two layers are checked: the read succeeded, and it found a row. A hash without a row is a
  // success with no value, not an error.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(stored->value().front(), '{');
  auto absent = read_stored_fingerprint(lock, std::string(64, 'f'));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  // A blob where text is expected fails the whole read; the row is not skipped or taken as an
  // empty hash.
  ASSERT_TRUE(lock.execute("UPDATE visual_index SET ahash = X'00'"));
  auto refused = read_index_candidates(lock);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), ErrorCode::DATABASE);
}

// The rows read apart on several connections are the rows one read under the lock gives, in
// its order, across rowid gaps and rows of another version.
TEST(IndexReads, ReadApartGivesTheRowsOfOneReadInItsOrder) {
  MediaArchive media;
  const Database& db = *media.state()->database;
  {
    auto lock = lock_database(db);
    ASSERT_TRUE(lock.execute("BEGIN"));
    for (int i = 0; i < 203; ++i) {
      // 7919 shares no factor with 1000, so the hashes are distinct for these 203 rows, while
      // their order is scattered: 0, 919, 838 and so on. Insertion order and hash order therefore
      // differ.
      const std::string hash = fmt::format("{:064x}", (i * 7919) % 1000);
      ASSERT_TRUE(lock.execute(fmt::format(
          "INSERT INTO visual_index (content_hash, index_version, indexed_at, width, height, aspect_ratio, ahash, "
          "dhash, phash, edge_density, chroma_spread, mean_luminance, fingerprint) VALUES ('{}', {}, 1, {}, 9, 1.5, "
          "'{:016x}', 'ab', 'cd', 0.25, {}, 0.5, '{{}}')",
          hash, i % 5 == 4 ? 2 : INDEX_VERSION, i + 1, i, i)));
    }
    // Takes out widths 3, 10, 17 and so on, 29 rows in all. Another 40 were written under version
    // 2, six of which are among the deleted, so 203 - 29 - 40 + 6 = 140 current rows remain.
    ASSERT_TRUE(lock.execute("DELETE FROM visual_index WHERE width % 7 = 3"));
    ASSERT_TRUE(lock.execute("COMMIT"));
  }
  std::vector<IndexCandidate> once;
  {
    // The reference read ends and gives up the lock before the read apart starts, since that one
    // is given the database and not a held lock.
    auto lock = lock_database(db);
    auto rows = read_index_candidates(lock);
    ASSERT_TRUE(rows) << rows.error().display();
    once = std::move(*rows);
  }
  auto apart = read_index_candidates_apart(db);
  ASSERT_TRUE(apart) << apart.error().display();
  // Guards against a comparison of two empty or tiny results, which would pass without proving
  // anything.
  ASSERT_GT(once.size(), 100u);
  ASSERT_EQ(apart->size(), once.size());
  // Comparing by position checks the order as well as the content, so parts joined in the wrong
  // order would show.
  for (size_t i = 0; i < once.size(); ++i) {
    EXPECT_EQ((*apart)[i].content_hash, once[i].content_hash) << i;
    EXPECT_EQ((*apart)[i].width, once[i].width) << i;
    EXPECT_EQ((*apart)[i].ahash, once[i].ahash) << i;
    EXPECT_EQ((*apart)[i].chroma_spread, once[i].chroma_spread) << i;
  }
  {
    auto lock = lock_database(db);
    // Width 201 is i = 200: a current row that the deletion left in place, near the end of the
    // table. One bad row there must fail the whole read.
    ASSERT_TRUE(lock.execute("UPDATE visual_index SET dhash = X'00' WHERE width = 201"));
  }
  auto refused = read_index_candidates_apart(db);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), ErrorCode::DATABASE);
}

// Rows of mixed versions with rowid gaps, among them hash texts that do not parse (an
// invalid digit, seventeen significant digits, an empty text); chroma decides the scalar
// tolerances for rows whose hashes are far.
void add_mixed_rows(const Database& db, int count) {
  auto lock = lock_database(db);
  ASSERT_TRUE(lock.execute("BEGIN"));
  for (int i = 0; i < count; ++i) {
    // Apart from the two unparsable forms, the hash has i % 40 bits set and so lies 0 to 39 bits
    // from a zero subject, on both sides of the 23-bit limit. Row 26, for example, is 26 bits away
    // and needs its scalars to agree.
    const std::string ahash = i % 11 == 3   ? "zz"
                              : i % 13 == 5 ? "123456789abcdef01"
                                            : fmt::format("{:x}", (uint64_t{1} << (i % 40)) - 1);
    // "+7" is a valid text with three bits set, so these rows pass on their hash alone, even where
    // `ahash` does not parse.
    const std::string dhash = i % 17 == 2 ? "+7" : "ffffffffffffffff";
    const std::string phash = i % 19 == 0 ? "" : "FFFFFFFFFFFFFFFF";
    // Width is i + 1, which lets the tests address a row by its number. Hashes stay distinct
    // because 7919 and 100003 share no factor.
    ASSERT_TRUE(lock.execute(fmt::format(
        "INSERT INTO visual_index (content_hash, index_version, indexed_at, width, height, aspect_ratio, ahash, "
        "dhash, phash, edge_density, chroma_spread, mean_luminance, fingerprint) VALUES ('{:064x}', {}, 1, {}, 9, "
        "2.0, '{}', '{}', '{}', 0.2, {}, 100, '{{}}')",
        (i * 7919) % 100003, i % 5 == 4 ? 2 : INDEX_VERSION, i + 1, ahash, dhash, phash, i % 100)));
  }
  ASSERT_TRUE(lock.execute("DELETE FROM visual_index WHERE width % 7 = 3"));
  ASSERT_TRUE(lock.execute("COMMIT"));
}

// The scan keeps exactly the rows one read followed by the scalar stage would keep, in that
// read's order and with its distances; a hash text that does not parse counts 64 bits away.
TEST(IndexReads, ScalarScanKeepsWhatOneReadAndTheScalarStageKeep) {
  MediaArchive media;
  const Database& db = *media.state()->database;
  add_mixed_rows(db, 1200);
  Fingerprint subject = subject_print();
  // With a tolerance of 34, far rows pass when their chroma is 16 to 84 and fail otherwise, so the
  // data gives both outcomes.
  subject.chroma_spread = 50;
  const ScalarSubject parsed(subject);
  std::vector<IndexCandidate> once;
  {
    auto lock = lock_database(db);
    auto rows = read_index_candidates(lock);
    ASSERT_TRUE(rows) << rows.error().display();
    once = std::move(*rows);
  }
  std::vector<ScalarSurvivor> expected;
  // Counts kept rows with an unparsable hash text, to prove that such rows really reach the
  // comparison. `dhash` needs no check, since both texts used for it parse.
  size_t damaged_kept = 0;
  for (const IndexCandidate& row : once) {
    const ScalarVerdict verdict = passes_scalar_stage(parsed, row);
    if (!verdict.passes) continue;
    expected.push_back({row.content_hash, verdict.distance});
    if (!parse_hash_text(row.ahash) || !parse_hash_text(row.phash)) ++damaged_kept;
  }
  auto scan = scan_index_scalar_stage(db, parsed);
  ASSERT_TRUE(scan) << scan.error().display();
  // `rows` counts the rows looked at, not those kept.
  EXPECT_EQ(scan->rows, once.size());
  // These three bounds keep the test meaningful: many rows kept, some rejected, and damaged texts
  // among the kept.
  ASSERT_GT(expected.size(), 100u);
  ASSERT_LT(expected.size(), once.size());
  ASSERT_GT(damaged_kept, 10u);
  ASSERT_EQ(scan->survivors.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(scan->survivors[i].content_hash, expected[i].content_hash) << i;
    EXPECT_EQ(scan->survivors[i].distance, expected[i].distance) << i;
  }
}

// With a value of the wrong type near each end of the index, the scan fails as one read does:
// at the first of them in that read's order.
TEST(IndexReads, ScalarScanFailsAtTheFirstBadRowOfOneRead) {
  MediaArchive media;
  const Database& db = *media.state()->database;
  add_mixed_rows(db, 400);
  {
    auto lock = lock_database(db);
    // The two rows are damaged in different columns, so the error text tells which was met first.
    // Widths 2 and 399 are both current rows that the deletion in `add_mixed_rows` spares.
    ASSERT_TRUE(lock.execute("UPDATE visual_index SET dhash = X'00' WHERE width = 2"));
    ASSERT_TRUE(lock.execute("UPDATE visual_index SET ahash = X'00' WHERE width = 399"));
  }
  // Starts as an error only so that it can be assigned inside the lock's block and compared after
  // the lock is gone.
  Result<std::vector<IndexCandidate>> once = fail(database_error("not read"));
  {
    auto lock = lock_database(db);
    once = read_index_candidates(lock);
  }
  ASSERT_FALSE(once);
  const Fingerprint subject = subject_print();
  auto scan = scan_index_scalar_stage(db, ScalarSubject(subject));
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error().code(), ErrorCode::DATABASE);
  // Equal text means the scan reports the same row's failure as the single read, whichever part of
  // the index met its bad row first.
  EXPECT_EQ(scan.error().display(), once.error().display());
  EXPECT_NE(scan.error().display().find("column 5"), std::string::npos) << scan.error().display();
}

// Several hashes in one call: each answered in its place, twice where asked twice, none for a
// hash without a row or a value that is not text.
TEST(IndexReads, StoredFingerprintsAreReadTogetherInTheOrderAsked) {
  MediaArchive media;
  const Database& db = *media.state()->database;
  add_mixed_rows(db, 10);
  // Taken after `add_mixed_rows`, which locks the database itself, and then held for the updates
  // and the read.
  auto lock = lock_database(db);
  ASSERT_TRUE(lock.execute(fmt::format("UPDATE visual_index SET fingerprint = '{{\"n\":1}}' WHERE content_hash = '{:064x}'", 7919)));
  // Row 3 exists but holds a blob. Unlike the candidate read, which fails on a wrong type, this
  // read answers it with no value.
  ASSERT_TRUE(lock.execute(fmt::format("UPDATE visual_index SET fingerprint = X'7b7d' WHERE content_hash = '{:064x}'", 3 * 7919)));
  const std::string first = fmt::format("{:064x}", 0);
  const std::string second = fmt::format("{:064x}", 7919);
  std::vector<std::string> asked = {second, std::string(64, 'f'), first, fmt::format("{:064x}", 3 * 7919), second};
  std::vector<std::string> many(450, std::string(64, 'e'));  // more than one statement holds
  // The absent hashes go in front, so the five that matter fall beyond the first statement and
  // their places depend on the batches being joined correctly.
  asked.insert(asked.begin(), many.begin(), many.end());
  auto texts = read_stored_fingerprints(lock, asked);
  ASSERT_TRUE(texts) << texts.error().display();
  ASSERT_EQ(texts->size(), asked.size());
  const std::vector<std::optional<std::string>> tail(texts->end() - 5, texts->end());
  EXPECT_EQ(tail, (std::vector<std::optional<std::string>>{"{\"n\":1}", std::nullopt, "{}", std::nullopt, "{\"n\":1}"}));
  EXPECT_EQ((*texts)[0], std::nullopt);
}

}  // namespace
}  // namespace kelvoran::testing
