/*
 * Follows a preservation from selection to stored rows, and from there to the standing reported
 * for it. Tests of positions, rollback and availability call insert_preservation_set directly; the
 * others go through preserve_content and preserve_continuity_path, which refuse bad input with an
 * error, answer an incomplete selection with a successful result that has preserved false, or
 * write the set and return its standing. Several tests then change the archive and list again,
 * because status and other holders are worked out at the time of asking, while
 * available_at_creation stays as written.
 */
#include "preservation/preserving.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "../maintenance/custody_fixture.hpp"
#include "maintenance/holders.hpp"
#include "preservation/preservation_standing.hpp"
#include "preservation/preservation_release.hpp"
#include "preservation/route_evidence.hpp"

namespace kelvoran {
namespace {

using testing::CustodyArchive;

// GoogleTest builds a new fixture object for each test, so the counts of sets and members start
// from that test's own archive.
class Preserving : public ::testing::Test {
 protected:
  Preserving()
      : store_(std::make_shared<ObjectStore>(archive_.store())),
        service_(archive_.handle(), store_, ArchiveHandles{archive_.handle(), store_}) {}

  // A valid identity whose bytes are not in the store.
  static std::string absent(char digit) { return std::string(64, digit); }

  // These count rows across the whole archive, so a zero shows that a refused or failed call left
  // nothing behind under any id.
  int64_t sets() const { return archive_.count("SELECT COUNT(*) FROM preservation_sets"); }
  int64_t members() const { return archive_.count("SELECT COUNT(*) FROM preservation_members"); }

  // Takes artifact ids, not content hashes, and stores the relation in the direction given. The
  // values are joined straight into the SQL text, so an explanation passed here must not contain a
  // single quote.
  std::string relate(const std::string& subject, const std::string& candidate, const std::string& grade,
                     const std::string& explanation) {
    const std::string id = "rel_" + subject + candidate;
    archive_.exec("INSERT INTO artifact_relations VALUES ('" + id + "', '" + subject + "', '" + candidate +
                  "', 'DERIVED', '" + grade + "', 'UNDETERMINED', '" + explanation + "', '{}', 1, 10)");
    return id;
  }

