/*
 * Checks what giving up a hold on content does: first as a forecast, then as the withdrawal
 * itself. Tests build holders with CustodyArchive, call analyse_exposure or withdraw_custody, and
 * compare the answer with the rows and files left behind. A withdrawal releases the hold but
 * deletes no bytes; content that nothing holds any more is merely reported as exposed. The result
 * carries a predicted and an actual count, since the holders are looked at again after the change
 * and others may have altered them meanwhile.
 */
#include "maintenance/custody_withdrawal.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.hpp"
#include "custody_fixture.hpp"

namespace kelvoran {
namespace {

using testing::CustodyArchive;

// Ends the statement of each preservation forecast below. Those statements are compared word for
// word, so a change of wording has to be made here too.
const std::string kPreservationSentence =
    "Withdraws this preservation. The record that you made the decision goes with it; nothing else changes.";

// GoogleTest builds a new fixture object for each test, so every test has its own archive and may
// even drop tables without disturbing another.
class WithdrawalTest : public ::testing::Test {
 protected:
  CustodyArchive archive;

  // On an error the test is marked as failed and an empty forecast comes back, so the caller never
  // reads a value that is not there. The error text is evaluated only when the check fails.
  WithdrawalForecast forecast(const Withdrawable& target) {
    auto f = analyse_exposure(archive.db(), archive.store(), target);
    EXPECT_TRUE(f.has_value()) << f.error().display();
    return f ? std::move(*f) : WithdrawalForecast{};
  }
  // This really attempts the withdrawal: if it unexpectedly succeeds, the archive has changed, and
  // the caller gets a default error that its own checks then compare.
  EngineError refusal(const Withdrawable& target) {
    auto r = withdraw_custody(archive.db(), archive.store(), target);
    EXPECT_FALSE(r.has_value());
    return r ? EngineError{} : r.error();
  }
};

// One member for each case: "shared" also has a snapshot and stays held, "alone" has no other
// holder, and "gone" has none either and lacks its file.
TEST_F(WithdrawalTest, ForecastOfAPreservationOfThreeContents) {
  const std::string shared = archive.put_recorded("also a kept version");  // 19 bytes
  const std::string snapshot = archive.add_snapshot(shared);
  const std::string alone = archive.put_recorded("only preserved");  // 14 bytes
  const std::string gone = sha256_hex("preserved, file gone");
  // A row claiming 50 bytes with no file behind it. It counts as exposed but adds nothing to
  // exposed_bytes, which is therefore 14 and not 64.
  archive.record(gone, 50);
  const std::string set = archive.add_preservation("Three", {shared, alone, gone});

  const WithdrawalForecast f = forecast({HolderKind::PRESERVATION, set});
  EXPECT_EQ(f.label, "Three");
  // Asserted because the lines below index the prospects, which come in the order of the set's
  // members.
  ASSERT_EQ(f.prospects.size(), 3u);
  EXPECT_EQ(f.prospects[0].outlook, WithdrawalOutlook::REMAINS_HELD);
  ASSERT_EQ(f.prospects[0].remaining_holders.size(), 1u);
  EXPECT_EQ(f.prospects[0].remaining_holders[0].id, snapshot);
  EXPECT_EQ(f.prospects[1].outlook, WithdrawalOutlook::BECOMES_EXPOSED);
  EXPECT_EQ(f.prospects[2].outlook, WithdrawalOutlook::BECOMES_EXPOSED);
  EXPECT_TRUE(f.prospects[1].remaining_holders.empty());
  EXPECT_EQ(f.remains_held, 1u);
  EXPECT_EQ(f.becomes_exposed, 2u);
  EXPECT_EQ(f.already_reclaimable, 0u);
  EXPECT_EQ(f.exposed_bytes, 14) << "only the exposed content whose file is present";
  EXPECT_EQ(f.statement,
            "This changes nothing yet. 1 identity of the 3 content identities it names would still be held by "
            "something else, and 2 would become collectible, at your next sweep, which is a separate action you have "
            "to run. " + kPreservationSentence);

  const Json json = Json::parse(write_withdrawal_forecast(f));
  EXPECT_EQ(json["target"].dump(), R"({"kind":"PRESERVATION","id":")" + set + R"("})");
  EXPECT_EQ(json["prospects"][1]["outlook"], "BECOMES_EXPOSED");
  EXPECT_EQ(json["prospects"][1]["size"], 14);
  // The expected keys are not in alphabetical order, so this pins the order in the written text
  // and relies on Json keeping that order when it parses.
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"target", "label", "prospects", "remains_held", "becomes_exposed",
                                            "already_reclaimable", "exposed_bytes", "statement"}));
}

// Forecast and withdrawal apply different rules: the forecast answers for any stored version,
// while the withdrawal turns down the one a file currently stands on.
TEST_F(WithdrawalTest, TheNewestVersionIsRefusedWhileItsForecastIsGiven) {
  const std::string file = archive.new_file("art/cover.png");
  // Both versions belong to one file, and the created_at values 1000 and 2000 decide which is the
  // newest.
  const std::string older = archive.add_snapshot(archive.put_recorded("v1"), true, 1000, file);
  const std::string newest = archive.add_snapshot(archive.put_recorded("v2"), true, 2000, file);

  const WithdrawalForecast f = forecast({HolderKind::SNAPSHOT, newest});
  EXPECT_EQ(f.label, "Atlas / art/cover.png");
  EXPECT_EQ(f.becomes_exposed, 1u);
  // The wording follows each number by itself: 0 takes the plural and 1 the singular, within one
  // sentence.
  EXPECT_NE(f.statement.find("0 identities of the 1 content identity"), std::string::npos) << f.statement;
  const EngineError e = refusal({HolderKind::SNAPSHOT, newest});
  EXPECT_EQ(e.code(), ErrorCode::CONFLICT);
  EXPECT_EQ(e.display(),
            "conflict: this is the newest version of its file, and releasing it would make the present unrestorable. "
            "Retention never releases a file's current version.");
  // A refusal must leave both versions stored.
  EXPECT_EQ(archive.count("SELECT COUNT(*) FROM snapshots WHERE stored = 1"), 2);

  // With v2 still in place the older version may go. Its row remains with the stored flag cleared,
  // so the counts of snapshots and objects stay at 2.
  auto released = withdraw_custody(archive.db(), archive.store(), {HolderKind::SNAPSHOT, older});
  ASSERT_TRUE(released.has_value()) << released.error().display();
  EXPECT_TRUE(released->committed);
  EXPECT_EQ(released->exposed.size(), 1u);
  EXPECT_EQ(archive.count("SELECT COUNT(*) FROM snapshots"), 2) << "the version itself stays";
  EXPECT_EQ(archive.count("SELECT COUNT(*) FROM objects"), 2);

  // The lookup accepts only versions that are still stored, so a second release reports "not
  // found" although the row exists.
  const EngineError again = refusal({HolderKind::SNAPSHOT, older});
  EXPECT_EQ(again.display(), "retained snapshot " + older + " not found");
  EXPECT_EQ(again.code(), ErrorCode::NOT_FOUND);
}

// Unarchiving turns custody from ARCHIVED back to ANALYSED. The content loses its holder and is
// listed as exposed, yet its file stays on disk. A repeat finds no archived artifact under that
// id.
TEST_F(WithdrawalTest, UnarchivingAnArtifactKeepsItsRowAndBytes) {
  const std::string hash = archive.put_recorded("outside image");
  const std::string artifact = archive.add_artifact(hash, "ARCHIVED", "found.png");
  auto result = withdraw_custody(archive.db(), archive.store(), {HolderKind::ARCHIVED_ARTIFACT, artifact});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_TRUE(result->committed);
  EXPECT_EQ(result->exposed, std::vector<std::string>{hash});
  EXPECT_EQ(archive.count("SELECT COUNT(*) FROM artifacts WHERE custody = 'ANALYSED'"), 1);
  EXPECT_TRUE(std::filesystem::exists(*object_path(archive.store().root(), hash)));
  EXPECT_EQ(refusal({HolderKind::ARCHIVED_ARTIFACT, artifact}).display(),
            "archived artifact " + artifact + " not found");
}

// The snapshot goes on holding the content, so both counts are 0 even though the set and its
// member rows are gone.
TEST_F(WithdrawalTest, WithdrawingAPreservationHeldElsewhereExposesNothing) {
  const std::string hash = archive.put_recorded("kept twice");
  archive.add_snapshot(hash);
  const std::string unheld = sha256_hex("nothing held this");
  const std::string set = archive.add_preservation("Twice", {hash});
  auto result = withdraw_custody(archive.db(), archive.store(), {HolderKind::PRESERVATION, set});
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->committed);
  EXPECT_EQ(result->predicted_exposed, 0u);
  EXPECT_EQ(result->actually_exposed, 0u);
  EXPECT_EQ(archive.count("SELECT COUNT(*) FROM preservation_members"), 0);
  EXPECT_EQ(write_withdrawal_result(*result),
            R"({"target":{"kind":"PRESERVATION","id":")" + set +
                R"("},"committed":true,"predicted_exposed":0,"actually_exposed":0,"exposed":[],"statement":"Custody )"
                R"(withdrawn. No bytes were deleted: content with nothing left holding it is now collectible at a )"
                R"(sweep you run separately, and the historical record is untouched."})");
  EXPECT_EQ(refusal({HolderKind::PRESERVATION, set}).display(), "preservation " + set + " not found");
  (void)unheld;
}

