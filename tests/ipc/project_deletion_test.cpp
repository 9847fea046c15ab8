// The set-based project deletion leaves exactly what the schema's own cascade leaves.
#include "ipc/commands/project_deletion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/archive_paths.hpp"
#include "database/connection.hpp"
#include "replay/history_cache.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

using testing::TempDir;

void exec(const DatabaseLock& lock, const std::string& sql) {
  auto done = lock.execute(sql);
  ASSERT_TRUE(done) << done.error().display() << "\n" << sql;
}

// Two projects whose rows point at each other in every way the schema allows.
const char* kFixture = R"SQL(
INSERT INTO projects VALUES ('prj_p', 'doomed', '/p', 1, 1, NULL), ('prj_q', 'kept', '/q', 2, 2, 5);
INSERT INTO objects (content_hash, size, ref_count, stored, created_at) VALUES ('h1', 1, 3, 1, 1), ('h2', 2, 2, 1, 1);
INSERT INTO files VALUES
  ('fil_p1', 'prj_p', 'a.png', 'a.png', 'png', 1, 1, 'ACTIVE'),
  ('fil_p2', 'prj_p', 'b.png', 'old.png', 'png', 1, 1, 'DELETED'),
  ('fil_q1', 'prj_q', 'a.png', 'a.png', 'png', 1, 1, 'ACTIVE');
INSERT INTO snapshots (id, file_id, content_hash, size, stored, captured_at, created_at) VALUES
  ('snp_p1', 'fil_p1', 'h1', 1, 1, 1, 1), ('snp_p2', 'fil_p1', 'h2', 2, 1, 2, 2),
  ('snp_p3', 'fil_p2', 'h1', 1, 1, 3, 3), ('snp_q1', 'fil_q1', 'h1', 1, 1, 4, 4),
  ('snp_q2', 'fil_q1', 'h2', 2, 1, 5, 5);
INSERT INTO events (id, project_id, file_id, event_type, timestamp, previous_path, new_path,
                    previous_snapshot_id, snapshot_id, source_snapshot_id, evidence) VALUES
  ('evt_p1', 'prj_p', 'fil_p1', 'CREATE', 1, NULL, 'a.png', NULL, 'snp_p1', NULL, 'WATCHER'),
  ('evt_p2', 'prj_p', 'fil_p1', 'MODIFY', 2, NULL, 'a.png', 'snp_p1', 'snp_p2', NULL, 'SCAN'),
  ('evt_p3', 'prj_p', NULL, 'DELETE', 3, 'x.png', NULL, NULL, NULL, NULL, 'WATCHER'),
  ('evt_q1', 'prj_q', 'fil_q1', 'CREATE', 4, NULL, 'a.png', NULL, 'snp_q1', NULL, 'WATCHER'),
  ('evt_q2', 'prj_q', 'fil_q1', 'RESTORE', 5, NULL, 'a.png', 'snp_p2', 'snp_q2', 'snp_p3', 'RESTORE'),
  ('evt_q3', 'prj_q', 'fil_q1', 'MODIFY', 6, NULL, 'a.png', 'snp_q1', 'snp_p1', 'snp_q2', 'WATCHER'),
  ('evt_q4', 'prj_q', 'fil_p2', 'MODIFY', 7, NULL, 'b.png', NULL, 'snp_q2', NULL, 'WATCHER'),
  ('evt_q5', 'prj_q', NULL, 'DELETE', 8, 'gone.png', NULL, 'snp_q1', NULL, NULL, 'WATCHER');
INSERT INTO artifacts (id, content_hash, display_name, byte_size, custody, discovered_at, analysed_at,
                       analysis_version, fingerprint, container, snapshot_id) VALUES
  ('art_1', 'h1', 'one', 1, 'ANALYSED', 1, 1, 1, 'f', 'c', 'snp_p3'),
  ('art_2', 'h1', 'two', 1, 'ARCHIVED', 1, 1, 1, 'f', 'c', 'snp_q1'),
  ('art_3', 'h2', 'three', 2, 'ANALYSED', 1, 1, 1, 'f', 'c', NULL);
INSERT INTO artifact_relations VALUES ('rel_1', 'art_1', 'art_2', 'SAME', 'FACT', 'x', 'e', '{}', 1, 1);
)SQL";

