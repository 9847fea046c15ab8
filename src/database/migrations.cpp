/*
 * Brings a database up to the current format by running, in ascending order, the scripts it has
 * not had yet. The database's own user_version says where to start, and each script commits
 * together with its new number. A failure therefore leaves the database at the last completed
 * step, and a later open goes on from there. A database with a higher number than this build knows
 * is refused before anything is written.
 */
#include "database/migrations.hpp"

#include <fmt/format.h>

#include "database/database.hpp"
#include "logging/logger.hpp"

namespace kelvoran {
namespace {

constexpr const char* kTarget = "kelvoran_lib::database::migrations";

// The base tables, for a database still at 0. The partial unique index allows one ACTIVE file per
// path in a project, while DELETED rows may share that path. With foreign keys on, deleting a
// project takes its files, snapshots and events with it. An object row cannot be deleted while a
// snapshot names its hash, because that reference has no delete action; an event outlives its
// snapshot and keeps NULL in its place.
const char* kMigration1 = R"SQL(
CREATE TABLE projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  root_path TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  last_scan_at INTEGER
);
CREATE TABLE files (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  current_path TEXT NOT NULL,
  original_path TEXT NOT NULL,
  extension TEXT,
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('ACTIVE','DELETED'))
);
CREATE UNIQUE INDEX idx_files_live_path ON files(project_id, current_path) WHERE status = 'ACTIVE';
CREATE INDEX idx_files_project ON files(project_id, status);
CREATE TABLE objects (
  content_hash TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  ref_count INTEGER NOT NULL DEFAULT 0,
  stored INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL
);
CREATE TABLE snapshots (
  id TEXT PRIMARY KEY,
  file_id TEXT NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  content_hash TEXT NOT NULL REFERENCES objects(content_hash),
  size INTEGER NOT NULL,
  mime_type TEXT,
  extension TEXT,
  stored INTEGER NOT NULL DEFAULT 1,
  captured_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX idx_snapshots_file_time ON snapshots(file_id, created_at DESC);
CREATE INDEX idx_snapshots_hash ON snapshots(content_hash);
CREATE TABLE events (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  file_id TEXT REFERENCES files(id) ON DELETE CASCADE,
  event_type TEXT NOT NULL CHECK (event_type IN ('CREATE','MODIFY','DELETE','RENAME')),
  timestamp INTEGER NOT NULL,
  previous_path TEXT,
  new_path TEXT,
  previous_snapshot_id TEXT REFERENCES snapshots(id) ON DELETE SET NULL,
  snapshot_id TEXT REFERENCES snapshots(id) ON DELETE SET NULL,
  evidence TEXT NOT NULL DEFAULT 'WATCHER'
);
CREATE INDEX idx_events_project_time ON events(project_id, timestamp DESC);
CREATE INDEX idx_events_file_time ON events(file_id, timestamp DESC);
CREATE INDEX idx_events_type ON events(project_id, event_type);
)SQL";

// The index on version lets the entries of one version be found without reading the whole cache.
// Step 5 replaces this table.
const char* kMigration2 = R"SQL(
CREATE TABLE analysis_cache (
  cache_key TEXT PRIMARY KEY,
  hash_a TEXT NOT NULL,
  hash_b TEXT NOT NULL,
  version INTEGER NOT NULL,
  payload TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX idx_analysis_version ON analysis_cache(version);
)SQL";