  // Declaration order matters: members are initialised in this order, and store_ is built from
  // archive_, then service_ from both.
  CustodyArchive archive_;
  ObjectStoreHandle store_;
  PreservationService service_;
};

// A repeat is dropped but still uses up its position: "a" takes 0, the second "a" would have been
// 1, and "b" gets 2. The first occurrence also decides availability, so "a" stays true. No probe
// is passed here, so the caller's flags are stored as given.
TEST_F(Preserving, InsertKeepsTheFirstOccurrenceAndAdvancesPositions) {
  const PreservationDraft draft{"prs_a", "Mine", PreservationSource::MANUAL, std::nullopt, {}, 5};
  auto written = insert_preservation_set(archive_.db(), draft, {{"a", true}, {"a", false}, {"b", false}});
  ASSERT_TRUE(written.has_value()) << written.error().display();
  EXPECT_TRUE(written->written);
  // Empty evidence is stored as an empty JSON array, not as NULL or empty text.
  EXPECT_EQ(archive_.count("SELECT COUNT(*) FROM preservation_sets WHERE evidence = '[]'"), 1);
  auto lock = lock_database(archive_.db());
  auto set = load_preservation_set(lock, "prs_a");
  ASSERT_TRUE(set.has_value() && set->has_value());
  const std::vector<PreservationMember> expected = {{"a", true, 0}, {"b", false, 2}};
  EXPECT_EQ((*set)->members, expected);
  EXPECT_EQ((*set)->source_version, CONTINUITY_VERSION);
  // Pins the key order and the explicit null for a missing subject, as well as the gap between
  // positions 0 and 2.
  EXPECT_EQ(serialize_preservation_set(**set),
            R"({"id":"prs_a","label":"Mine","source_kind":"MANUAL","source_version":1,"subject_hash":null,)"
            R"("evidence":[],"members":[{"content_hash":"a","available_at_creation":true,"position":0},)"
            R"({"content_hash":"b","available_at_creation":false,"position":2}],"created_at":5})");
}

TEST_F(Preserving, PositionsFollowTheSelectionWhateverTheHashOrder) {
  const PreservationDraft draft{"prs_o", "Order", PreservationSource::MANUAL, std::nullopt, {}, 5};
  // Here "d" is 0, "b" 1, the repeated "d" is skipped at 2, "a" is 3 and "c" 4. Sorting by hash
  // would give a, b, c, d instead, so the two orders cannot be confused.
  auto written = insert_preservation_set(archive_.db(), draft,
                                         {{"d", true}, {"b", false}, {"d", false}, {"a", true}, {"c", true}});
  ASSERT_TRUE(written.has_value() && written->written);
  auto lock = lock_database(archive_.db());
  auto loaded = load_preservation_members(lock, "prs_o");
  ASSERT_TRUE(loaded.has_value());
  const std::vector<PreservationMember> expected = {{"d", true, 0}, {"b", false, 1}, {"a", true, 3}, {"c", true, 4}};
  EXPECT_EQ(*loaded, expected);
}

TEST_F(Preserving, AMemberInsertFailingMidSetLeavesNoSetRow) {
  // In SQLite, RAISE(ABORT) undoes only the failing statement. Whatever earlier statements of the
  // same insert wrote disappears only if the whole transaction is rolled back, which is what the
  // zero counts below show.
  archive_.exec(
      "CREATE TRIGGER refuse_member BEFORE INSERT ON preservation_members WHEN NEW.content_hash = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused member'); END");
  const PreservationDraft draft{"prs_f", "Mine", PreservationSource::MANUAL, std::nullopt, {}, 5};
  auto written = insert_preservation_set(archive_.db(), draft, {{"a", true}, {"bad", true}, {"c", true}});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, ErrorKind::Database);
  EXPECT_EQ(sets(), 0);
  EXPECT_EQ(members(), 0);
}

TEST_F(Preserving, SetsOfOneMillisecondOrderByIdAndDamagedEvidenceReadsAsNone) {
  // The ids go in as c, a, b with the same created_at of 9, so neither insertion order nor time
  // can produce the expected order among them.
  for (const char* id : {"prs_c", "prs_a", "prs_b"}) {
    const PreservationDraft draft{id, id, PreservationSource::MANUAL, std::nullopt, {}, 9};
    ASSERT_TRUE(insert_preservation_set(archive_.db(), draft, {{"shared", false}}).has_value());
  }
  // Its id sorts before the others but its time is older. It must come last, which shows that
  // newest first outranks the id.
  const PreservationDraft older{"prs_0", "old", PreservationSource::MANUAL, std::nullopt, {}, 1};
  ASSERT_TRUE(insert_preservation_set(archive_.db(), older, {{"shared", false}}).has_value());
  archive_.exec("UPDATE preservation_sets SET evidence = 'not json' WHERE id = 'prs_b'");
  auto lock = lock_database(archive_.db());
  auto listed = list_preservation_sets(lock);
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> ids;
  for (const auto& set : *listed) ids.push_back(set.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"prs_a", "prs_b", "prs_c", "prs_0"}));
  // Damaged evidence costs the set only its evidence: it is still listed, with its member intact.
  EXPECT_TRUE((*listed)[1].evidence.empty());
  EXPECT_EQ((*listed)[1].members.size(), 1u);
  // The lookup by content must return ids in the same order as the full listing.
  EXPECT_EQ(*preservation_ids_holding(lock, "shared"), ids);
  EXPECT_TRUE(preservation_ids_holding(lock, "other")->empty());
}

// Reading accepts the key being absent while writing puts it out every time, so a round trip
// normalises the text and does not reproduce it byte for byte.
TEST(PreservedRelationForm, AMissingAnalysisVersionIsWrittenBackAsNull) {
  const auto read = parse_preserved_evidence(
      R"([{"from":"a","to":"b","recorded_grade":"POSSIBLE","recorded_at_version":1,"recorded_summary":"s"}])");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(serialize_preserved_evidence(read),
            R"([{"from":"a","to":"b","recorded_grade":"POSSIBLE","recorded_at_version":1,)"
            R"("recorded_analysis_version":null,"recorded_summary":"s"}])");
}

