/*
 * Checks how repair rows are written to and read back from the maintenance_log table of a real
 * database. The fixture's record inserts one row through record_object_repair, and load reads rows
 * back for one content hash or, given nullopt, for the whole archive. Tests use plain SQL instead
 * where they need ids, values or a table shape that record does not give them. Both helpers report
 * an error as a test failure and then return an empty value.
 */
#include "integrity/maintenance_log.hpp"

#include <gtest/gtest.h>

#include "integrity/integrity_fixture.hpp"

namespace kelvoran {
namespace {

class MaintenanceLogTest : public ::testing::Test {
 protected:
  testing::IntegrityArchive fx;

  std::string record(const std::string& hash, int64_t at, bool succeeded = true,
                     std::optional<std::string> source = "Studio / a.png") {
    // The problem is CORRUPT in each of these rows. succeeded also picks the verification state,
    // so a failed repair is logged as UNREADABLE.
    auto id = record_object_repair(fx.db(), {hash, IntegrityKind::CORRUPT, std::move(source),
                                             succeeded ? IntegrityKind::VERIFIED : IntegrityKind::UNREADABLE,
                                             succeeded, at});
    EXPECT_TRUE(id) << id.error().display();
    return id.value_or("");
  }
  std::vector<MaintenanceLogEntry> load(const std::optional<std::string>& hash) {
    auto entries = load_maintenance_log(fx.db(), hash);
    EXPECT_TRUE(entries) << entries.error().display();
    return entries.value_or(std::vector<MaintenanceLogEntry>{});
  }
};

TEST_F(MaintenanceLogTest, AnArchiveWithoutRepairsHasAnEmptyLog) {
  EXPECT_TRUE(load(std::nullopt).empty());
  EXPECT_TRUE(load(std::string("abc")).empty());
}

TEST_F(MaintenanceLogTest, RecordsOneRowWithTheStatesNamesOnly) {
  const std::string id = record("h1", 1234, false, std::nullopt);
  EXPECT_TRUE(id.starts_with("mnt_"));
  // Four characters of prefix and 32 after it.
  EXPECT_EQ(id.size(), 36u);
  const auto entries = load(std::string("h1"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(dump_json(serialize_maintenance_entry(entries[0])),
            R"({"id":")" + id +
                R"(","kind":"OBJECT_REPAIR","content_hash":"h1","problem":"CORRUPT","source":null,"verification":"UNREADABLE","succeeded":false,"at":1234})");
}

TEST_F(MaintenanceLogTest, TheWholeLogGivesTheNewest200AndOneIdentityGivesAll) {
  for (int i = 0; i < 250; ++i) record(i % 2 == 0 ? "even" : "odd", 1000 + i);
  const auto recent = load(std::nullopt);
  // The times run from 1000 to 1249, so the newest 200 end at 1050 and 50 rows are cut off.
  // Reading one hash has no such cut: all 125 even rows come back.
  ASSERT_EQ(recent.size(), 200u);
  EXPECT_EQ(recent.front().at, 1249);
  EXPECT_EQ(recent.back().at, 1050);
  EXPECT_EQ(load(std::string("even")).size(), 125u);
}

TEST_F(MaintenanceLogTest, EntriesOfOneInstantAreOrderedById) {
  // mnt_b goes in first with the same time, so getting mnt_a first shows that the id breaks the
  // tie, not the insertion order.
  fx.exec("INSERT INTO maintenance_log VALUES ('mnt_b', 'OBJECT_REPAIR', 'h', 'MISSING', NULL, 'VERIFIED', 1, 5)");
  fx.exec("INSERT INTO maintenance_log VALUES ('mnt_a', 'SOMETHING_ELSE', 'h', 'CORRUPT', 's', 'VERIFIED', 7, 5)");
  const auto entries = load(std::string("h"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "mnt_a");
  EXPECT_TRUE(entries[0].succeeded) << "any non-zero value is success";
  EXPECT_EQ(serialize_maintenance_entry(entries[0])["kind"], "OBJECT_REPAIR") << "another kind is still listed";
  EXPECT_EQ(entries[1].id, "mnt_b");
}

TEST_F(MaintenanceLogTest, AnUnreadableRowFailsTheWholeRead) {
  fx.exec("CREATE TABLE log_copy AS SELECT * FROM maintenance_log");
  fx.exec("DROP TABLE maintenance_log");
  // This table declares no constraints, so it accepts the NULL problem below.
  fx.exec("CREATE TABLE maintenance_log (id TEXT, kind TEXT, content_hash TEXT, problem TEXT, source TEXT, "
          "verification TEXT, succeeded INTEGER, at INTEGER)");
  fx.exec("INSERT INTO maintenance_log VALUES ('mnt_1', 'OBJECT_REPAIR', 'h', NULL, NULL, 'VERIFIED', 1, 5)");
  auto entries = load_maintenance_log(fx.db(), std::nullopt);
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().kind, ErrorKind::Database);
}

}  // namespace
}  // namespace kelvoran
