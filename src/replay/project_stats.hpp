#pragma once
// The counts of one project the masthead shows: its files, versions, distinct stored contents
// and events. Read from the history mirror when it holds the project in full (no statement walks
// the project's rows, so the lock is held only to bring the mirror up to date), or by four
// aggregate statements, which at a million events hold the lock for seconds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine_error.hpp"
#include "core/json.hpp"
#include "database/database.hpp"

namespace kelvoran {

struct ProjectHistory;
class HistoryCache;

struct ProjectStats {
  std::string project_id;
  int64_t tracked_files = 0;
  int64_t active_files = 0;
  int64_t deleted_files = 0;
  int64_t snapshot_count = 0;
  int64_t event_count = 0;
  int64_t unique_objects = 0;
  int64_t logical_bytes = 0;
  int64_t physical_bytes = 0;
  std::optional<int64_t> first_event_at;
  std::optional<int64_t> last_event_at;
  bool operator==(const ProjectStats&) const = default;
};

// From the figures the project's full mirror keeps as rows arrive (brought up to date on the
// caller's lock hold): a few field reads. A sum beyond 64 bits fails as the statements' SUM does.
Result<ProjectStats> project_stats_from_mirror(const ProjectHistory& project);

// The four statements, on one lock hold so the counts describe one moment. An id that names no
// project gives zeros and nulls.
Result<ProjectStats> project_stats_from_database(const DatabaseLock& lock, std::string_view project_id);

struct ApartCountSettings {
  size_t readers = 4;
  // From this many versions in the archive (the highest rowid), a project holding much of it has
  // its versions read in ranges by every reader side by side.
  int64_t split_versions_from = 50'000;
};

// The figures of a project the mirror does not hold in full, counted without holding the lock
// across the project's rows: its events from the mirror's instants (loaded if need be) on one
// hold of the lock, and its files and versions by a team of readers whose snapshots are taken
// on that same hold, so every figure describes one moment. For the page's first look at a large
// project, while its full mirror is still loading. `row_changes_at`, when given, receives the
// cache's row_changes() at that moment.
Result<ProjectStats> project_stats_apart(const Database& database, HistoryCache& cache, std::string_view project_id,
                                         ApartCountSettings settings = {}, uint64_t* row_changes_at = nullptr);

Json serialize_project_stats(const ProjectStats& stats);

}  // namespace kelvoran
