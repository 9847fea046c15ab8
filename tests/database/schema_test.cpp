// The schema each format has, written out here column by column from the archive's published
// tables, and compared with what the migrations make: columns (order, type, NOT NULL, default,
// primary key), checks, foreign keys with their actions, unique constraints and indexes. The
// older formats are built by running the first n migrations, so a wrong column in any of them
// fails here, not only in the last.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "older_format.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

using testing::build_database_in_format;
using testing::RawConnection;
using testing::TempDir;

struct Column {
  std::string name;
  std::string type;
  bool not_null = false;
  std::string default_value;  // as SQLite reports it ("0", "'WATCHER'"); empty: none
  int primary_key = 0;        // position in the primary key; 0: not part of it
};

// Columns are a vector because their order is part of the format. Foreign keys, unique constraints
// and indexes are sets, so the order in which SQLite lists them does not matter. An empty member
// claims that the table has none, not that the point goes unchecked.
struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::string> checks;        // CHECK texts that must appear in the table's SQL
  std::set<std::string> foreign_keys;     // "column -> table(column) ON DELETE action"
  std::set<std::string> unique;           // table-level uniqueness: "(a, b)"
  std::set<std::string> indexes;          // "name [UNIQUE] (col, col DESC) [WHERE ...]"
};

// not_null stays false because table_info reports NOT NULL only where it is declared, and SQLite
// does not imply it for a TEXT primary key in an ordinary table.
Column pk(const std::string& name, const std::string& type = "TEXT") { return {name, type, false, "", 1}; }
Column nn(const std::string& name, const std::string& type) { return {name, type, true, "", 0}; }
Column col(const std::string& name, const std::string& type) { return {name, type, false, "", 0}; }
// The value is SQL text, so a text default keeps its quotes: "'WATCHER'", but "0" for a number.
Column nn_default(const std::string& name, const std::string& type, const std::string& value) {
  return {name, type, true, value, 0};
}

// The initialisers go by position: name, columns, checks, foreign keys, unique constraints,
// indexes. The uniqueness of root_path belongs in the fifth place because it is a constraint of
// the table, not a separate CREATE INDEX.
const Table kProjects{"projects",
                      {pk("id"), nn("name", "TEXT"), nn("root_path", "TEXT"), nn("created_at", "INTEGER"),
                       nn("updated_at", "INTEGER"), col("last_scan_at", "INTEGER")},
                      {},
                      {},
                      {"(root_path)"},
                      {}};
// The live-path index is partial: two ACTIVE rows of a project cannot share a path, but a DELETED
// row may keep the path that a live one now uses. The text after WHERE is compared as it stands,
// blanks included.
const Table kFiles{"files",
                   {pk("id"), nn("project_id", "TEXT"), nn("current_path", "TEXT"), nn("original_path", "TEXT"),
                    col("extension", "TEXT"), nn("created_at", "INTEGER"), nn("last_seen_at", "INTEGER"),
                    nn("status", "TEXT")},
                   {"CHECK (status IN ('ACTIVE','DELETED'))"},
                   {"project_id -> projects(id) ON DELETE CASCADE"},
                   {},
                   {"idx_files_live_path UNIQUE (project_id, current_path) WHERE status = 'ACTIVE'",
                    "idx_files_project (project_id, status)"}};
const Table kObjects{"objects",
                     {pk("content_hash"), nn("size", "INTEGER"), nn_default("ref_count", "INTEGER", "0"),
                      nn_default("stored", "INTEGER", "1"), nn("created_at", "INTEGER")},
                     {},
                     {},
                     {},
                     {}};
// The two parents act differently. Deleting a file takes its snapshots along, while NO ACTION
// makes SQLite refuse, with enforcement on, to delete an object that a snapshot still names.
const Table kSnapshots{"snapshots",
                       {pk("id"), nn("file_id", "TEXT"), nn("content_hash", "TEXT"), nn("size", "INTEGER"),
                        col("mime_type", "TEXT"), col("extension", "TEXT"), nn_default("stored", "INTEGER", "1"),
                        nn("captured_at", "INTEGER"), nn("created_at", "INTEGER")},
                       {},
                       {"file_id -> files(id) ON DELETE CASCADE", "content_hash -> objects(content_hash) ON DELETE NO ACTION"},
                       {},
                       {"idx_snapshots_file_time (file_id, created_at DESC)", "idx_snapshots_hash (content_hash)"}};

