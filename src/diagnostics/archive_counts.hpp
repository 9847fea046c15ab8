#pragma once
// The sizes of the archive a diagnostic report gives: row counts of its tables, what the object
// store and the database take on disk, and how many migration backups are kept.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/archive_paths.hpp"
#include "core/engine_error.hpp"
#include "database/database.hpp"

namespace kelvoran {

// The tables whose rows a report counts, in the order they are counted.
enum class CountedTable { Projects, Files, Snapshots, Events, Objects, PreservationSets, Artifacts };

std::string_view counted_table_name(CountedTable table);

// "SELECT COUNT(*) FROM {table}" inside the caller's hold. Database on failure.
Result<int64_t> count_rows(const DatabaseLock& lock, CountedTable table);

struct ArchiveCounts {
  int64_t projects = 0;
  int64_t files = 0;
  int64_t snapshots = 0;
  int64_t events = 0;
  int64_t objects_recorded = 0;
  int64_t objects_on_disk = 0;
  int64_t object_bytes_on_disk = 0;
  int64_t database_bytes = 0;
  int64_t preservations = 0;
  int64_t artifacts = 0;
  uint64_t migration_backups = 0;
};

// Entries of the folder whose UTF-8 names are migration backup names; 0 when it cannot be listed.
uint64_t count_migration_backups(const std::string& backups_folder);

// The seven row counts under one hold of the database, then the disk measures. The first
// failing count is the error.
Result<ArchiveCounts> count_archive(const Database& database, const ArchivePaths& paths);

// The first row of "PRAGMA quick_check" ("ok" for a healthy database). Database on failure or
// when it gives no row.
Result<std::string> quick_check(const Database& database);

}  // namespace kelvoran
