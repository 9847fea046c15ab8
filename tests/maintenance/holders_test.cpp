/*
 * Checks which database rows count as holding a content, and how those holders are listed, sorted
 * and written as JSON. The fixture tests fill a fresh archive with snapshots, artifacts and
 * preservations, then query it, and the answer for one hash is compared with two ways of loading
 * the whole held set. The remaining tests need no archive: they compare JSON text, kind names and
 * generated SQL exactly, so a changed key order or clause fails them.
 */
#include "maintenance/holders.hpp"

#include <gtest/gtest.h>

#include "custody_fixture.hpp"
#include "core/json_text_writer.hpp"

namespace kelvoran {
namespace {

using testing::CustodyArchive;

// Wraps the list in an object because serialize_holder writes a key with its value, which is valid
// JSON only inside an open object. The writer fills text by reference, so text must outlive it.
std::string holders_json(const std::vector<Holder>& holders) {
  std::string text;
  JsonTextWriter out(text);
  out.begin_object();
  serialize_holder(out, "holders", holders);
  out.end_object();
  return text;
}

class HoldersTest : public ::testing::Test {
 protected:
  CustodyArchive archive;

  // Asks the same question three ways and expects one answer: a test of the single hash, the set
  // loaded whole, and the set loaded in parts. A new holding rule added to just one of them fails
  // in every test that calls this.
  bool held(const std::string& hash) {
    auto answer = is_content_held(archive.db(), hash);
    EXPECT_TRUE(answer.has_value()) << answer.error().display();
    const auto set = load_held_hashes(archive.db());
    EXPECT_TRUE(set.has_value());
    EXPECT_EQ(*answer, set->contains(hash)) << "the held test and the held set disagree on " << hash;
    // A part size of 1 puts a page boundary after each row, the hardest case for carrying the
    // position from one page to the next.
    const auto in_parts = load_held_identities_in_parts(archive.db(), 1);
    EXPECT_TRUE(in_parts.has_value());
    EXPECT_EQ(*answer, in_parts->contains_text(hash)) << "the held set read in parts disagrees on " << hash;
    return *answer;
  }
};

TEST_F(HoldersTest, AnEmptyArchiveHoldsNothing) {
  EXPECT_TRUE(load_held_hashes(archive.db())->empty());
  EXPECT_FALSE(held(sha256_hex("anything")));
  // Text that is not a hash gets the ordinary answer of not held, or an empty list, rather than an
  // error.
  EXPECT_FALSE(held("not a hash at all"));
  EXPECT_TRUE(load_holders(archive.db(), "not a hash at all")->empty());
}

TEST_F(HoldersTest, OnlyStoredSnapshotsArchivedArtifactsAndMembersHold) {
  const std::string by_snapshot = archive.put_recorded("kept version");
  archive.add_snapshot(by_snapshot);
  const std::string released = archive.put_recorded("released version");
  archive.add_snapshot(released, /*stored=*/false);
  const std::string archived = archive.put_recorded("archived artifact");
  archive.add_artifact(archived, "ARCHIVED");
  const std::string analysed = archive.put_recorded("analysed artifact");
  archive.add_artifact(analysed, "ANALYSED");
  // This hash gets neither a file nor an objects row, so the preservation member is the sole trace
  // of it.
  const std::string gone = sha256_hex("preserved, bytes gone");
  archive.add_preservation("Decision", {gone});
  const std::string only_a_record = archive.put_recorded("only a record");

  EXPECT_TRUE(held(by_snapshot));
  EXPECT_FALSE(held(released));
  EXPECT_TRUE(held(archived));
  EXPECT_FALSE(held(analysed));
  EXPECT_TRUE(held(gone)) << "a member holds its content whatever the state of the bytes";
  EXPECT_FALSE(held(only_a_record)) << "an objects row holds nothing by itself";
  EXPECT_EQ(*load_held_hashes(archive.db()), (std::unordered_set<std::string>{by_snapshot, archived, gone}));
}

// Pages of two rows over every holder table, holding and released rows mixed, give the set the
// one statement gives, one hold per page.
TEST_F(HoldersTest, TheHeldSetReadInPartsIsTheWholeSet) {
  std::unordered_set<std::string> expected;
  for (int i = 0; i < 7; ++i) {
    const std::string hash = archive.put_recorded("version " + std::to_string(i));
    // Indexes 0, 3 and 6 are released and 1, 2, 4 and 5 hold, so holding and released rows share
    // pages.
    archive.add_snapshot(hash, /*stored=*/i % 3 != 0);
    if (i % 3 != 0) expected.insert(hash);
  }
  for (int i = 0; i < 5; ++i) {
    const std::string hash = archive.put_recorded("artifact " + std::to_string(i));
    archive.add_artifact(hash, i % 2 == 0 ? "ARCHIVED" : "ANALYSED");
    if (i % 2 == 0) expected.insert(hash);
  }
  const std::string member = sha256_hex("a member");
  // The second member is already held by a snapshot or an artifact. Nine rows therefore hold eight
  // distinct contents, and the size check below fails if a content named in two tables is counted
  // twice.
  archive.add_preservation("Kept", {member, *expected.begin()});
  expected.insert(member);
  ASSERT_EQ(*load_held_hashes(archive.db()), expected);

  // Read after the whole-set load above, so that its query stays out of the difference. Rows that
  // do not hold still fill pages: if only holding rows were paged, the 4 snapshots, 3 artifacts
  // and 2 members would take 3 + 2 + 2 = 7 queries, not 9.
  const uint64_t before = archive.db().queries_performed();
  auto in_parts = load_held_identities_in_parts(archive.db(), 2);
  ASSERT_TRUE(in_parts.has_value()) << in_parts.error().display();
  // 7 snapshot rows in 4 pages, 5 artifact rows in 3, 2 member rows in 2 (the second finds the end).
  EXPECT_EQ(archive.db().queries_performed() - before, 9u);
  EXPECT_EQ(in_parts->size(), expected.size());
  for (const std::string& hash : expected) EXPECT_TRUE(in_parts->contains_text(hash)) << hash;
}

TEST_F(HoldersTest, HoldersOfOneContentAreOrderedByKindThenId) {
  const std::string hash = archive.put_recorded("shared content");
  // The earlier snapshot gets the later instant, so an order by time can be told from an order by
  // id.
  const std::string snap_a = archive.add_snapshot(hash, true, 2000);
  const std::string snap_b = archive.add_snapshot(hash, true, 1000);
  archive.add_snapshot(hash, /*stored=*/false);
  const std::string artifact = archive.add_artifact(hash, "ARCHIVED", "found.png", 4242);
  archive.add_preservation("Later", {hash}, "CONTINUITY_PATH", 9000, "prs_bbbb");
  archive.add_preservation("Earlier", {hash}, "MANUAL", 8000, "prs_aaaa");
  archive.add_preservation("Other content", {sha256_hex("other")});

  auto holders = load_holders(archive.db(), hash);
  ASSERT_TRUE(holders.has_value()) << holders.error().display();
  // Two snapshots, one artifact and two preservations; the released snapshot and the preservation
  // of other content are left out.
  ASSERT_EQ(holders->size(), 5u);
  // The test does not choose the snapshot ids, so the expected order is worked out from them. The
  // label check then follows whichever snapshot sorts first.
  const auto [first, second] = std::minmax(snap_a, snap_b);
  EXPECT_EQ((*holders)[0].id, first);
  EXPECT_EQ((*holders)[1].id, second);
  EXPECT_EQ((*holders)[0].kind, HolderKind::SNAPSHOT);
  EXPECT_EQ((*holders)[0].label, "shots/file-" + std::string(first == snap_a ? "1" : "2") + ".png");
  EXPECT_EQ((*holders)[0].context, "Atlas");
  EXPECT_EQ((*holders)[2], (Holder{HolderKind::ARCHIVED_ARTIFACT, artifact, "found.png", std::nullopt, 4242, false}));
  EXPECT_EQ((*holders)[3], (Holder{HolderKind::PRESERVATION, "prs_aaaa", "Earlier", "MANUAL", 8000, true}));
  EXPECT_EQ((*holders)[4], (Holder{HolderKind::PRESERVATION, "prs_bbbb", "Later", "CONTINUITY_PATH", 9000, true}));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE((*holders)[i].withdrawable);
}

// Kind decides before id: "0" is the lowest id bytewise yet follows both snapshots. Bytes compare
// as unsigned, so 0xC3 sorts after "z" (0x7A); as signed values it would come first. Length
// matters only when one id is a prefix of the other: "a" precedes "ab", but "b" still follows
// "az".
TEST_F(HoldersTest, HolderOrderComparesIdsBytewiseShorterFirst) {
  std::vector<Holder> holders = {
      {HolderKind::PRESERVATION, "b", "", std::nullopt, 0, true},
      {HolderKind::SNAPSHOT, "ab", "", std::nullopt, 0, false},
      {HolderKind::PRESERVATION, "a\xc3\xa9", "", std::nullopt, 0, true},
      {HolderKind::PRESERVATION, "az", "", std::nullopt, 0, true},
      {HolderKind::SNAPSHOT, "a", "", std::nullopt, 0, false},
      {HolderKind::ARCHIVED_ARTIFACT, "0", "", std::nullopt, 0, false},
  };
  sort_holders(holders);
  std::vector<std::string> ids;
  for (const Holder& h : holders) ids.push_back(h.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "ab", "0", "az", "a\xc3\xa9", "b"}));
}

TEST_F(HoldersTest, HolderRowsOfAKindListEveryHolderOrOneIdentitys) {
  const std::string one = archive.put_recorded("one");
  const std::string two = archive.put_recorded("two");
  archive.add_snapshot(one);
  archive.add_snapshot(two);
  archive.add_snapshot(two);
  // Two contents give three rows, since the list has one row per holder and not one per content.
  EXPECT_EQ(load_holder_rows(archive.db(), HolderKind::SNAPSHOT, std::nullopt)->size(), 3u);
  auto rows = load_holder_rows(archive.db(), HolderKind::SNAPSHOT, two);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].content_hash, two);
  EXPECT_TRUE(load_holder_rows(archive.db(), HolderKind::PRESERVATION, std::nullopt)->empty());
}

TEST_F(HoldersTest, ADamagedInstantIsADatabaseError) {
  const std::string hash = sha256_hex("damaged");
  archive.add_preservation("Damaged", {hash});
  // The schema forbids a NULL instant, so the set table is rebuilt without that constraint.
  archive.exec("CREATE TABLE sets_copy AS SELECT * FROM preservation_sets");
  // With foreign keys enforced, SQLite deletes a table's rows before dropping it, which would act
  // on rows that refer to them. The member row has to survive for the lookup to reach the damaged
  // set.
  archive.exec("PRAGMA foreign_keys = OFF");
  archive.exec("DROP TABLE preservation_sets");
  archive.exec("CREATE TABLE preservation_sets (id TEXT PRIMARY KEY, label TEXT, source_kind TEXT, "
               "source_version INTEGER, subject_hash TEXT, evidence TEXT, created_at INTEGER)");
  archive.exec("INSERT INTO preservation_sets SELECT id, label, source_kind, source_version, subject_hash, evidence, "
               "NULL FROM sets_copy");
  auto holders = load_holders(archive.db(), hash);
  // The unreadable instant fails the whole lookup; it is neither replaced by a default nor skipped
  // with its row.
  ASSERT_FALSE(holders.has_value());
  EXPECT_EQ(holders.error().code(), ErrorCode::DATABASE);
  EXPECT_NE(holders.error().display().find("Invalid column type Null at index: 4"), std::string::npos)
      << holders.error().display();
}