// SQLite cannot alter a CHECK constraint in place, so allowing 'RESTORE' means building a second
// table, copying the rows, dropping the old table and renaming the new one. Copied events get NULL
// as their source snapshot. Dropping the table also drops its indexes, which is why the three are
// created again after the rename. No table references events, so the drop cascades to nothing.
const char* kMigration3 = R"SQL(
CREATE TABLE events_v3 (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  file_id TEXT REFERENCES files(id) ON DELETE CASCADE,
  event_type TEXT NOT NULL CHECK (event_type IN ('CREATE','MODIFY','DELETE','RENAME','RESTORE')),
  timestamp INTEGER NOT NULL,
  previous_path TEXT,
  new_path TEXT,
  previous_snapshot_id TEXT REFERENCES snapshots(id) ON DELETE SET NULL,
  snapshot_id TEXT REFERENCES snapshots(id) ON DELETE SET NULL,
  source_snapshot_id TEXT REFERENCES snapshots(id) ON DELETE SET NULL,
  evidence TEXT NOT NULL DEFAULT 'WATCHER'
);
INSERT INTO events_v3 (id, project_id, file_id, event_type, timestamp, previous_path, new_path,
                       previous_snapshot_id, snapshot_id, source_snapshot_id, evidence)
  SELECT id, project_id, file_id, event_type, timestamp, previous_path, new_path,
         previous_snapshot_id, snapshot_id, NULL, evidence FROM events;
DROP TABLE events;
ALTER TABLE events_v3 RENAME TO events;
CREATE INDEX idx_events_project_time ON events(project_id, timestamp DESC);
CREATE INDEX idx_events_file_time ON events(file_id, timestamp DESC);
CREATE INDEX idx_events_type ON events(project_id, event_type);
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
)SQL";

// An artifact's content_hash has no reference to objects, so a row may describe content that table
// does not hold. A relation is unique per ordered pair and analysis version: A to B at version 1
// can stand beside B to A at version 1 and A to B at version 2, but not beside a second A to B at
// version 1. Deleting either artifact deletes the relation.
const char* kMigration4 = R"SQL(
CREATE TABLE artifacts (
  id TEXT PRIMARY KEY,
  content_hash TEXT NOT NULL,
  display_name TEXT NOT NULL,
  source_path TEXT,
  byte_size INTEGER NOT NULL,
  custody TEXT NOT NULL CHECK (custody IN ('ANALYSED','ARCHIVED')),
  format TEXT,
  extension TEXT,
  width INTEGER,
  height INTEGER,
  discovered_at INTEGER NOT NULL,
  analysed_at INTEGER NOT NULL,
  analysis_version INTEGER NOT NULL,
  fingerprint TEXT NOT NULL,
  container TEXT NOT NULL,
  snapshot_id TEXT REFERENCES snapshots(id) ON DELETE SET NULL
);
CREATE INDEX idx_artifacts_hash ON artifacts(content_hash);
CREATE INDEX idx_artifacts_discovered ON artifacts(discovered_at DESC);
CREATE INDEX idx_artifacts_custody ON artifacts(custody);
CREATE TABLE artifact_relations (
  id TEXT PRIMARY KEY,
  subject_id TEXT NOT NULL REFERENCES artifacts(id) ON DELETE CASCADE,
  candidate_id TEXT NOT NULL REFERENCES artifacts(id) ON DELETE CASCADE,
  relation TEXT NOT NULL,
  grade TEXT NOT NULL CHECK (grade IN ('FACT','TEMPORAL','INFERRED','POSSIBLE','UNKNOWN')),
  direction TEXT NOT NULL,
  explanation TEXT NOT NULL,
  evidence TEXT NOT NULL,
  analysis_version INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE (subject_id, candidate_id, analysis_version)
);
CREATE INDEX idx_relations_subject ON artifact_relations(subject_id, analysis_version);
CREATE INDEX idx_relations_candidate ON artifact_relations(candidate_id);
)SQL";

// The cache is dropped with its rows instead of being altered: family is NOT NULL with no default,
// and old rows have no value for it. In visual_index the content hash is the key, so one content
// has one row whatever its index_version, and a newer index result has to replace the older one.
const char* kMigration5 = R"SQL(
DROP TABLE analysis_cache;
CREATE TABLE analysis_cache (
  cache_key TEXT PRIMARY KEY,
  family TEXT NOT NULL,
  hash_a TEXT NOT NULL,
  hash_b TEXT NOT NULL,
  version INTEGER NOT NULL,
  payload TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX idx_analysis_family ON analysis_cache(family, version);
CREATE TABLE visual_index (
  content_hash TEXT PRIMARY KEY,
  index_version INTEGER NOT NULL,
  indexed_at INTEGER NOT NULL,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  aspect_ratio REAL NOT NULL,
  ahash TEXT NOT NULL,
  dhash TEXT NOT NULL,
  phash TEXT NOT NULL,
  edge_density REAL NOT NULL,
  chroma_spread REAL NOT NULL,
  mean_luminance REAL NOT NULL,
  fingerprint TEXT NOT NULL
);
CREATE INDEX idx_visual_index_version ON visual_index(index_version);
)SQL";

