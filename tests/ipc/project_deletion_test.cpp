// The set-based project deletion leaves exactly what the schema's own cascade leaves.
#include "ipc/commands/project_deletion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <vector>

#include <fmt/format.h>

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
  exec(lock, "PRAGMA wal_autocheckpoint = 1234; PRAGMA cache_size = -3000; PRAGMA mmap_size = 65536");
  for (const char* project : {"prj_none", "prj_p"}) {
    auto deleted = delete_project_rows(lock, project);
    ASSERT_TRUE(deleted) << deleted.error().display();
    EXPECT_EQ(query_int(lock.connection(), "PRAGMA wal_autocheckpoint").value_or(-1), 1234) << project;
    EXPECT_EQ(query_int(lock.connection(), "PRAGMA cache_size").value_or(-1), -3000) << project;
    EXPECT_EQ(query_int(lock.connection(), "PRAGMA mmap_size").value_or(-1), 65536) << project;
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

// Two projects whose rows are interleaved as in a real archive: random record ids, times mixed,
// files drawn for one project or the other at random, and the kept project's rows pointing at
// the deleted one's (events tied to its files, restores from its versions, artifacts found in
// them). `doomed_share` is the deleted project's share of the files; prj_p is the deleted one.
void add_interleaved_rows(const DatabaseLock& lock, int files, double doomed_share) {
  std::mt19937_64 rng(20240607);
  auto random_id = [&](const char* prefix) { return fmt::format("{}_{:016x}{:016x}", prefix, rng(), rng()); };
  auto uniform = [&] { return std::uniform_real_distribution<double>(0, 1)(rng); };
  // Random ids are inserted at random places: a cache that holds the tables spares re-reads.
  exec(lock, "PRAGMA cache_size = -131072; BEGIN");
  auto file = lock.prepare("INSERT INTO files VALUES (?1, ?2, ?3, ?3, 'png', 1, 1, ?4)");
  auto snapshot = lock.prepare("INSERT INTO snapshots (id, file_id, content_hash, size, stored, captured_at, "
                               "created_at) VALUES (?1, ?2, ?3, 1, 1, ?4, ?4)");
  auto event = lock.prepare("INSERT INTO events (id, project_id, file_id, event_type, timestamp, "
                            "previous_snapshot_id, snapshot_id, source_snapshot_id) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  auto artifact = lock.prepare("INSERT INTO artifacts (id, content_hash, display_name, byte_size, custody, "
                               "discovered_at, analysed_at, analysis_version, fingerprint, container, snapshot_id) "
                               "VALUES (?1, 'h1', 'found', 1, 'ANALYSED', 1, 1, 1, 'f', 'c', ?2)");
  ASSERT_TRUE(file && snapshot && event && artifact);
  auto run = [](Result<Statement>& stmt) {
    auto done = stmt->execute();
    ASSERT_TRUE(done) << done.error().display();
    ASSERT_TRUE(stmt->reset());
  };
  std::vector<std::string> doomed_files, doomed_snapshots;
  for (int f = 0; f < files; ++f) {
    const bool doomed = uniform() < doomed_share;
    const std::string project = doomed ? "prj_p" : "prj_q";
    const std::string file_id = random_id("fil");
    ASSERT_TRUE(file->bind_text(1, file_id) && file->bind_text(2, project) &&
                file->bind_text(3, fmt::format("bulk/{}.png", f)) && file->bind_text(4, f % 5 ? "ACTIVE" : "DELETED"));
    run(file);
    if (doomed) doomed_files.push_back(file_id);
    std::string previous;
    const int versions = 1 + static_cast<int>(rng() % 3);
    for (int v = 0; v < versions; ++v) {
      const std::string snapshot_id = random_id("snp");
      const int64_t at = static_cast<int64_t>(rng() % 1'000'000'000);
      ASSERT_TRUE(snapshot->bind_text(1, snapshot_id) && snapshot->bind_text(2, file_id) &&
                  snapshot->bind_text(3, v % 2 ? "h2" : "h1") && snapshot->bind_int(4, at));
      run(snapshot);
      if (doomed) doomed_snapshots.push_back(snapshot_id);
      // A kept file now and then restored from a version of a deleted one, and a kept event
      // now and then tied to a deleted file.
      std::string source;
      if (!doomed && !doomed_snapshots.empty() && uniform() < 0.05) {
        source = doomed_snapshots[rng() % doomed_snapshots.size()];
      }
      const bool crossing = !doomed && !doomed_files.empty() && uniform() < 0.02;
      ASSERT_TRUE(event->bind_text(1, random_id("evt")) && event->bind_text(2, project) &&
                  event->bind_text(3, crossing ? doomed_files[rng() % doomed_files.size()] : file_id) &&
                  event->bind_text(4, source.empty() ? (v ? "MODIFY" : "CREATE") : "RESTORE") &&
                  event->bind_int(5, at) && (previous.empty() ? event->bind_null(6) : event->bind_text(6, previous)) &&
                  event->bind_text(7, snapshot_id) &&
                  (source.empty() ? event->bind_null(8) : event->bind_text(8, source)));
      run(event);
      previous = snapshot_id;
    }
    if (f % 50 == 0) {
      const std::string found_in = doomed_snapshots.empty() || f % 100 ? previous : doomed_snapshots.back();
      ASSERT_TRUE(artifact->bind_text(1, random_id("art")) && artifact->bind_text(2, found_in));
      run(artifact);
    }
  }
  exec(lock, "COMMIT");
}

// The first row of a check pragma's answer ("ok" or nothing at all when sound).
std::string first_problem(const DatabaseLock& lock, const char* pragma) {
  auto check = lock.prepare(pragma);
  EXPECT_TRUE(check);
  if (!check || !check->step().value_or(false)) return "";
  return check->column_text(0);
}

struct InterleavedCase {
  const char* name;
  int files;
  double doomed_share;
};

class InterleavedProjectDeletion : public ::testing::TestWithParam<InterleavedCase> {};

// The schema's cascade is the measure of what a deletion leaves. Looking up the unindexed
// snapshot references once per deleted snapshot, it would take minutes over these rows; the
// reference archive is given indexes on those columns first (they are not part of the rows
// compared) so that it finishes.
void delete_by_cascade(const DatabaseLock& lock, const std::string& project_id) {
  exec(lock,
       "PRAGMA cache_size = -131072; CREATE INDEX ref_previous ON events(previous_snapshot_id); "
       "CREATE INDEX ref_snapshot ON events(snapshot_id); "
       "CREATE INDEX ref_source ON events(source_snapshot_id); CREATE INDEX ref_artifact ON artifacts(snapshot_id)");
  exec(lock, "DELETE FROM projects WHERE id = '" + project_id + "'");
}

TEST_P(InterleavedProjectDeletion, LeavesExactlyWhatTheCascadeLeaves) {
  TempDir dir;
  auto ours = open_database(ArchivePaths::under(dir.sub("ours")));
  ASSERT_TRUE(ours) << ours.error().display();
  {
    auto lock = lock_database(**ours);
    exec(lock, kFixture);
    add_interleaved_rows(lock, GetParam().files, GetParam().doomed_share);
    exec(lock, "VACUUM INTO '" + dir.sub("reference.db") + "'");
  }
  std::filesystem::create_directories(dir.sub("ref"));
  std::filesystem::rename(dir.sub("reference.db"), dir.sub("ref/kelvoran.db"));
  auto reference = open_database(ArchivePaths::under(dir.sub("ref")));
  ASSERT_TRUE(reference) << reference.error().display();
  std::vector<std::string> expected;
  {
    auto ref_lock = lock_database(**reference);
    delete_by_cascade(ref_lock, "prj_p");
    expected = dump(ref_lock);
  }

  auto lock = lock_database(**ours);
  const auto schema = schema_rows(lock);
  std::map<std::string, int64_t> kept_counts;
  for (const char* kept : {"SELECT COUNT(*) FROM files WHERE project_id = 'prj_q'",
       "SELECT COUNT(*) FROM snapshots WHERE file_id IN (SELECT id FROM files WHERE project_id = 'prj_q')",
       "SELECT COUNT(*) FROM events WHERE project_id = 'prj_q' AND (file_id IS NULL OR file_id IN "
       "(SELECT id FROM files WHERE project_id = 'prj_q'))"}) {
    kept_counts[kept] = query_int(lock.connection(), kept).value_or(-1);
  }
  auto deleted = delete_project_rows(lock, "prj_p");
  ASSERT_TRUE(deleted) << deleted.error().display();
  EXPECT_TRUE(*deleted);
  const auto after = dump(lock);
  EXPECT_EQ(after.size(), expected.size());
  EXPECT_TRUE(after == expected) << "the deletion left other rows than the cascade";
  // Every row of the kept project stays, but its events tied to a deleted file.
  for (const auto& [kept, count] : kept_counts) {
    EXPECT_EQ(query_int(lock.connection(), kept).value_or(-1), count) << kept;
  }
  EXPECT_EQ(query_int(lock.connection(), "SELECT COUNT(*) FROM events WHERE project_id = 'prj_p'").value_or(-1), 0);
  EXPECT_EQ(query_int(lock.connection(), "SELECT COUNT(*) FROM files WHERE project_id = 'prj_p'").value_or(-1), 0);
  EXPECT_EQ(schema_rows(lock), schema);
  EXPECT_EQ(first_problem(lock, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(first_problem(lock, "PRAGMA foreign_key_check"), "");
  EXPECT_EQ(query_int(lock.connection(), "PRAGMA foreign_keys").value_or(-1), 1);
  // The rebuilt indexes answer.
  EXPECT_EQ(query_int(lock.connection(), "SELECT COUNT(*) FROM events INDEXED BY idx_events_project_time "
                                         "WHERE project_id = 'prj_q'")
                .value_or(-1),
            query_int(lock.connection(), "SELECT COUNT(*) FROM events NOT INDEXED WHERE project_id = 'prj_q'")
                .value_or(-2));
}

// A few, half and most of the rows: the tables go row by row, or are emptied and refilled.
INSTANTIATE_TEST_SUITE_P(Shares, InterleavedProjectDeletion,
                         ::testing::Values(InterleavedCase{"a_twentieth", 24000, 0.05},
                                           InterleavedCase{"half", 24000, 0.5},
                                           InterleavedCase{"most", 24000, 0.9}),
                         [](const auto& info) { return std::string(info.param.name); });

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