// Builds the table per format because it changes at format 3: ten columns before, eleven from then
// on. The check and the foreign keys change with it, so all three are collected first and put
// together at the end.
Table events_of_format(int format) {
  std::vector<Column> columns = {pk("id"),
                                 nn("project_id", "TEXT"),
                                 col("file_id", "TEXT"),
                                 nn("event_type", "TEXT"),
                                 nn("timestamp", "INTEGER"),
                                 col("previous_path", "TEXT"),
                                 col("new_path", "TEXT"),
                                 col("previous_snapshot_id", "TEXT"),
                                 col("snapshot_id", "TEXT")};
  std::set<std::string> keys = {"project_id -> projects(id) ON DELETE CASCADE",
                                "file_id -> files(id) ON DELETE CASCADE",
                                "previous_snapshot_id -> snapshots(id) ON DELETE SET NULL",
                                "snapshot_id -> snapshots(id) ON DELETE SET NULL"};
  std::string check = "CHECK (event_type IN ('CREATE','MODIFY','DELETE','RENAME'))";
  // source_snapshot_id is pushed before evidence, so it takes position 9, counted from 0, and
  // evidence moves to 10. A migration that merely used ADD COLUMN would put it last and fail the
  // column comparison. The wider check also admits RESTORE.
  if (format >= 3) {
    columns.push_back(col("source_snapshot_id", "TEXT"));
    keys.insert("source_snapshot_id -> snapshots(id) ON DELETE SET NULL");
    check = "CHECK (event_type IN ('CREATE','MODIFY','DELETE','RENAME','RESTORE'))";
  }
  columns.push_back(nn_default("evidence", "TEXT", "'WATCHER'"));
  return {"events",
          columns,
          {check},
          keys,
          {},
          {"idx_events_project_time (project_id, timestamp DESC)", "idx_events_file_time (file_id, timestamp DESC)",
           "idx_events_type (project_id, event_type)"}};
}

// The shape of analysis_cache in formats 2 to 4. A second definition below, with the same table
// name, takes over from format 5.
const Table kFirstAnalysisCache{"analysis_cache",
                                {pk("cache_key"), nn("hash_a", "TEXT"), nn("hash_b", "TEXT"), nn("version", "INTEGER"),
                                 nn("payload", "TEXT"), nn("created_at", "INTEGER")},
                                {},
                                {},
                                {},
                                {"idx_analysis_version (version)"}};
const Table kSettings{"settings", {pk("key"), nn("value", "TEXT"), nn("updated_at", "INTEGER")}, {}, {}, {}, {}};
// snapshot_id is the only foreign key, and it is set to NULL on delete, so an artifact outlives
// its snapshot. content_hash is indexed but refers to no table, so an artifact may name content
// that has no row in objects.
const Table kArtifacts{"artifacts",
                       {pk("id"), nn("content_hash", "TEXT"), nn("display_name", "TEXT"), col("source_path", "TEXT"),
                        nn("byte_size", "INTEGER"), nn("custody", "TEXT"), col("format", "TEXT"),
                        col("extension", "TEXT"), col("width", "INTEGER"), col("height", "INTEGER"),
                        nn("discovered_at", "INTEGER"), nn("analysed_at", "INTEGER"),
                        nn("analysis_version", "INTEGER"), nn("fingerprint", "TEXT"), nn("container", "TEXT"),
                        col("snapshot_id", "TEXT")},
                       {"CHECK (custody IN ('ANALYSED','ARCHIVED'))"},
                       {"snapshot_id -> snapshots(id) ON DELETE SET NULL"},
                       {},
                       {"idx_artifacts_hash (content_hash)", "idx_artifacts_discovered (discovered_at DESC)",
                        "idx_artifacts_custody (custody)"}};
// The unique triple is ordered and includes the version: the same pair may be stored again under
// another analysis_version, and (a, b) does not exclude (b, a). Deleting the artifact at either
// end removes the relation.
const Table kArtifactRelations{
    "artifact_relations",
    {pk("id"), nn("subject_id", "TEXT"), nn("candidate_id", "TEXT"), nn("relation", "TEXT"), nn("grade", "TEXT"),
     nn("direction", "TEXT"), nn("explanation", "TEXT"), nn("evidence", "TEXT"), nn("analysis_version", "INTEGER"),
     nn("created_at", "INTEGER")},
    {"CHECK (grade IN ('FACT','TEMPORAL','INFERRED','POSSIBLE','UNKNOWN'))"},
    {"subject_id -> artifacts(id) ON DELETE CASCADE", "candidate_id -> artifacts(id) ON DELETE CASCADE"},
    {"(subject_id, candidate_id, analysis_version)"},
    {"idx_relations_subject (subject_id, analysis_version)", "idx_relations_candidate (candidate_id)"}};