// The composite key admits a content once per set, though the same content may belong to several
// sets. Members go with their set, but content_hash references no table, so a member row can
// remain after the object row for its hash is gone.
const char* kMigration6 = R"SQL(
CREATE TABLE preservation_sets (
  id TEXT PRIMARY KEY,
  label TEXT NOT NULL,
  source_kind TEXT NOT NULL,
  source_version INTEGER NOT NULL,
  subject_hash TEXT,
  evidence TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX idx_preservation_sets_created ON preservation_sets(created_at DESC);
CREATE TABLE preservation_members (
  preservation_id TEXT NOT NULL REFERENCES preservation_sets(id) ON DELETE CASCADE,
  content_hash TEXT NOT NULL,
  available_at_creation INTEGER NOT NULL,
  position INTEGER NOT NULL,
  PRIMARY KEY (preservation_id, content_hash)
);
CREATE INDEX idx_preservation_members_hash ON preservation_members(content_hash);
)SQL";

// A log entry has no foreign keys, so deleting other records does not remove it. The first index
// serves the entries of one content, newest first; the second serves the whole log in that order.
const char* kMigration7 = R"SQL(
CREATE TABLE maintenance_log (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  content_hash TEXT NOT NULL,
  problem TEXT NOT NULL,
  source TEXT,
  verification TEXT NOT NULL,
  succeeded INTEGER NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX idx_maintenance_content ON maintenance_log(content_hash, at DESC);
CREATE INDEX idx_maintenance_at ON maintenance_log(at DESC);
)SQL";

}  // namespace

// The script for format n sits at index n - 1, so order is part of the meaning. A new step goes at
// the end, together with a raised kSchemaVersion; raising that number alone would make the loop in
// apply_migrations read past the end. Editing an earlier script does not reach databases that have
// already passed it, so a schema change needs a step of its own.
const std::vector<std::string>& migration_statements() {
  static const std::vector<std::string> all = {kMigration1, kMigration2, kMigration3, kMigration4,
                                               kMigration5, kMigration6, kMigration7};
  return all;
}

// The connection must have no transaction open, because each step issues its own BEGIN and SQLite
// does not nest them.
Status apply_migrations(sqlite3* db) {
  // A newly created database reports 0 and so runs all seven steps.
  KV_ASSIGN(version, query_int(db, "PRAGMA user_version"));
  // Format 8 would be refused here, while format 7 passes and finds no step to run.
  if (version > kSchemaVersion) {
    log_error(kTarget, "refusing a database written by a newer KELVORAN build",
              {{"db_version", std::to_string(version)}, {"supported", std::to_string(kSchemaVersion)}});
    return fail(invalid(fmt::format(
        "this archive was written by a newer version of KELVORAN (database format {}; this build understands {}). "
        "Install the newer version again to open it.",
        version, kSchemaVersion)));
  }
  const auto& statements = migration_statements();
  for (int64_t n = 1; n <= kSchemaVersion; ++n) {
    // At format 5, steps 1 to 5 are skipped and 6 and 7 run. The number is set inside the step's
    // transaction, so a script is never committed without it and is not run a second time.
    if (n <= version) continue;
    log_info(kTarget, "applying schema migration", {{"version", std::to_string(n)}});
    // One transaction per migration; on failure the open transaction is discarded when the
    // caller closes the connection.
    KV_TRY(execute_batch(db, fmt::format("BEGIN;\n{}\nPRAGMA user_version = {};\nCOMMIT;",
                                         statements[static_cast<size_t>(n - 1)], n)));
  }
  return {};
}

}  // namespace kelvoran
