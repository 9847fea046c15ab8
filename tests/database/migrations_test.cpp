/*
 * Upgrades databases through apply_migrations and checks the result over a plain SQLite
 * connection. The starting points are formats 1 to 6, a new file, a file already at format 7 and
 * one marked format 8. The full schema text is the yardstick: an upgraded file must match one
 * migrated from nothing, and a second run or a refusal must leave that text as it was. Each test
 * works in its own temporary directory, so no database is shared between them.
 */
#include "database/migrations.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "database/connection.hpp"
#include "older_format.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

using testing::build_database_in_format;
using testing::count_rows;
using testing::RawConnection;
using testing::TempDir;

// Every table, index and its SQL, so two schemas can be compared whole.
std::set<std::string> schema_of(const RawConnection& db) {
  std::set<std::string> out;
  sqlite3_stmt* stmt = nullptr;
  // SQLite keeps a NULL sql for the indexes it makes itself for UNIQUE and PRIMARY KEY. Without
  // COALESCE the whole concatenation would be NULL, and building a std::string from that null
  // pointer is undefined.
  sqlite3_prepare_v2(db.get(), "SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_schema", -1, &stmt,
                     nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) out.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  return out;
}

// The connection is declared after the directory, so it closes before the directory goes. The
// returned set holds its own copies of the text.
std::set<std::string> fresh_schema() {
  TempDir dir;
  RawConnection db(dir.sub("fresh.db"));
  EXPECT_TRUE(apply_migrations(db.get()));
  return schema_of(db);
}

class MigrationFromFormat : public ::testing::TestWithParam<int> {};

TEST_P(MigrationFromFormat, ReachesFormatSevenWithItsRowsIntact) {
  const int format = GetParam();
  TempDir dir;
  const std::string path = dir.sub("old.db");
  build_database_in_format(path, format);
  RawConnection db(path);
  // Proves the start point. If the file were already at 7, the checks below would pass without a
  // migration having done anything.
  ASSERT_EQ(db.integer("PRAGMA user_version"), format);

  auto migrated = apply_migrations(db.get());
  ASSERT_TRUE(migrated) << migrated.error().display();
  EXPECT_EQ(db.integer("PRAGMA user_version"), 7);
  EXPECT_EQ(schema_of(db), fresh_schema());

  // A NULL in any column makes the whole || expression NULL, which text() returns as an empty
  // string, so a lost value fails the comparison too.
  EXPECT_EQ(db.text("SELECT name || '|' || root_path FROM projects"), "Paintings|/home/p");
  EXPECT_EQ(db.text("SELECT current_path || '|' || original_path || '|' || status FROM files"), "a/b.png|b.png|ACTIVE");
  EXPECT_EQ(db.integer("SELECT ref_count FROM objects"), 1);
  EXPECT_EQ(db.text("SELECT file_id || '|' || size || '|' || created_at FROM snapshots"), "fil_1|5|15");
  EXPECT_EQ(count_rows(db.get(), "events"), 2);
  EXPECT_EQ(db.text("SELECT group_concat(id || ':' || event_type || ':' || evidence || ':' || COALESCE(snapshot_id, "
                    "'-'), ',') FROM (SELECT * FROM events ORDER BY timestamp)"),
            "evt_1:CREATE:WATCHER:snp_1,evt_2:RENAME:SCAN:-");
  // Files below format 3 are filled without source_snapshot_id, so their events must come out with
  // NULL there.
  EXPECT_EQ(count_rows(db.get(), "events WHERE source_snapshot_id IS NULL"), 2);
  // The analysis cache is a cache: migration 5 drops its rows.
  EXPECT_EQ(count_rows(db.get(), "analysis_cache"), format >= 5 ? 1 : 0);
  // The table exists after every migration, but has a row only if the starting format could hold
  // one: from format 2 the count is 0, from format 3 it is 1.
  EXPECT_EQ(count_rows(db.get(), "settings"), format >= 3 ? 1 : 0);
  EXPECT_EQ(count_rows(db.get(), "artifacts"), format >= 4 ? 1 : 0);
  EXPECT_EQ(count_rows(db.get(), "visual_index"), format >= 5 ? 1 : 0);
  EXPECT_EQ(count_rows(db.get(), "preservation_members"), format >= 6 ? 1 : 0);
  // Zero also proves that the table exists, since count_rows gives -1 for a missing one.
  EXPECT_EQ(count_rows(db.get(), "maintenance_log"), 0);
  // Format 7 accepts what older formats could not hold.
  db.exec("INSERT INTO events (id, project_id, file_id, event_type, timestamp, source_snapshot_id, evidence) "
          "VALUES ('evt_r', 'prj_1', 'fil_1', 'RESTORE', 30, 'snp_1', 'RESTORE')");
  EXPECT_EQ(db.integer("PRAGMA foreign_key_check"), -1) << "no dangling references";
}

// Range leaves out its end, so the formats run from 1 to 6.
INSTANTIATE_TEST_SUITE_P(OlderFormats, MigrationFromFormat, ::testing::Range(1, 7));

TEST(Migrations, ANewFileGetsFormatSevenAndAFormatSevenFileIsLeftAlone) {
  TempDir dir;
  RawConnection db(dir.sub("new.db"));
  ASSERT_TRUE(apply_migrations(db.get()));
  EXPECT_EQ(db.integer("PRAGMA user_version"), 7);
  const auto schema = schema_of(db);
  ASSERT_TRUE(apply_migrations(db.get()));
  EXPECT_EQ(schema_of(db), schema);
}

TEST(Migrations, ANewerFormatIsRefusedAndNothingChanges) {
  TempDir dir;
  const std::string path = dir.sub("archive/kelvoran.db");
  std::filesystem::create_directories(dir.sub("archive"));
  build_database_in_format(path, 7);
  std::set<std::string> before;
  {
    // The schema is taken after the extra table is added, so the last comparison also notices if
    // that table is lost. The block closes this connection before the file is opened again.
    RawConnection db(path);
    db.exec("CREATE TABLE future_things (x)");
    db.exec("PRAGMA user_version = 8");
    before = schema_of(db);
  }
  const std::string refusal =
      "invalid input: this archive was written by a newer version of KELVORAN (database format 8; this build "
      "understands 7). Install the newer version again to open it.";
  {
    RawConnection db(path);
    auto refused = apply_migrations(db.get());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), refusal);
  }
  // The same refusal must come through the full open, word for word, and not just from the
  // migration call.
  auto opened = open_database(ArchivePaths::under(dir.sub("archive")));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().display(), refusal);
  RawConnection db(path);
  EXPECT_EQ(db.integer("PRAGMA user_version"), 8);
  EXPECT_EQ(schema_of(db), before);
  EXPECT_EQ(count_rows(db.get(), "events"), 2);
  EXPECT_FALSE(std::filesystem::exists(dir.sub("archive/backups")) &&
               !std::filesystem::is_empty(dir.sub("archive/backups")));
}

}  // namespace
}  // namespace kelvoran