// Every row of every table, as sorted text lines.
std::vector<std::string> dump(const DatabaseLock& lock) {
  std::vector<std::string> tables;
  {
    auto list = lock.prepare("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name");
    EXPECT_TRUE(list);
    while (list->step().value_or(false)) tables.push_back(list->column_text(0));
  }
  std::vector<std::string> lines;
  for (const auto& table : tables) {
    auto rows = lock.prepare("SELECT * FROM \"" + table + "\"");
    EXPECT_TRUE(rows);
    while (rows->step().value_or(false)) {
      std::string line = table + ":";
      for (int c = 0; c < sqlite3_column_count(rows->raw()); ++c) {
        line += rows->is_null(c) ? std::string("NULL") : rows->column_text(c);
        line += "|";
      }
      lines.push_back(line);
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

struct TwoArchives {
  TempDir dir;
  DatabaseHandle ours;
  DatabaseHandle reference;
};

void open_pair(TwoArchives& t) {
  auto ours = open_database(ArchivePaths::under(t.dir.sub("ours")));
  ASSERT_TRUE(ours) << ours.error().display();
  t.ours = *ours;
  {
    auto lock = lock_database(*t.ours);
    exec(lock, kFixture);
    exec(lock, "VACUUM INTO '" + t.dir.sub("reference.db") + "'");
  }
  std::filesystem::create_directories(t.dir.sub("ref"));
  std::filesystem::rename(t.dir.sub("reference.db"), t.dir.sub("ref/kelvoran.db"));
  auto reference = open_database(ArchivePaths::under(t.dir.sub("ref")));
  ASSERT_TRUE(reference) << reference.error().display();
  t.reference = *reference;
}

TEST(ProjectDeletion, LeavesWhatTheSchemasCascadeLeaves) {
  TwoArchives t;
  open_pair(t);
  {
    auto lock = lock_database(*t.reference);
    exec(lock, "DELETE FROM projects WHERE id = 'prj_p'");
  }
  auto lock = lock_database(*t.ours);
  auto deleted = delete_project_rows(lock, "prj_p");
  ASSERT_TRUE(deleted) << deleted.error().display();
  EXPECT_TRUE(*deleted);

  auto ref_lock = lock_database(*t.reference);
  const auto expected = dump(ref_lock);
  EXPECT_EQ(dump(lock), expected);
  // The fixture exercises each way: a doomed file's event in the other project went with it,
  // and references to doomed snapshots from rows that stay became NULL.
  EXPECT_EQ(std::count_if(expected.begin(), expected.end(), [](const auto& l) { return l.starts_with("events:"); }), 4);
  EXPECT_EQ(query_int(lock.connection(), "PRAGMA foreign_keys").value_or(-1), 1);
}

std::vector<std::string> schema_rows(const DatabaseLock& lock) {
  std::vector<std::string> rows;
  auto list = lock.prepare("SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_schema ORDER BY name");
  EXPECT_TRUE(list);
  while (list->step().value_or(false)) rows.push_back(list->column_text(0));
  return rows;
}

// A project holding most of the archive: its tables' indexes are set aside and rebuilt instead
// of edited row by row. The result is the same rows, the same schema, and sound indexes.
// Gives prj_p 12,000 more files, each with one version and one event: most of every table.
void add_bulk_rows(const DatabaseLock& lock) {
  exec(lock,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000) "
       "INSERT INTO files SELECT 'fil_bulk' || i, 'prj_p', 'bulk/' || i || '.png', 'bulk/' || i || '.png', 'png', 1, 1, "
       "'ACTIVE' FROM n");
  exec(lock,
       "INSERT INTO snapshots (id, file_id, content_hash, size, stored, captured_at, created_at) "
       "SELECT 'snp_bulk' || substr(id, 9), id, 'h1', 1, 1, 1, 1 FROM files WHERE id LIKE 'fil_bulk%'");
  exec(lock,
       "INSERT INTO events (id, project_id, file_id, event_type, timestamp, snapshot_id) "
       "SELECT 'evt_bulk' || substr(id, 9), 'prj_p', id, 'CREATE', 10, 'snp_bulk' || substr(id, 9) FROM files "
       "WHERE id LIKE 'fil_bulk%'");
}

std::vector<std::string> rowids_of(const DatabaseLock& lock, const std::string& sql) {
  std::vector<std::string> rows;
  auto list = lock.prepare(sql);
  EXPECT_TRUE(list);
  while (list->step().value_or(false)) rows.push_back(list->column_text(0) + "=" + list->column_text(1));
  return rows;
}

TEST(ProjectDeletion, AProjectHoldingMostRowsLeavesTheSameSchemaAndSoundIndexes) {
  TwoArchives t;
  open_pair(t);
  // Every bulk row is the deleted project's, so what stays is what the cascade leaves of the
  // small fixture alone (the cascade itself would take minutes over the bulk rows).
  std::vector<std::string> expected;
  {
    auto ref_lock = lock_database(*t.reference);
    exec(ref_lock, "DELETE FROM projects WHERE id = 'prj_p'");
    expected = dump(ref_lock);
  }
  auto lock = lock_database(*t.ours);
  add_bulk_rows(lock);
  const auto schema = schema_rows(lock);
  const char* kKeptRowids =
      "SELECT 'e' || rowid, id FROM events WHERE project_id = 'prj_q' AND file_id IS NOT 'fil_p2' UNION ALL "
      "SELECT 's' || rowid, id FROM snapshots WHERE file_id = 'fil_q1' UNION ALL "
      "SELECT 'f' || rowid, id FROM files WHERE project_id = 'prj_q' ORDER BY 1";
  const auto kept_rowids = rowids_of(lock, kKeptRowids);
  std::vector<std::string> kept;
  for (const auto& line : dump(lock)) {
    if (line.find("_q") != std::string::npos && line.find("_p") == std::string::npos) kept.push_back(line);
  }

  auto deleted = delete_project_rows(lock, "prj_p");
  ASSERT_TRUE(deleted) << deleted.error().display();
  EXPECT_TRUE(*deleted);
  EXPECT_EQ(schema_rows(lock), schema);
  // Rows that stay keep their rowids (the history mirror and the reconciliation refer to them).
  EXPECT_EQ(rowids_of(lock, kKeptRowids), kept_rowids);
  const auto after = dump(lock);
  for (const auto& line : kept) EXPECT_NE(std::find(after.begin(), after.end(), line), after.end()) << line;
  EXPECT_EQ(after, expected);
  EXPECT_EQ(query_int(lock.connection(), "SELECT COUNT(*) FROM files WHERE project_id = 'prj_p'").value_or(-1), 0);
  EXPECT_EQ(query_int(lock.connection(), "SELECT COUNT(*) FROM snapshots WHERE id LIKE 'snp_bulk%'").value_or(-1), 0);
  EXPECT_EQ(query_int(lock.connection(), "SELECT COUNT(*) FROM events WHERE project_id = 'prj_p'").value_or(-1), 0);
  auto check = lock.prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check && check->step().value_or(false));
  EXPECT_EQ(check->column_text(0), "ok");
  // The rebuilt indexes answer: the kept project's live path is found through idx_files_live_path.
  EXPECT_EQ(query_int(lock.connection(), "SELECT COUNT(*) FROM files INDEXED BY idx_files_live_path "
                                         "WHERE project_id = 'prj_q' AND current_path = 'a.png' AND status = 'ACTIVE'")
                .value_or(-1),
            1);
}

// The tables are emptied and refilled in one step each, which reports no row to the history
// mirror: a mirror of a project that stays must still show exactly what the database holds.
// The kept project here points at nothing of the deleted one, so no rewritten row of its own
// would tell the mirror either.
TEST(ProjectDeletion, AMirrorOfAProjectThatStaysShowsWhatTheDatabaseHolds) {
  TempDir dir;
  auto db = open_database(ArchivePaths::under(dir.sub("archive")));
  ASSERT_TRUE(db) << db.error().display();
  auto cache = HistoryCache::attach(*db);
  auto lock = lock_database(**db);
  exec(lock, R"SQL(
INSERT INTO projects VALUES ('prj_p', 'doomed', '/p', 1, 1, NULL), ('prj_q', 'kept', '/q', 2, 2, 5);
INSERT INTO objects (content_hash, size, ref_count, stored, created_at) VALUES ('h1', 1, 3, 1, 1);
INSERT INTO files VALUES ('fil_q1', 'prj_q', 'a.png', 'a.png', 'png', 1, 1, 'ACTIVE');
INSERT INTO snapshots (id, file_id, content_hash, size, stored, captured_at, created_at) VALUES
  ('snp_q1', 'fil_q1', 'h1', 1, 1, 4, 4), ('snp_q2', 'fil_q1', 'h1', 1, 1, 5, 5);
INSERT INTO events (id, project_id, file_id, event_type, timestamp, snapshot_id) VALUES
  ('evt_q1', 'prj_q', 'fil_q1', 'CREATE', 4, 'snp_q1'), ('evt_q2', 'prj_q', 'fil_q1', 'MODIFY', 5, 'snp_q2');
)SQL");
  add_bulk_rows(lock);
  auto before = cache->detailed(lock, "prj_q");
  ASSERT_TRUE(before) << before.error().display();
  ASSERT_EQ((*before)->instants, (std::vector<int64_t>{4, 5}));

  auto deleted = delete_project_rows(lock, "prj_p");
  ASSERT_TRUE(deleted) << deleted.error().display();
  ASSERT_EQ(query_int(lock.connection(), "SELECT COUNT(*) FROM events").value_or(-1), 2);
  auto after = cache->detailed(lock, "prj_q");
  ASSERT_TRUE(after) << after.error().display();
  EXPECT_EQ((*after)->instants, (std::vector<int64_t>{4, 5}));
  ASSERT_EQ((*after)->files.size(), 1u);
  EXPECT_EQ((*after)->files[0].events.size(), 2u);
  EXPECT_EQ((*after)->files[0].snapshots.size(), 2u);
  auto gone = cache->instants(lock, "prj_p");
  ASSERT_TRUE(gone) << gone.error().display();
  EXPECT_TRUE((*gone)->instants.empty());
}

TEST(ProjectDeletion, AnUnknownProjectChangesNothing) {
  TwoArchives t;
  open_pair(t);
  auto lock = lock_database(*t.ours);
  const auto before = dump(lock);
  auto deleted = delete_project_rows(lock, "prj_none");
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(*deleted);
  EXPECT_EQ(dump(lock), before);
  EXPECT_EQ(query_int(lock.connection(), "PRAGMA foreign_keys").value_or(-1), 1);
}

// The deletion holds off the automatic write-back of the log for its own commit only, and the
// write-back it leaves to its caller brings the file itself to the deletion.
TEST(ProjectDeletion, LeavesTheLogsWriteBackToTheCallerAndRestoresTheConnections) {
  TwoArchives t;
  open_pair(t);
  auto lock = lock_database(*t.ours);
  add_bulk_rows(lock);
  exec(lock, "PRAGMA wal_autocheckpoint = 1234");
  for (const char* project : {"prj_none", "prj_p"}) {
    auto deleted = delete_project_rows(lock, project);
    ASSERT_TRUE(deleted) << deleted.error().display();
    EXPECT_EQ(query_int(lock.connection(), "PRAGMA wal_autocheckpoint").value_or(-1), 1234) << project;
  }
  t.ours->write_back_log();
  t.ours->wait_for_log_write_back();
  const std::string alone = t.dir.sub("alone.db");
  std::filesystem::copy_file(t.ours->path(), alone);
  sqlite3* copy = nullptr;
  ASSERT_EQ(sqlite3_open_v2(alone.c_str(), &copy, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(query_int(copy, "SELECT COUNT(*) FROM files").value_or(-1), 1);
  EXPECT_EQ(query_int(copy, "SELECT COUNT(*) FROM projects").value_or(-1), 1);
  sqlite3_close_v2(copy);
}

// Both ways of deleting: row by row, and emptying and refilling a table most of which goes.
class ProjectDeletionRollback : public ::testing::TestWithParam<bool> {};

TEST_P(ProjectDeletionRollback, ABrokenReferenceRollsEverythingBack) {
  TwoArchives t;
  open_pair(t);
  auto lock = lock_database(*t.ours);
  if (GetParam()) add_bulk_rows(lock);
  // A snapshot whose content row does not exist (only possible with foreign keys off).
  exec(lock, "PRAGMA foreign_keys = OFF");
  exec(lock, "INSERT INTO snapshots (id, file_id, content_hash, size, stored, captured_at, created_at) "
             "VALUES ('snp_bad', 'fil_q1', 'h_missing', 1, 1, 1, 1)");
  exec(lock, "PRAGMA foreign_keys = ON");
  const auto before = dump(lock);
  auto deleted = delete_project_rows(lock, "prj_p");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().code(), ErrorCode::INTERNAL);
  EXPECT_NE(deleted.error().display().find("nothing was deleted"), std::string::npos) << deleted.error().display();
  EXPECT_EQ(dump(lock), before);
  EXPECT_EQ(query_int(lock.connection(), "PRAGMA foreign_keys").value_or(-1), 1);
}

INSTANTIATE_TEST_SUITE_P(SmallAndBulk, ProjectDeletionRollback, ::testing::Bool());

}  // namespace
}  // namespace kelvoran