// Zero members is a valid preservation: the usual sentence is filled with zeros, not replaced by
// an error or a special text.
TEST_F(WithdrawalTest, AnEmptyPreservation) {
  const std::string set = archive.add_preservation("Empty", {});
  const WithdrawalForecast f = forecast({HolderKind::PRESERVATION, set});
  EXPECT_TRUE(f.prospects.empty());
  EXPECT_EQ(f.exposed_bytes, 0);
  EXPECT_EQ(f.statement, "This changes nothing yet. 0 identities of the 0 content identities it names would still be "
                         "held by something else, and 0 would become collectible, at your next sweep, which is a "
                         "separate action you have to run. " + kPreservationSentence);
}

TEST_F(WithdrawalTest, AlreadyReclaimableContentIsExposedWithoutBeingPredicted) {
  // A member naming content nothing holds cannot exist (the member holds it); an unheld content
  // shows up when another writer removes the last holder between forecast and after-check.
  const std::string hash = archive.put_recorded("shared");
  const std::string set = archive.add_preservation("Mine", {hash});
  const std::string other = archive.add_preservation("Other", {hash});
  // The callback runs between the two counts. While "Other" still holds the content the prediction
  // is 0; the callback then deletes that set, and the second count finds 1. Removing the row in
  // preservation_sets is enough to end its member's hold.
  auto result = withdraw_custody(archive.db(), archive.store(), {HolderKind::PRESERVATION, set}, [&] {
    archive.exec("DELETE FROM preservation_sets WHERE id = '" + other + "'");
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->predicted_exposed, 0u);
  EXPECT_EQ(result->actually_exposed, 1u);
}

// The dropped table makes the second look at the holders fail after the withdrawal has been
// committed. A caller therefore must not read this error as "nothing changed": the artifact is
// already ANALYSED.
TEST_F(WithdrawalTest, AFailingAfterCheckReturnsItsErrorAndTheChangeStays) {
  const std::string hash = archive.put_recorded("content");
  const std::string artifact = archive.add_artifact(hash, "ARCHIVED");
  auto result = withdraw_custody(archive.db(), archive.store(), {HolderKind::ARCHIVED_ARTIFACT, artifact},
                                 [&] { archive.exec("DROP TABLE preservation_members"); });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), ErrorCode::DATABASE);
  EXPECT_EQ(archive.count("SELECT COUNT(*) FROM artifacts WHERE custody = 'ANALYSED'"), 1);
}

// No artifact art_1 was ever added, so an intact table would give "not found". With the table
// missing the lookup itself fails, and that must stay distinguishable from an absent row.
TEST_F(WithdrawalTest, ADatabaseFailureOnLookupIsNotNotFound) {
  archive.exec("DROP TABLE artifacts");
  auto f = analyse_exposure(archive.db(), archive.store(), {HolderKind::ARCHIVED_ARTIFACT, "art_1"});
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().code(), ErrorCode::DATABASE);
}

// At 128 bytes the id passes the length check and reaches the lookup, which finds nothing. One
// byte more is reported as invalid input, with the measured length in the message.
TEST_F(WithdrawalTest, TargetIdsUpTo128Bytes) {
  const std::string at_limit(128, 's');
  EXPECT_TRUE(check_withdrawal_target({HolderKind::SNAPSHOT, at_limit}).has_value());
  EXPECT_EQ(refusal({HolderKind::SNAPSHOT, at_limit}).code(), ErrorCode::NOT_FOUND);
  EXPECT_EQ(refusal({HolderKind::SNAPSHOT, at_limit + "s"}).display(),
            "invalid input: target.id is too long: 129 bytes, and the limit is 128");
}

TEST_F(WithdrawalTest, SizeLookupsGoInBatches) {
  std::vector<std::string> members;
  // 801 is the smallest count that needs a third batch when a batch holds 400; with 401 or more
  // per batch two would do.
  for (int i = 0; i < 801; ++i) members.push_back(archive.put_recorded("member " + std::to_string(i)));
  const std::string set = archive.add_preservation("Many", members);
  // Read after the setup, so the queries that built the archive are not counted.
  const uint64_t before = archive.db().queries_performed();
  const WithdrawalForecast f = forecast({HolderKind::PRESERVATION, set});
  // One resolution, three size batches, three holder reads per content.
  EXPECT_EQ(archive.db().queries_performed() - before, 1u + 3u + 3u * 801u);
  EXPECT_EQ(f.becomes_exposed, 801u);
  // The last member falls in the last batch, so its 10 bytes show that sizes from that batch reach
  // the right prospect.
  EXPECT_EQ(f.prospects[800].size, static_cast<int64_t>(std::string("member 800").size()));
}

}  // namespace
}  // namespace kelvoran
