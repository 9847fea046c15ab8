/*
 * Checks how stored preservation rows are read back and how a set is withdrawn. The loading tests
 * plant rows through the custody fixture and read them under a database lock, so they can hold
 * values and orders a normal write might not give. Evidence parsing runs on plain strings and
 * needs no database. The release test sends real logging to a folder, then reads the files back
 * after a flush to count what was reported.
 */
#include "preservation/records/preservation_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "../maintenance/custody_fixture.hpp"
#include "logging/logger.hpp"
#include "preservation/preservation_release.hpp"

namespace kelvoran {
namespace {

using testing::CustodyArchive;

TEST(PreservationStore, LoadsASetWithItsMembersInPositionThenHashOrder) {
  CustodyArchive archive;
  const std::string id = archive.add_preservation("Route", {"bbb", "aaa"}, "CONTINUITY_PATH", 77);
  // Shares position 1 with "aaa", so the hash settles the tie: "bbb" at 0 comes first although it
  // sorts last, then "aaa", then "abc".
  archive.exec("INSERT INTO preservation_members VALUES ('" + id + "', 'abc', 0, 1)");
  auto lock = lock_database(archive.db());
  auto set = load_preservation_set(lock, id);
  ASSERT_TRUE(set.has_value()) << set.error().display();
  ASSERT_TRUE(set->has_value());
  EXPECT_EQ((*set)->label, "Route");
  EXPECT_EQ((*set)->source_kind, PreservationSource::CONTINUITY_PATH);
  EXPECT_EQ((*set)->created_at, 77);
  EXPECT_EQ((*set)->subject_hash, std::nullopt);
  EXPECT_TRUE((*set)->evidence.empty());
  const std::vector<PreservationMember> expected = {{"bbb", true, 0}, {"aaa", true, 1}, {"abc", false, 1}};
  EXPECT_EQ((*set)->members, expected);
  // An unknown id is a successful load that holds no set, not an error.
  EXPECT_FALSE(load_preservation_set(lock, "prs_none")->has_value());
}

TEST(PreservationStore, EvidenceReadsLenientlyAndDamageReadsAsNone) {
  // The first entry is an object with an unknown key, which is ignored, and no analysis version,
  // which reads as nullopt. The second is the same record as a bare array, its fields taken by
  // position.
  const auto relations = parse_preserved_evidence(
      R"([{"from":"a","to":"b","recorded_grade":"INFERRED","recorded_at_version":1,"recorded_summary":"near","x":1},)"
      R"(["b","c","FACT",1,3,"same"]])");
  ASSERT_EQ(relations.size(), 2u);
  EXPECT_EQ(relations[0], (PreservedRelation{"a", "b", Grade::INFERRED, 1, std::nullopt, "near"}));
  EXPECT_EQ(relations[1], (PreservedRelation{"b", "c", Grade::FACT, 1, 3u, "same"}));
  // Each input breaks at a different level: not JSON, not an array, an entry lacking fields, and a
  // grade that does not exist.
  for (const char* damaged : {"not json", "{}", R"([{"from":"a"}])", R"([["a","b","BEST",1,null,"s"]])"}) {
    EXPECT_TRUE(parse_preserved_evidence(damaged).empty()) << damaged;
  }
}

TEST(PreservationStore, ASourceKindOtherThanTheRouteReadsAsManual) {
  CustodyArchive archive;
  // Differs from the route's stored spelling in case alone, so the match has to be exact.
  const std::string id = archive.add_preservation("Odd", {"x"}, "continuity_path");
  auto lock = lock_database(archive.db());
  EXPECT_EQ((*load_preservation_set(lock, id))->source_kind, PreservationSource::MANUAL);
}

TEST(PreservationRelease, DeletesTheSetAndItsMembersOnceAndLogsOnce) {
  CustodyArchive archive;
  const std::string logs = archive.archive().folder() + "/logs";
  std::filesystem::create_directories(logs);
  auto logging = init_logging(logs);
  ASSERT_TRUE(logging.has_value());
  const std::string id = archive.add_preservation("Keep", {"a", "b"});
  EXPECT_EQ(release_preservation(archive.db(), id), true);
  EXPECT_EQ(release_preservation(archive.db(), id), false);
  EXPECT_EQ(archive.count("SELECT COUNT(*) FROM preservation_members"), 0);
  EXPECT_EQ(release_preservation(archive.db(), std::string(129, 'p')).error().display(),
            "invalid input: id is too long: 129 bytes, and the limit is 128");
  (*logging)->flush();
  int lines = 0;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    const std::string text = testing::read_file(entry.path().string());
    for (auto at = text.find("withdrew a preservation"); at != std::string::npos;
         at = text.find("withdrew a preservation", at + 1)) {
      ++lines;
      EXPECT_NE(text.find(id, at), std::string::npos);
      // Searches backwards from the message, since the log target is written ahead of it.
      EXPECT_NE(text.rfind("kelvoran_lib::preservation", at), std::string::npos);
    }
  }
  EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace kelvoran