TEST(QuoteRejectedText, CountsUnicodeScalarValues) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // Up to 16 characters are quoted whole; from 17 on, the first 16 are followed by an ellipsis and
  // the total. The three leading non-ASCII characters take 2, 3 and 4 bytes in UTF-8, so with 13
  // ASCII characters they make 16 characters in 22 bytes. Counting or cutting by bytes would fail
  // these cases.
  const std::vector<Case> cases = {
      {"", "an empty string"},
      {"abc", "\"abc\""},
      {"0123456789abcdef", "\"0123456789abcdef\""},
      {"é€😀0123456789abc", "\"é€😀0123456789abc\""},  // 16 characters, more bytes
      {"é€😀0123456789abcd", "\"é€😀0123456789abc…\" (17 characters)"},
      {"ABCDEF" + std::string(58, 'a'), "\"ABCDEFaaaaaaaaaa…\" (64 characters)"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_rejected_text(c.text), c.shown) << c.text;
}

TEST_F(Preserving, RefusalsComeInTheOrderOfTheSteps) {
  const std::string a = archive_.put_file("alpha");
  const std::string long_label(1025, 'l');
  const std::string not_identity_tail =
      " is not a content identity, so it cannot be preserved. A content identity is 64 lowercase hexadecimal "
      "characters. Content that was recorded and has since been released is a different matter and can be "
      "preserved as it always could.";
  // Every entry is malformed as well, and the first case adds an overlong label, so the message
  // shows that the entry count is checked before both.
  std::vector<std::string> too_many(100001, "x");
  struct Case {
    std::string name;
    std::function<Result<PreservationResult>()> call;
    std::string message;
  };
  // The returned closure copies its arguments because it runs later, from the loop, when this
  // lambda's own parameters no longer exist.
  const auto content = [&](std::vector<std::string> hashes, std::string label = "") {
    return [this, hashes, label] {
      return preserve_content(service_, hashes, label, Completeness::AVAILABLE_MEMBERS);
    };
  };
  const auto route = [&](std::vector<std::string> nodes, std::optional<std::string> subject = std::nullopt,
                         std::optional<std::string> label = std::nullopt) {
    return [this, nodes, subject, label] {
      return preserve_continuity_path(service_, PathSelection{nodes, subject}, label,
                                      Completeness::AVAILABLE_MEMBERS);
    };
  };
  // Size limits come before any check of form, as "nope" with a long label shows. In a selection
  // with several malformed entries, the first is the one named: "x", not "y". The route [a, a] has
  // two nodes but one distinct content, and it is the distinct contents that must number at least
  // two.
  const std::vector<Case> cases = {
      {"too many entries before anything else", content(too_many, long_label),
       "content_hashes is too long: 100001 entries, and the limit is 100000"},
      {"an entry too long", content({a, std::string(129, 'a')}),
       "content_hashes is too long: 129 bytes, and the limit is 128"},
      {"a label too long before a malformed hash", content({"nope"}, long_label),
       "label is too long: 1025 bytes, and the limit is 1024"},
      {"empty list", content({}), "a preservation must name at least one piece of content"},
      {"upper case", content({a, "ABCDEF" + std::string(58, 'a')}),
       "\"ABCDEFaaaaaaaaaa…\" (64 characters)" + not_identity_tail},
      {"63 characters", content({std::string(63, 'a')}),
       "\"aaaaaaaaaaaaaaaa…\" (63 characters)" + not_identity_tail},
      {"empty text", content({""}), "an empty string" + not_identity_tail},
      {"route nodes too many", route(too_many), "selection.nodes is too long: 100001 entries, and the limit is 100000"},
      {"route subject too long", route({a, absent('1')}, std::string(129, 's')),
       "selection.subject_hash is too long: 129 bytes, and the limit is 128"},
      {"route label too long", route({a, absent('1')}, std::nullopt, long_label),
       "label is too long: 1025 bytes, and the limit is 1024"},
      {"route [a, a]", route({a, a}),
       "a route must name at least two pieces of content; to keep a single image, preserve it directly"},
      {"route of malformed nodes", route({"x", "y"}), "\"x\"" + not_identity_tail},
      {"route with a malformed subject", route({a, absent('1')}, std::string("subject")),
       "\"subject\"" + not_identity_tail},
  };
  for (const Case& c : cases) {
    auto result = c.call();
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind, ErrorKind::Invalid) << c.name;
    // Compares detail, which is the bare message without the kind prefix that display() adds.
    EXPECT_EQ(result.error().detail, c.message) << c.name;
  }
  // None of the refusals above got as far as writing a set.
  EXPECT_EQ(sets(), 0);
}