// Adds family as the second column and indexes by it. Since index sets are compared for equality,
// a leftover idx_analysis_version would fail here.
const Table kAnalysisCache{"analysis_cache",
                           {pk("cache_key"), nn("family", "TEXT"), nn("hash_a", "TEXT"), nn("hash_b", "TEXT"),
                            nn("version", "INTEGER"), nn("payload", "TEXT"), nn("created_at", "INTEGER")},
                           {},
                           {},
                           {},
                           {"idx_analysis_family (family, version)"}};
const Table kVisualIndex{"visual_index",
                         {pk("content_hash"), nn("index_version", "INTEGER"), nn("indexed_at", "INTEGER"),
                          nn("width", "INTEGER"), nn("height", "INTEGER"), nn("aspect_ratio", "REAL"),
                          nn("ahash", "TEXT"), nn("dhash", "TEXT"), nn("phash", "TEXT"), nn("edge_density", "REAL"),
                          nn("chroma_spread", "REAL"), nn("mean_luminance", "REAL"), nn("fingerprint", "TEXT")},
                         {},
                         {},
                         {},
                         {"idx_visual_index_version (index_version)"}};
const Table kPreservationSets{"preservation_sets",
                              {pk("id"), nn("label", "TEXT"), nn("source_kind", "TEXT"),
                               nn("source_version", "INTEGER"), col("subject_hash", "TEXT"), nn("evidence", "TEXT"),
                               nn("created_at", "INTEGER")},
                              {},
                              {},
                              {},
                              {"idx_preservation_sets_created (created_at DESC)"}};
// The key spans two columns, at positions 1 and 2, and both are declared NOT NULL. pk() can
// express neither, so the columns are written out. content_hash has no foreign key: only deleting
// the set removes its members, not deleting an object.
const Table kPreservationMembers{
    "preservation_members",
    {{"preservation_id", "TEXT", true, "", 1}, {"content_hash", "TEXT", true, "", 2},
     nn("available_at_creation", "INTEGER"), nn("position", "INTEGER")},
    {},
    {"preservation_id -> preservation_sets(id) ON DELETE CASCADE"},
    {},
    {"idx_preservation_members_hash (content_hash)"}};
const Table kMaintenanceLog{"maintenance_log",
                            {pk("id"), nn("kind", "TEXT"), nn("content_hash", "TEXT"), nn("problem", "TEXT"),
                             col("source", "TEXT"), nn("verification", "TEXT"), nn("succeeded", "INTEGER"),
                             nn("at", "INTEGER")},
                            {},
                            {},
                            {},
                            {"idx_maintenance_content (content_hash, at DESC)", "idx_maintenance_at (at DESC)"}};

// Every table the format has, as published.
std::vector<Table> tables_of_format(int format) {
  // These five are in each format from the first; the steps below add to them. Format 4 comes to 9
  // tables and format 7 to 13.
  std::vector<Table> tables = {kProjects, kFiles, kObjects, kSnapshots, events_of_format(format)};
  // The upper bound matters: without it, formats from 5 on would list analysis_cache twice, and
  // one table would be held to two different shapes.
  if (format >= 2 && format <= 4) tables.push_back(kFirstAnalysisCache);
  if (format >= 3) tables.push_back(kSettings);
  if (format >= 4) {
    tables.push_back(kArtifacts);
    tables.push_back(kArtifactRelations);
  }
  if (format >= 5) {
    tables.push_back(kAnalysisCache);
    tables.push_back(kVisualIndex);
  }
  if (format >= 6) {
    tables.push_back(kPreservationSets);
    tables.push_back(kPreservationMembers);
  }
  if (format >= 7) tables.push_back(kMaintenanceLog);
  return tables;
}

// Rows of a PRAGMA or query, each row's columns joined by "|" (NULL as empty).
std::vector<std::vector<std::string>> rows(const RawConnection& db, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  sqlite3_stmt* stmt = nullptr;
  // SQL that does not prepare gives no rows, the same as an empty result. For table_info the
  // column count in expect_table catches this.
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      // SQLite converts numbers to text here, which is why flags are compared with "1" below. The
      // pointer lasts only until the next step, so the text is copied into the row at once. NULL
      // becomes empty, matching a Column without a default.
      const unsigned char* text = sqlite3_column_text(stmt, i);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    out.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return out;
}

// Applied to both sides of the check comparison, so line breaks and indentation in the migrations
// do not matter. Blanks inside quotes go too, but letter case stays: "CHECK (status IN" becomes
// "CHECK(statusIN".
std::string without_blanks(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n' || c == '\t'; }),
             text.end());
  return text;
}