TEST_F(HoldersTest, EveryStatementRaisesTheQueryCounterOnce) {
  const uint64_t before = archive.db().queries_performed();
  ASSERT_TRUE(is_content_held(archive.db(), "x"));
  ASSERT_TRUE(load_held_hashes(archive.db()));
  ASSERT_TRUE(load_holders(archive.db(), "x"));
  // Five fits one statement for the held test, one for the held set and one per holder kind for
  // the list, even though nothing matches "x".
  EXPECT_EQ(archive.db().queries_performed() - before, 5u);
}

// An absent context is written as null instead of being dropped, quotes in a label are escaped,
// and a negative instant passes through unchanged.
TEST(HolderJson, KeysInOrderWithNullContextAndAnEmptyList) {
  const std::vector<Holder> holders = {
      {HolderKind::ARCHIVED_ARTIFACT, "art_1", "found \"it\".png", std::nullopt, 12, false},
      {HolderKind::PRESERVATION, "prs_1", "Keep", "MANUAL", -5, true},
  };
  EXPECT_EQ(holders_json(holders),
            R"({"holders":[{"kind":"ARCHIVED_ARTIFACT","id":"art_1","label":"found \"it\".png","context":null,)"
            R"("at":12,"withdrawable":false},{"kind":"PRESERVATION","id":"prs_1","label":"Keep","context":"MANUAL",)"
            R"("at":-5,"withdrawable":true}]})");
  EXPECT_EQ(holders_json({}), R"({"holders":[]})");

  std::string text;
  JsonTextWriter out(text);
  // Unlike the holder list, this writes a complete object by itself, so no enclosing object is
  // opened.
  write_withdrawable(out, {HolderKind::SNAPSHOT, "snp_1"});
  EXPECT_EQ(text, R"({"kind":"SNAPSHOT","id":"snp_1"})");
}

TEST(HolderKindNames, AreExactAndCaseSensitive) {
  EXPECT_EQ(holder_kind_from_name("ARCHIVED_ARTIFACT"), HolderKind::ARCHIVED_ARTIFACT);
  EXPECT_EQ(holder_kind_from_name("snapshot"), std::nullopt);
  // The clauses follow the order of the kinds passed in, and a kind left out adds no clause.
  // Artifacts are filtered by custody while members have no condition, and UNION removes a hash
  // found in both tables.
  EXPECT_EQ(held_content_query({HolderKind::ARCHIVED_ARTIFACT, HolderKind::PRESERVATION}),
            "SELECT DISTINCT content_hash FROM artifacts WHERE custody = 'ARCHIVED' UNION "
            "SELECT DISTINCT content_hash FROM preservation_members");
}

}  // namespace
}  // namespace kelvoran