TEST_F(Preserving, RepeatsBecomeOneMemberAndTheAnswerIsTheReadBackStanding) {
  const std::string a = archive_.put_file("alpha");
  // Repeats are removed before the insert, so the absent content lands at position 1. Handing the
  // same list straight to insert_preservation_set would put it at 2, because there a repeat uses
  // up a position.
  auto result = preserve_content(service_, {a, a, absent('2')}, "", Completeness::AVAILABLE_MEMBERS);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  ASSERT_TRUE(result->preserved);
  const ListedPreservation& listed = result->listed;
  EXPECT_EQ(listed.set.label, "");
  EXPECT_EQ(listed.set.id.substr(0, 4), "prs_");
  // The four characters of "prs_" plus 32 more.
  EXPECT_EQ(listed.set.id.size(), 36u);
  const std::vector<ListedMember> expected = {{a, 0, true, MemberStatus::SECURED, 0},
                                              {absent('2'), 1, false, MemberStatus::RECORDED_BUT_UNAVAILABLE, 0}};
  EXPECT_EQ(listed.members, expected);
  EXPECT_EQ(listed.secured, 1u);
  EXPECT_EQ(listed.unavailable, 1u);
  const std::string text = serialize_preservation_result(*result);
  // rfind with a start of 0 can only match at the very beginning, which makes this a prefix check.
  EXPECT_EQ(text.rfind(R"({"kind":"PRESERVED","set":{"id":")", 0), 0u) << text;
  EXPECT_NE(text.find(R"("secured":1,"unavailable":1})"), std::string::npos) << text;
}

TEST_F(Preserving, RequireCompletePathWithOneOfThreeAbsentWritesNothing) {
  const std::string a = archive_.put_file("alpha");
  const std::string b = archive_.put_file("beta");
  // An incomplete route is an answer, not an error: the Result has a value, preserved is false,
  // and missing names the contents that were not found.
  auto result = preserve_continuity_path(service_, PathSelection{{a, absent('3'), b}, std::nullopt}, std::nullopt,
                                         Completeness::REQUIRE_COMPLETE_PATH);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_FALSE(result->preserved);
  EXPECT_EQ(result->missing, std::vector<std::string>{absent('3')});
  // Noun and verb agree with the number missing, not with the number selected: 1 of 3 gives
  // "identity is", and 2 of 2 below gives "identities are".
  EXPECT_EQ(result->statement,
            "Nothing was preserved. 1 of the 3 selected content identity is not available, and you asked for the "
            "complete route or nothing.");
  EXPECT_EQ(serialize_preservation_result(*result),
            R"({"kind":"INCOMPLETE","missing":[")" + absent('3') + R"("],"statement":")" + result->statement + "\"}");
  EXPECT_EQ(sets(), 0);
  EXPECT_EQ(members(), 0);

  auto two = preserve_content(service_, {absent('4'), absent('5')}, "x", Completeness::REQUIRE_COMPLETE_PATH);
  ASSERT_TRUE(two.has_value());
  EXPECT_NE(two->statement.find("2 of the 2 selected content identities are not available"), std::string::npos);
}

TEST_F(Preserving, AvailableMembersWithNoBytesAtAllIsRecorded) {
  // With AVAILABLE_MEMBERS even a selection without a single stored object is written. The set
  // then records that these contents were chosen and were already absent, so both member rows
  // exist with available_at_creation false.
  auto result = preserve_content(service_, {absent('6'), absent('7')}, "gone", Completeness::AVAILABLE_MEMBERS);
  ASSERT_TRUE(result.has_value() && result->preserved);
  EXPECT_EQ(result->listed.secured, 0u);
  EXPECT_EQ(result->listed.unavailable, 2u);
  for (const ListedMember& member : result->listed.members) {
    EXPECT_FALSE(member.available_at_creation);
    EXPECT_EQ(member.status, MemberStatus::RECORDED_BUT_UNAVAILABLE);
  }
  EXPECT_EQ(members(), 2);
}

