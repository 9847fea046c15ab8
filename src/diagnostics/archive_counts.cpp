/*
 * Gathers the archive's figures from two sources: SQL queries run under a database lock, and walks
 * of folders and files on disk. count_archive joins the two, taking the row counts first and
 * returning at once when one fails. quick_check stands apart and takes a lock of its own.
 */
#include "diagnostics/archive_counts.hpp"

#include <dirent.h>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "database/backup.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

std::string_view counted_table_name(CountedTable table) {
  switch (table) {
    case CountedTable::Projects: return "projects";
    case CountedTable::Files: return "files";
    case CountedTable::Snapshots: return "snapshots";
    case CountedTable::Events: return "events";
    case CountedTable::Objects: return "objects";
    case CountedTable::PreservationSets: return "preservation_sets";
    case CountedTable::Artifacts: return "artifacts";
  }
  // Reached only by a value that is none of the enumerators.
  return "projects";
}

Result<int64_t> count_rows(const DatabaseLock& lock, CountedTable table) {
  // SQL cannot bind a table name as a parameter, so it is formatted into the text; it can only be
  // one of the fixed names above.
  return query_int(lock.connection(), fmt::format("SELECT COUNT(*) FROM {}", counted_table_name(table)));
}

uint64_t count_migration_backups(const std::string& backups_folder) {
  DIR* dir = ::opendir(backups_folder.c_str());
  if (!dir) return 0;
  uint64_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (is_valid_utf8(name) && is_backup_file_name(name)) ++count;
  }
  ::closedir(dir);
  return count;
}

Result<ArchiveCounts> count_archive(const Database& database, const ArchivePaths& paths) {
  ArchiveCounts counts;
  {
    database.count_query();
    // Held to the end of this block, so the row counts agree with each other. The disk is measured
    // after that, without making other users of the database wait: with 10 objects recorded here
    // and one more stored before the walk, the result reads 10 recorded and 11 on disk.
    auto lock = lock_database(database);
    KV_ASSIGN(projects, count_rows(lock, CountedTable::Projects));
    KV_ASSIGN(files, count_rows(lock, CountedTable::Files));
    KV_ASSIGN(snapshots, count_rows(lock, CountedTable::Snapshots));
    KV_ASSIGN(events, count_rows(lock, CountedTable::Events));
    KV_ASSIGN(objects, count_rows(lock, CountedTable::Objects));
    KV_ASSIGN(preservations, count_rows(lock, CountedTable::PreservationSets));
    KV_ASSIGN(artifacts, count_rows(lock, CountedTable::Artifacts));
    counts.projects = projects;
    counts.files = files;
    counts.snapshots = snapshots;
    counts.events = events;
    counts.objects_recorded = objects;
    counts.preservations = preservations;
    counts.artifacts = artifacts;
  }
  const StoreMeasure store = measure_object_store(paths.objects);
  counts.objects_on_disk = static_cast<int64_t>(store.count);
  counts.object_bytes_on_disk = static_cast<int64_t>(store.bytes);
  counts.database_bytes = static_cast<int64_t>(database_bytes_on_disk(paths.database));
  counts.migration_backups = count_migration_backups(backups_dir(paths.database));
  return counts;
}

Result<std::string> quick_check(const Database& database) {
  database.count_query();
  auto lock = lock_database(database);
  KV_ASSIGN(statement, lock.prepare("PRAGMA quick_check"));
  // SQLite answers with the single row "ok" or with a row for each problem. Only the first is
  // read, so damage comes back as a successful result holding the first problem's text.
  KV_ASSIGN(row, statement.step());
  if (!row) return fail(database_error("PRAGMA quick_check returned no rows"));
  return statement.column_text(0);
}

}  // namespace kelvoran
