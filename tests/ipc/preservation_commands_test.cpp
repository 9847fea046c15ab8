// The preservation commands through the dispatcher, on a started archive: preserve, list, find,
// release, and the forecast of withdrawing a set.
#include <gtest/gtest.h>

#include <filesystem>

#include "database/object_rows.hpp"
#include "store/object_store.hpp"
#include "support/started_archive.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

using testing::StartedArchive;

TEST(PreservationCommands, PreserveListFindReleaseAndForecast) {
  StartedArchive archive;
  // The first set holds both objects and the second holds just a. The later figures follow from
  // this overlap.
  const std::string a = archive.put_object("first");
  const std::string b = archive.put_object("second");
  const Json first = archive.call_ok(
      "preserve_content", {{"contentHashes", {a, b}}, {"label", "Both"}, {"completeness", "AVAILABLE_MEMBERS"}});
  EXPECT_EQ(first["kind"], "PRESERVED");
  EXPECT_EQ(first["secured"], 2);
  EXPECT_EQ(first["set"]["label"], "Both");
  // The completeness is given here as an object with a null value, where the first call used a
  // bare name. Both forms are read.
  const Json second = archive.call_ok(
      "preserve_content",
      {{"contentHashes", {a}}, {"label", "One"}, {"completeness", {{"REQUIRE_COMPLETE_PATH", nullptr}}}});
  EXPECT_EQ(second["kind"], "PRESERVED");
  // The first set already holds a, so the second set sees one other holder.
  EXPECT_EQ(second["members"][0]["other_holders"], 1);

  const Json listed = archive.call_ok("list_preservations");
  // Stops the test if the size is wrong, since the next line indexes the list. That line also
  // fixes the key order: "set" comes first.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].begin().key(), "set");
  const Json holding = archive.call_ok("preservations_holding", {{"contentHash", a}});
  EXPECT_EQ(holding.size(), 2u);
  EXPECT_EQ(archive.call_ok("preservations_holding", {{"contentHash", b}}).size(), 1u);

  const std::string id = first["set"]["id"];
  // The forecast has to run while both sets exist, and it must change nothing, as the release
  // below still finds the set.
  const Json forecast = archive.call_ok("forecast_withdrawal", {{"target", {{"kind", "PRESERVATION"}, {"id", id}}}});
  EXPECT_EQ(forecast["becomes_exposed"], 1);  // b; a stays held by the second set
  EXPECT_EQ(archive.call_ok("release_preservation", {{"id", id}}), Json(true));
  EXPECT_EQ(archive.call_ok("list_preservations").size(), 1u);
  // Content that nothing holds any more gives an empty list, not a failure.
  EXPECT_EQ(archive.call_ok("preservations_holding", {{"contentHash", b}}), Json::array());
}

TEST(PreservationCommands, ArgumentsOfTheWrongShapeAreRefusedByTheReader) {
  StartedArchive archive;
  // The empty list of hashes is invalid too, but the unknown variant is reported, because all
  // arguments are read before their content is judged.
  const CommandReply other = archive.call(
      "preserve_content", {{"contentHashes", Json::array()}, {"label", ""}, {"completeness", "ALLOW_PARTIAL"}});
  EXPECT_EQ(other.kind, ReplyKind::PlainText) << testing::describe_reply(other);
  EXPECT_NE(other.body.find("unknown variant `ALLOW_PARTIAL`"), std::string::npos) << other.body;
  const CommandReply no_nodes = archive.call(
      "preserve_continuity_path", {{"selection", {{"subject_hash", nullptr}}}, {"completeness", "AVAILABLE_MEMBERS"}});
  EXPECT_EQ(no_nodes.kind, ReplyKind::PlainText);
  EXPECT_NE(no_nodes.body.find("missing field `nodes`"), std::string::npos) << no_nodes.body;
  // The same arguments with a known completeness get past the reader, and now the empty list is
  // refused with a code.
  const Json empty = testing::failure_object(archive.call(
      "preserve_content", {{"contentHashes", Json::array()}, {"label", ""}, {"completeness", "AVAILABLE_MEMBERS"}}));
  EXPECT_EQ(empty["code"], "INVALID");
  EXPECT_EQ(empty["message"], "invalid input: a preservation must name at least one piece of content");
  // The hashes are well formed but the archive has neither, so both are listed as missing. An
  // incomplete path is a successful reply of its own kind, and the unknown key "x" is ignored.
  const Json route = archive.call_ok("preserve_continuity_path",
                                     {{"selection", {{"nodes", {std::string(64, 'a'), std::string(64, 'b')}}, {"x", 1}}},
                                      {"completeness", "REQUIRE_COMPLETE_PATH"}});
  EXPECT_EQ(route["kind"], "INCOMPLETE");
  EXPECT_EQ(route["missing"].size(), 2u);
}

}  // namespace
}  // namespace kelvoran