TEST_F(Preserving, AvailabilityIsTheLookInsideTheWritingTransaction) {
  const std::string a = archive_.put_file("alpha");
  const std::string b = archive_.put_file("beta");
  // The caller looked earlier and saw both; the bytes of b leave before the transaction.
  std::filesystem::remove(*object_path(store_->root(), b));
  const PreservationDraft draft{"prs_t", "t", PreservationSource::MANUAL, std::nullopt, {}, 5};
  // Captures nothing; the store comes in as an untyped pointer, the argument given after the probe
  // in the calls below. The cast is valid only while that argument points to an ObjectStore, as
  // store_.get() does.
  const auto probe = [](const void* store, std::string_view hash) {
    return object_file_present(static_cast<const ObjectStore*>(store)->root(), hash);
  };
  // Both flags claim true, but with a probe given its answer replaces them, so b is stored as 0.
  auto written = insert_preservation_set(archive_.db(), draft, {{a, true}, {b, true}}, probe, store_.get());
  ASSERT_TRUE(written.has_value() && written->written);
  EXPECT_EQ(archive_.count("SELECT available_at_creation FROM preservation_members WHERE content_hash = '" + b + "'"),
            0);
  // The same selection with all_or_nothing set: the missing b makes the call succeed with written
  // false, and no set row remains.
  auto refused = insert_preservation_set(archive_.db(), {"prs_u", "u", PreservationSource::MANUAL, std::nullopt, {}, 6},
                                         {{a, true}, {b, true}}, probe, store_.get(), /*all_or_nothing=*/true);
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->written);
  EXPECT_EQ(archive_.count("SELECT COUNT(*) FROM preservation_sets WHERE id = 'prs_u'"), 0);
}

TEST_F(Preserving, ARouteQuotesStoredRelationsInRouteOrder) {
  const std::string a = archive_.put_file("alpha");
  const std::string b = archive_.put_file("beta");
  const std::string c = archive_.put_file("gamma");
  const std::string art_a = archive_.add_artifact(a, "ANALYSED", "a.png", 10);
  const std::string art_b = archive_.add_artifact(b, "ANALYSED", "b.png", 10);
  archive_.add_artifact(c, "ANALYSED", "c.png", 10);
  relate(art_b, art_a, "INFERRED", "b was made from a");  // stored the other way round

  // The route returns to its start, so it has three nodes, two steps and two distinct contents.
  // Members keep the first occurrence of each content, while evidence follows the steps.
  auto result = preserve_continuity_path(service_, PathSelection{{a, b, a}, a}, std::nullopt,
                                         Completeness::AVAILABLE_MEMBERS);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  const PreservationSet& set = result->listed.set;
  EXPECT_EQ(set.source_kind, PreservationSource::CONTINUITY_PATH);
  EXPECT_EQ(set.subject_hash, a);
  const std::vector<PreservationMember> expected_members = {{a, true, 0}, {b, true, 1}};
  EXPECT_EQ(set.members, expected_members);
  // Both steps quote the one stored row. From and to follow the direction of travel, not the
  // stored subject and candidate, so the second entry is the first with its ends swapped; grade
  // and summary stay as recorded.
  const std::vector<PreservedRelation> expected = {{a, b, Grade::INFERRED, 1, 1u, "b was made from a"},
                                                   {b, a, Grade::INFERRED, 1, 1u, "b was made from a"}};
  EXPECT_EQ(set.evidence, expected);
  // The step count in the label comes from the distinct contents, 2 - 1 = 1, and not from the two
  // evidence entries.
  EXPECT_EQ(set.label, "A 1-step route graded INFERRED");

  // No relation joins a and c, and the route is still preserved: the evidence is empty and the
  // default label falls back to counting contents.
  auto plain = preserve_continuity_path(service_, PathSelection{{a, c}, std::nullopt}, std::nullopt,
                                        Completeness::AVAILABLE_MEMBERS);
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->listed.set.evidence.empty());
  EXPECT_EQ(plain->listed.set.label, "A 1-step route across 2 content identities");
  // An empty string is a label the caller chose and is kept; only nullopt asks for the default
  // one.
  auto named = preserve_continuity_path(service_, PathSelection{{a, c}, std::nullopt}, std::string(""),
                                        Completeness::AVAILABLE_MEMBERS);
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->listed.set.label, "");
}

