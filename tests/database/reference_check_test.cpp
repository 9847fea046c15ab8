// The check of references answers what PRAGMA foreign_key_check answers, on a real archive.
#include "database/reference_check.hpp"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "core/archive_paths.hpp"
#include "database/connection.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

using testing::TempDir;

// ASSERT needs a function returning void, and it leaves only this helper: after a failed statement
// the calling test goes on, with the failure and its SQL recorded.
void exec(const DatabaseLock& lock, const std::string& sql) {
  auto done = lock.execute(sql);
  ASSERT_TRUE(done) << done.error().display() << "\n" << sql;
}

// Rows of every kind of reference the schema has, all sound.
const char* kSound = R"SQL(
INSERT INTO projects VALUES ('prj_a', 'a', '/a', 1, 1, NULL);
INSERT INTO objects (content_hash, size, ref_count, stored, created_at) VALUES ('h1', 1, 1, 1, 1);
INSERT INTO files VALUES ('fil_a', 'prj_a', 'a.png', 'a.png', 'png', 1, 1, 'ACTIVE');
INSERT INTO snapshots (id, file_id, content_hash, size, stored, captured_at, created_at)
  VALUES ('snp_a', 'fil_a', 'h1', 1, 1, 1, 1);
INSERT INTO events (id, project_id, file_id, event_type, timestamp, previous_snapshot_id, snapshot_id)
  VALUES ('evt_a', 'prj_a', 'fil_a', 'MODIFY', 1, 'snp_a', 'snp_a'),
         ('evt_b', 'prj_a', NULL, 'DELETE', 2, NULL, NULL);
INSERT INTO artifacts (id, content_hash, display_name, byte_size, custody, discovered_at, analysed_at,
                       analysis_version, fingerprint, container, snapshot_id)
  VALUES ('art_a', 'h1', 'a', 1, 'ANALYSED', 1, 1, 1, 'f', 'c', 'snp_a'),
         ('art_b', 'h1', 'b', 1, 'ANALYSED', 1, 1, 1, 'f', 'c', NULL);
INSERT INTO artifact_relations VALUES ('rel_a', 'art_a', 'art_b', 'SAME', 'FACT', 'x', 'e', '{}', 1, 1);
INSERT INTO preservation_sets VALUES ('pre_a', 'set', 'MANUAL', 1, NULL, '{}', 1);
INSERT INTO preservation_members VALUES ('pre_a', 'h1', 1, 0);
)SQL";

// One way to break the sound rows. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct BrokenCase {
  const char* name;
  const char* breaking_sql;  // run with enforcement off; empty: nothing broken
  const char* table;         // the table the pragma names
};

class ReferenceCheck : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(ReferenceCheck, FindsWhatThePragmaFinds) {
  TempDir dir;
  auto db = open_database(ArchivePaths::under(dir.sub("archive")));
  ASSERT_TRUE(db) << db.error().display();
  auto lock = lock_database(**db);
  exec(lock, kSound);
  exec(lock, "PRAGMA foreign_keys = OFF");
  if (*GetParam().breaking_sql) exec(lock, GetParam().breaking_sql);
  // Turning enforcement back on does not recheck rows already stored, so the broken one stays for
  // both checks to find.
  exec(lock, "PRAGMA foreign_keys = ON");

  std::string expected;
  {
    auto pragma = lock.prepare("PRAGMA foreign_key_check");
    ASSERT_TRUE(pragma);
    auto pragma_row = pragma->step();
    ASSERT_TRUE(pragma_row);
    if (*pragma_row) {
      // The columns are the child table, its rowid and the parent table. The missing-project case
      // gives "files row 1 -> projects".
      expected = fmt::format("{} row {} -> {}", pragma->column_text(0), pragma->column_text(1), pragma->column_text(2));
    }
  }
  // Guards the case itself. If the SQL broke nothing, both answers would be empty and the
  // comparison below would pass without testing anything.
  ASSERT_EQ(expected.empty(), !*GetParam().breaking_sql) << "the case does not break what it says: " << expected;
  if (!expected.empty()) {
    // The " row " after the name makes the whole table name match, not just the start of a longer
    // one.
    EXPECT_TRUE(expected.starts_with(std::string(GetParam().table) + " row ")) << expected;
  }

  // Two levels of result: the outer one fails when the check could not run, the inner one is empty
  // when no reference is broken. value_or turns the latter into the empty text expected for the
  // sound case.
  auto broken = first_broken_reference(lock);
  ASSERT_TRUE(broken) << broken.error().display();
  EXPECT_EQ(broken->value_or(""), expected);
}

// Breaking SQL may hold several statements, as the cases that create tables do. In the case with
// keys of both kinds, the two-column key is NULL and so counts as satisfied, which leaves the
// reference to snp_gone as the only broken one.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ReferenceCheck,
    ::testing::Values(
        BrokenCase{"sound", "", ""},
        BrokenCase{"file_of_a_missing_project", "UPDATE files SET project_id = 'prj_gone'", "files"},
        BrokenCase{"version_of_a_missing_content", "UPDATE snapshots SET content_hash = 'h_gone'", "snapshots"},
        BrokenCase{"event_of_a_missing_file", "UPDATE events SET file_id = 'fil_gone' WHERE id = 'evt_b'", "events"},
        BrokenCase{"event_after_a_missing_version", "UPDATE events SET source_snapshot_id = 'snp_gone'", "events"},
        BrokenCase{"artifact_of_a_missing_version", "UPDATE artifacts SET snapshot_id = 'snp_gone'", "artifacts"},
        BrokenCase{"relation_of_a_missing_artifact", "DELETE FROM artifacts WHERE id = 'art_b'", "artifact_relations"},
        BrokenCase{"member_of_a_missing_set", "DELETE FROM preservation_sets", "preservation_members"},
        // Bytes are not text: a key held as a blob matches no text key.
        BrokenCase{"a_key_held_as_bytes", "UPDATE files SET project_id = CAST('prj_a' AS BLOB)", "files"},
        // A key differing only in letter case is another key.
        BrokenCase{"a_key_in_other_case", "UPDATE snapshots SET file_id = 'FIL_A'", "snapshots"},
        // Keys the hash set does not answer for are left to the pragma: several columns, or
        // the parent's primary key named by no column.
        BrokenCase{"a_key_of_two_columns",
                   "CREATE TABLE pairs (a TEXT, b TEXT, UNIQUE (a, b)); "
                   "CREATE TABLE pair_refs (a TEXT, b TEXT, FOREIGN KEY (a, b) REFERENCES pairs(a, b)); "
                   "INSERT INTO pair_refs VALUES ('x', 'y')",
                   "pair_refs"},
        BrokenCase{"a_table_with_keys_of_both_kinds",
                   "CREATE TABLE pairs (a TEXT, b TEXT, UNIQUE (a, b)); "
                   "CREATE TABLE mixed (s TEXT REFERENCES snapshots(id), a TEXT, b TEXT, "
                   "FOREIGN KEY (a, b) REFERENCES pairs(a, b)); INSERT INTO mixed VALUES ('snp_gone', NULL, NULL)",
                   "mixed"},
        BrokenCase{"a_key_naming_no_column",
                   "CREATE TABLE notes (snapshot TEXT REFERENCES snapshots); INSERT INTO notes VALUES ('snp_gone')",
                   "notes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvoran
