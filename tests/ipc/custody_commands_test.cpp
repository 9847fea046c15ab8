// The custody and ledger commands through the dispatcher, on a started archive.
#include <gtest/gtest.h>

#include <filesystem>

#include "database/object_rows.hpp"
#include "store/object_store.hpp"
#include "support/started_archive.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

using testing::StartedArchive;

// Inserts one set and its single member directly into the tables, so no command has to work before
// the one under test. It returns void because ASSERT_TRUE needs that; a failed insert ends this
// helper, not the calling test.
void preserve(StartedArchive& archive, const std::string& id, const std::string& hash) {
  auto lock = lock_database(*archive.state()->database);
  ASSERT_TRUE(lock.execute("INSERT INTO preservation_sets VALUES ('" + id + "', 'Keep', 'MANUAL', 1, NULL, '[]', 5)"));
  ASSERT_TRUE(lock.execute("INSERT INTO preservation_members VALUES ('" + id + "', '" + hash + "', 1, 0)"));
}

TEST(CustodyCommands, TheLedgerAndAnEntryOfOneIdentity) {
  StartedArchive archive;
  const std::string hash = archive.put_object("1536 bytes? no, twenty");
  preserve(archive, "prs_1", hash);
  const Json ledger = archive.call_ok("build_storage_ledger");
  ASSERT_EQ(ledger["entries"].size(), 1u);
  // The set inserted by preserve is the only holder this test gives the object.
  EXPECT_EQ(ledger["entries"][0]["state"], "HELD");
  EXPECT_EQ(ledger["entries"][0]["holders"][0]["withdrawable"], true);
  // An exact count: a ledger built with more or fewer queries fails here even when its entries are
  // right.
  EXPECT_EQ(ledger["accounting"]["queries_performed"], 4);
  const Json entry = archive.call_ok("inspect_content", {{"contentHash", hash}});
  EXPECT_EQ(entry["content_hash"], hash);
  EXPECT_EQ(entry["integrity"], Json({{"state", "UNVERIFIED"}}));
  const Json forecast = archive.call_ok("forecast_collection");
  EXPECT_EQ(forecast["held"], 1);
  // Pins the number of top-level fields, so adding or dropping one fails here.
  EXPECT_EQ(forecast.size(), 7u);
}

TEST(CustodyCommands, TheTargetIsReadInAnyKeyOrderAndItsKindExactly) {
  StartedArchive archive;
  const std::string hash = archive.put_object("kept");
  preserve(archive, "prs_1", hash);
  const Json forecast =
      archive.call_ok("forecast_withdrawal", {{"target", {{"id", "prs_1"}, {"kind", "PRESERVATION"}}}});
  // Compared as text because key order counts: the request sent id first, yet the reply has kind
  // first.
  EXPECT_EQ(forecast["target"].dump(), R"({"kind":"PRESERVATION","id":"prs_1"})");
  EXPECT_EQ(forecast["becomes_exposed"], 1);

  // A wrong kind fails while the arguments are read, so the answer is plain text and not a failure
  // object.
  const CommandReply lower = archive.call("forecast_withdrawal", {{"target", {{"kind", "preservation"}, {"id", "x"}}}});
  EXPECT_EQ(lower.kind, ReplyKind::PlainText) << testing::describe_reply(lower);
  EXPECT_NE(lower.body.find("unknown variant `preservation`"), std::string::npos) << lower.body;
  const CommandReply no_id = archive.call("withdraw_custody", {{"target", {{"kind", "SNAPSHOT"}}}});
  EXPECT_EQ(no_id.kind, ReplyKind::PlainText);
  EXPECT_NE(no_id.body.find("missing field `id`"), std::string::npos) << no_id.body;

  // One byte over the limit. The target itself reads well, so this refusal comes as a structured
  // failure.
  const Json too_long = testing::failure_object(
      archive.call("withdraw_custody", {{"target", {{"kind", "SNAPSHOT"}, {"id", std::string(129, 'x')}}}}));
  EXPECT_EQ(too_long["message"], "invalid input: target.id is too long: 129 bytes, and the limit is 128");

  // The forecast changed nothing: the set is still there to withdraw, and the one object it said
  // would become exposed is now listed.
  const Json withdrawn = archive.call_ok("withdraw_custody", {{"target", {{"kind", "PRESERVATION"}, {"id", "prs_1"}}}});
  EXPECT_EQ(withdrawn["committed"], true);
  EXPECT_EQ(withdrawn["exposed"], Json::array({hash}));
}

TEST(CustodyCommands, ReleasingAPreservationAnswersWhetherOneWasWithdrawn) {
  StartedArchive archive;
  // No object with this hash is stored; releasing a set works without its content.
  preserve(archive, "prs_2", sha256_hex("anything"));
  EXPECT_EQ(archive.call_ok("release_preservation", {{"id", "prs_2"}}), Json(true));
  // Releasing again is still a success, with false as its answer.
  EXPECT_EQ(archive.call_ok("release_preservation", {{"id", "prs_2"}}), Json(false));
  const Json refused = testing::failure_object(archive.call("release_preservation", {{"id", std::string(129, 'p')}}));
  EXPECT_EQ(refused["code"], "INVALID");
}

}  // namespace
}  // namespace kelvoran