TEST(DefaultRouteLabel, NamesTheWeakestGrade) {
  const auto rel = [](Grade g) { return PreservedRelation{"a", "b", g, 1, std::nullopt, ""}; };
  // The weakest grade stands in the middle, so taking the first or the last entry would fail. Four
  // contents make three steps.
  EXPECT_EQ(default_route_label(4, {rel(Grade::FACT), rel(Grade::POSSIBLE), rel(Grade::TEMPORAL)}),
            "A 3-step route graded POSSIBLE");
  EXPECT_EQ(default_route_label(3, {}), "A 2-step route across 3 content identities");
}

TEST_F(Preserving, ListingCountsOtherHoldersAndCurrentPresence) {
  EXPECT_TRUE(list_preservations(archive_.db(), *store_)->empty());
  // A malformed hash is simply held by nothing. Only an overlong one is refused, as shown further
  // down.
  EXPECT_TRUE(preservations_holding(archive_.db(), "not a hash")->empty());
  const std::string shared = archive_.put_file("shared");
  const std::string alone = archive_.put_file("alone");
  auto first = preserve_content(service_, {shared, alone}, "one", Completeness::AVAILABLE_MEMBERS);
  auto second = preserve_content(service_, {shared, absent('8')}, "two", Completeness::AVAILABLE_MEMBERS);
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Changes made after both sets were written: alone gains a snapshot as a holder, and shared
  // loses its bytes. The listing must reflect both.
  archive_.add_snapshot(alone);
  std::filesystem::remove(*object_path(store_->root(), shared));
  archive_.put_file(std::string("unused"));

  auto listed = list_preservations(archive_.db(), *store_);
  ASSERT_TRUE(listed.has_value()) << listed.error().display();
  ASSERT_EQ(listed->size(), 2u);
  for (const ListedPreservation& set : *listed) {
    for (const ListedMember& member : set.members) {
      if (member.content_hash == shared) {
        // Two sets hold shared, and each counts only the other one, never itself.
        EXPECT_EQ(member.other_holders, 1u);
        EXPECT_TRUE(member.available_at_creation);
        // The bytes were there at creation and are gone now, so the stored flag and the current
        // status disagree on purpose.
        EXPECT_EQ(member.status, MemberStatus::RECORDED_BUT_UNAVAILABLE);
      }
      if (member.content_hash == alone) {
        EXPECT_EQ(member.other_holders, 1u);  // the snapshot
      }
      if (member.content_hash == absent('8')) {
        EXPECT_EQ(member.other_holders, 0u);
      }
    }
  }
  // Holding is a matter of records, not of bytes: both sets are found although the object was
  // removed.
  auto holding = preservations_holding(archive_.db(), shared);
  ASSERT_TRUE(holding.has_value());
  EXPECT_EQ(holding->size(), 2u);
  EXPECT_EQ(preservations_holding(archive_.db(), std::string(129, 'h')).error().detail,
            "content_hash is too long: 129 bytes, and the limit is 128");

  EXPECT_EQ(release_preservation(archive_.db(), first->listed.set.id), true);
  EXPECT_EQ(release_preservation(archive_.db(), first->listed.set.id), false);
  EXPECT_EQ(archive_.count("SELECT COUNT(*) FROM preservation_members WHERE preservation_id = '" +
                           first->listed.set.id + "'"),
            0);
  auto after = list_preservations(archive_.db(), *store_);
  ASSERT_EQ(after->size(), 1u);
  // With the first set withdrawn, nothing but the remaining set holds shared, so its count drops
  // from 1 to 0.
  EXPECT_EQ((*after)[0].members[0].other_holders, 0u);
}