// Uses index_xinfo because index_info does not report descending order. Field 2 is the column
// name, 3 the DESC flag and 5 marks key columns, giving for example "(file_id, created_at DESC)".
std::string columns_of_index(const RawConnection& db, const std::string& index) {
  std::string out = "(";
  bool first = true;
  for (const auto& key : rows(db, "PRAGMA index_xinfo('" + index + "')")) {
    if (key[5] != "1") continue;  // only the key columns, not the rowid
    out += (first ? "" : ", ") + key[2] + (key[3] == "1" ? " DESC" : "");
    first = false;
  }
  return out + ")";
}

// Compares one table with its description in four passes: columns, checks, foreign keys, then
// unique constraints and indexes. Apart from the column count, mismatches do not stop it, so one
// run shows all the differences it finds.
void expect_table(const RawConnection& db, const Table& table, int format) {
  SCOPED_TRACE("format " + std::to_string(format) + ", table " + table.name);
  const auto info = rows(db, "PRAGMA table_info('" + table.name + "')");
  // Must hold before the loop, which indexes both lists by the same i. A failure leaves only this
  // function, so the caller still goes on to the next table.
  ASSERT_EQ(info.size(), table.columns.size());
  for (size_t i = 0; i < info.size(); ++i) {
    const Column& expected = table.columns[i];
    EXPECT_EQ(info[i][1], expected.name) << "column " << i;
    EXPECT_EQ(info[i][2], expected.type) << expected.name;
    EXPECT_EQ(info[i][3] == "1", expected.not_null) << expected.name;
    EXPECT_EQ(info[i][4], expected.default_value) << expected.name;
    EXPECT_EQ(info[i][5], std::to_string(expected.primary_key)) << expected.name;
  }

  const std::string sql = without_blanks(db.text("SELECT sql FROM sqlite_schema WHERE name = '" + table.name + "'"));
  for (const auto& check : table.checks) EXPECT_NE(sql.find(without_blanks(check)), std::string::npos) << check;
  // Compares two truths: a table described without checks must have no CHECK anywhere in its SQL,
  // and one described with them must have some.
  EXPECT_EQ(sql.find("CHECK") == std::string::npos, table.checks.empty()) << sql;

  std::set<std::string> keys;
  for (const auto& key : rows(db, "PRAGMA foreign_key_list('" + table.name + "')")) {
    // Fields 3, 2, 4 and 6 are the child column, parent table, parent column and delete action, as
    // in "file_id -> files(id) ON DELETE CASCADE". The update action in field 5 is not compared.
    keys.insert(key[3] + " -> " + key[2] + "(" + key[4] + ") ON DELETE " + key[6]);
  }
  EXPECT_EQ(keys, table.foreign_keys);

  std::set<std::string> unique;
  std::set<std::string> indexes;
  for (const auto& index : rows(db, "PRAGMA index_list('" + table.name + "')")) {
    const std::string& name = index[1];
    // Field 3 is the index's origin: "u" for a UNIQUE constraint, "c" for CREATE INDEX. SQLite
    // picks the name of a constraint's index, so only its columns are compared. Indexes made for a
    // primary key match neither and are passed over, since table_info already covers the key.
    if (index[3] == "u") unique.insert(columns_of_index(db, name));
    if (index[3] != "c") continue;
    std::string text = name + (index[2] == "1" ? " UNIQUE " : " ") + columns_of_index(db, name);
    if (index[4] == "1") {
      const std::string create = db.text("SELECT sql FROM sqlite_schema WHERE name = '" + name + "'");
      text += " WHERE " + create.substr(create.find("WHERE") + 6);
    }
    indexes.insert(text);
  }
  EXPECT_EQ(unique, table.unique);
  // Equality works both ways: a missing index fails, and so does an extra one.
  EXPECT_EQ(indexes, table.indexes);
}

class SchemaOfFormat : public ::testing::TestWithParam<int> {};

// Builds a fresh file in the given format and then inspects it over a connection of its own. Table
// names are compared before the details, so a table the description does not know fails too.
// SQLite's internal sqlite_ tables are left out.
TEST_P(SchemaOfFormat, IsThePublishedOne) {
  const int format = GetParam();
  TempDir dir;
  build_database_in_format(dir.sub("archive.db"), format);
  RawConnection db(dir.sub("archive.db"));
  const std::vector<Table> expected = tables_of_format(format);
  std::set<std::string> names;
  for (const auto& table : expected) names.insert(table.name);
  std::set<std::string> present;
  for (const auto& row : rows(db, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
    present.insert(row[0]);
  }
  EXPECT_EQ(present, names);
  for (const auto& table : expected) expect_table(db, table, format);
}

// The end of Range is exclusive, so this runs formats 1 to 7. A new format needs a higher bound
// here and its tables in tables_of_format.
INSTANTIATE_TEST_SUITE_P(EveryFormat, SchemaOfFormat, ::testing::Range(1, 8));

}  // namespace
}  // namespace kelvoran
