#pragma once
// A large archive for the maintenance benchmarks, with its object files on disk: many file
// identities with several stored versions each over a smaller set of shared contents, plus one
// older version per file with a content of its own (the versions a retention releases and whose
// objects a collection then removes). Record ids are made as the product makes them, so rows
// and index entries lie scattered as in a real archive. Object bytes are noise: nothing decodes
// them.
#include <cstdint>
#include <string>

#include "core/engine_error.hpp"

namespace kelvoran::bench {

struct MaintenanceArchiveShape {
  int64_t files = 100'000;
  // Versions per file over the shared contents, all stored: files x this many in all.
  int64_t versions_per_file = 10;
  // The shared contents; each is named by files x versions_per_file / shared_contents versions.
  int64_t shared_contents = 100'000;
  // One version per file, older than every other, whose content nothing else names.
  bool old_version_per_file = true;
  // Share of the files whose names (and versions' extensions) are raster images.
  double raster_share = 0.10;
};

struct MaintenanceArchive {
  std::string folder;            // the archive folder (kelvoran.db, objects/, ...)
  std::string project_id;        // the one project, named "main"
  int64_t stored_versions = 0;   // all of them, old ones included
  int64_t old_versions = 0;      // one per file when the shape asks for them
  int64_t objects = 0;           // rows in objects, each with its file in the store
  // Every old version was created before this instant and every other version after it plus a
  // day: a cutoff anywhere between them releases exactly the old versions.
  int64_t old_before = 0;
  int64_t newer_from = 0;
  // "<folder>/old_objects.txt": the old versions' object files, one path a line, relative to the
  // archive folder ("objects/ab/cdef..."), for a reference that removes the same files.
  std::string old_object_list;
};

// The archive for `shape` under `cache_root`, built on first use and reused afterwards (a build
// is written to a side folder and renamed into place once complete). The cached archive is a
// template: work on a copy (copy_maintenance_archive), never on it.
Result<MaintenanceArchive> cached_maintenance_archive(const std::string& cache_root,
                                                      const MaintenanceArchiveShape& shape);

// A copy of the archive at `to` (replaced if present), written back to the disk as a store in use
// is: every object was made durable when it was admitted. The copy's files are read once so
// every run starts equally warm. The answer describes the copy.
Result<MaintenanceArchive> copy_maintenance_archive(const MaintenanceArchive& archive, const std::string& to);

// The smallest whole number of days whose retention, applied now, releases exactly the old
// versions of `archive`.
uint32_t retention_days_releasing_old_versions(const MaintenanceArchive& archive, int64_t now_ms);

}  // namespace kelvoran::bench