TEST_F(Preserving, ALargeSetCountsOtherHoldersAsASmallOneDoes) {
  // Above 512 members the holders are counted in one walk per kind; the answers must not change.
  std::vector<std::string> many;
  // These 600 hashes have no bytes in the store. With kept added the set has 601 members, past the
  // threshold, while the small set of two stays below it.
  for (int i = 0; i < 600; ++i) many.push_back(sha256_hex("member " + std::to_string(i)));
  const std::string kept = archive_.put_file("kept");
  many.push_back(kept);
  archive_.add_snapshot(kept);
  auto small = preserve_content(service_, {many[0], many[1]}, "small", Completeness::AVAILABLE_MEMBERS);
  auto large = preserve_content(service_, many, "large", Completeness::AVAILABLE_MEMBERS);
  ASSERT_TRUE(small.has_value() && large.has_value());
  const std::vector<ListedMember>& members = large->listed.members;
  ASSERT_EQ(members.size(), 601u);
  // The first two members are also in the small set, the third is in no other, and kept at
  // position 600 has its snapshot.
  EXPECT_EQ(members[0].other_holders, 1u);
  EXPECT_EQ(members[1].other_holders, 1u);
  EXPECT_EQ(members[2].other_holders, 0u);
  EXPECT_EQ(members[600], (ListedMember{kept, 600, true, MemberStatus::SECURED, 1}));
  EXPECT_EQ(large->listed.secured, 1u);
  EXPECT_EQ(small->listed.members[0].other_holders, 0u);  // listed before the large set existed
  auto listed = list_preservations(archive_.db(), *store_);
  ASSERT_TRUE(listed.has_value());
  // Both sets begin with many[0], so each now counts the other. For the small set that is 1, where
  // the standing returned at its creation said 0.
  for (const ListedPreservation& set : *listed) {
    EXPECT_EQ(set.members[0].other_holders, 1u) << set.set.label;
  }
}

// A set of a thousand members is assessed by the members' own hashes, 100 to a lock hold per
// holder kind, and every member's count is the one its own holder lookup gives.
TEST_F(Preserving, ALargeSetIsAssessedByItsOwnHashesAHundredToALockHold) {
  std::vector<std::string> many;
  for (int i = 0; i < 1000; ++i) many.push_back(sha256_hex("member " + std::to_string(i)));
  // The strides overlap so that members differ in how many holders they have. Member 36 is planted
  // by all three loops, as 36 is a multiple of 3 and of 9 and leaves 1 when divided by 5; member 5
  // is planted by none.
  for (int i = 0; i < 1000; i += 3) archive_.add_snapshot(many[i], /*stored=*/i % 2 == 0);
  for (int i = 0; i < 1000; i += 9) archive_.add_snapshot(many[i]);
  for (int i = 1; i < 1000; i += 5) archive_.add_artifact(many[i], i % 2 == 0 ? "ARCHIVED" : "ANALYSED");
  archive_.add_preservation("other", {many[2], many[4], many[999]});
  // Held by a snapshot but outside the set, so it must not add to any member's count.
  archive_.add_snapshot(sha256_hex("not a member"));
  const std::string id = archive_.add_preservation("large", many);
  std::optional<PreservationSet> set;
  {
    // The set is moved out of this scope so that the lock is released before the assessment, which
    // takes its own.
    auto lock = lock_database(archive_.db());
    auto loaded = load_preservation_set(lock, id);
    ASSERT_TRUE(loaded && loaded->has_value());
    set = std::move(**loaded);
  }
  // Read just before the assessment, so that the planting and loading above do not enter the
  // difference.
  const uint64_t holds_before = archive_.db().queries_performed();
  auto assessed = assess_preservation(archive_.db(), *store_, *set);
  ASSERT_TRUE(assessed) << assessed.error().display();
  EXPECT_EQ(archive_.db().queries_performed() - holds_before, 30u);  // 3 kinds x 10 parts of 100
  ASSERT_EQ(assessed->members.size(), 1000u);
  // The set is itself a holder of each of its members, so the per-member lookup has to leave it
  // out before the counts can be compared.
  const Withdrawable self{HolderKind::PRESERVATION, id};
  std::map<uint64_t, int> spread;
  for (const ListedMember& member : assessed->members) {
    // Asks about one member at a time, as an independent check on the counts gathered in parts.
    auto holders = load_holders(archive_.db(), member.content_hash);
    ASSERT_TRUE(holders);
    const auto others = static_cast<uint64_t>(
        std::count_if(holders->begin(), holders->end(), [&](const Holder& h) { return !self.names(h); }));
    EXPECT_EQ(member.other_holders, others) << member.content_hash;
    // Tallies how many members have each count. Without it the comparison would also pass if every
    // count were the same, for example all zero.
    ++spread[others];
  }
  EXPECT_EQ(spread.size(), 4u);  // counts of 0, 1, 2 and 3 are all among them
}

}  // namespace
}  // namespace kelvoran
