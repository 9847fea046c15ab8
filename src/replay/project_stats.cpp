#include "replay/project_stats.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "database/id_set.hpp"
#include "database/reader_team.hpp"
#include "replay/history_cache.hpp"
#include "store/content_key.hpp"

namespace kelvoran {
namespace {

Result<Statement> aggregate_row(const DatabaseLock& lock, std::string_view sql, std::string_view project_id) {
  KV_ASSIGN(stmt, lock.prepare(sql));
  KV_TRY(stmt.bind_text(1, project_id));
  KV_ASSIGN(row, stmt.step());
  if (!row) return fail(database_error("an aggregate query returned no row"));
  return stmt;
}

Json optional_instant(const std::optional<int64_t>& at) { return at ? Json(*at) : Json(nullptr); }

// Adds as SQLite's SUM does: an integer result past 64 bits is an error, not a wrapped value.
Status add_to(int64_t& sum, int64_t value) {
  if (__builtin_add_overflow(sum, value, &sum)) return fail(database_error("integer overflow"));
  return {};
}

Result<int64_t> single_int(sqlite3* db, const char* sql) {
  KV_ASSIGN(s, Statement::prepare(db, sql));
  KV_ASSIGN(row, s.step());
  return row ? s.column_int(0) : 0;
}

Result<int64_t> bound_int(sqlite3* db, const char* sql, std::string_view project_id) {
  KV_ASSIGN(s, Statement::prepare(db, sql));
  KV_TRY(s.bind_text(1, project_id));
  KV_ASSIGN(row, s.step());
  if (!row) return fail(database_error("an aggregate query returned no row"));
  return s.column_int(0);
}

// The project's events counted on a reader apart, as the statements count them: the count over
// the project index, then the earliest and latest instants, each one seek in it.
Status count_events(sqlite3* db, std::string_view project_id, ProjectStats& stats) {
  KV_ASSIGN(count, bound_int(db, "SELECT COUNT(*) FROM events WHERE project_id = ?1", project_id));
  stats.event_count = count;
  for (const auto& [sql, field] : {std::pair{"SELECT MIN(timestamp) FROM events WHERE project_id = ?1", &stats.first_event_at},
                                   std::pair{"SELECT MAX(timestamp) FROM events WHERE project_id = ?1", &stats.last_event_at}}) {
    KV_ASSIGN(s, Statement::prepare(db, sql));
    KV_TRY(s.bind_text(1, project_id));
    KV_ASSIGN(row, s.step());
    if (!row) return fail(database_error("an aggregate query returned no row"));
    *field = s.column_optional_int(0);
  }
  return {};
}

// The project's files counted, and their ids kept for the versions' pass.
Result<IdSet> count_files(sqlite3* db, std::string_view project_id, ProjectStats& stats) {
  KV_ASSIGN(s, Statement::prepare(db, "SELECT id, status = 'ACTIVE', status = 'DELETED' FROM files WHERE project_id = ?1"));
  KV_TRY(s.bind_text(1, project_id));
  IdSet ids;
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    ids.add(s.column_text_view(0));
    ++stats.tracked_files;
    stats.active_files += s.column_int(1) == 1 ? 1 : 0;
    stats.deleted_files += s.column_int(2) == 1 ? 1 : 0;
  }
  return ids;
}

// Whether a project of `files` files holds much of the archive's `all_files`: versions and events
// spread over files about evenly, so the project's share of the files stands for its share of
// those, and a large share is read faster by a pass that skips the project's own rows.
bool holds_much(size_t files, int64_t all_files) { return all_files > 0 && static_cast<int64_t>(files) * 6 >= all_files; }


// What a pass over some versions found: their count and bytes, and the stored (content, size)
// pairs, made distinct once every part is in. Hash texts are kept as 32-byte keys, so no row
// costs an allocation; a text that is not a hash as it is.
struct VersionTally {
  int64_t versions = 0;
  int64_t logical_bytes = 0;
  std::vector<std::pair<ContentKey, int64_t>> keyed;
  std::vector<std::pair<std::string, int64_t>> unkeyed;

  // A row of (file_id, content_hash, size, stored = 1), counted when `files` is null or holds its file.
  Status add_row(Statement& s, const IdSet* files) {
    if (files && !files->contains(s.column_text_view(0))) return {};
    const int64_t size = s.column_int(2);
    ++versions;
    KV_TRY(add_to(logical_bytes, size));
    if (s.column_int(3) != 1) return {};
    const std::string_view hash = s.column_text_view(1);
    if (const auto key = content_key(hash)) keyed.emplace_back(*key, size);
    else unkeyed.emplace_back(std::string(hash), size);
    return {};
  }
  Status read_all(Statement& s, const IdSet* files) {
    for (;;) {
      KV_ASSIGN(row, s.step());
      if (!row) return {};
      KV_TRY(add_row(s, files));
    }
  }
};

// The parts' tallies added into the project's figures.
Status add_tallies(std::vector<VersionTally>& parts, ProjectStats& stats) {
  std::vector<std::pair<ContentKey, int64_t>> keyed;
  std::vector<std::pair<std::string, int64_t>> unkeyed;
  for (auto& part : parts) {
    stats.snapshot_count += part.versions;
    KV_TRY(add_to(stats.logical_bytes, part.logical_bytes));
    keyed.insert(keyed.end(), part.keyed.begin(), part.keyed.end());
    std::move(part.unkeyed.begin(), part.unkeyed.end(), std::back_inserter(unkeyed));
  }
  auto add_distinct = [&](auto& pairs) -> Status {
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    for (const auto& pair : pairs) {
      ++stats.unique_objects;
      KV_TRY(add_to(stats.physical_bytes, pair.second));
    }
    return {};
  };
  KV_TRY(add_distinct(keyed));
  return add_distinct(unkeyed);
}

constexpr const char* kProjectVersions =
    "SELECT s.file_id, s.content_hash, s.size, s.stored = 1 FROM snapshots s "
    "JOIN files f ON f.id = s.file_id WHERE f.project_id = ?1";

// The lowest and highest rowid of a table (each one seek), between which every row lies.
using RowidSpan = std::pair<int64_t, int64_t>;

Result<RowidSpan> rowid_span(sqlite3* db, const std::string& table) {
  KV_ASSIGN(lowest, single_int(db, ("SELECT MIN(rowid) FROM " + table).c_str()));
  KV_ASSIGN(highest, single_int(db, ("SELECT MAX(rowid) FROM " + table).c_str()));
  return RowidSpan{lowest, highest};
}

// The versions of a project holding much of the archive, read by the team in ranges of the
// table's rowids, each row's file asked of `files`.
Status count_versions_side_by_side(ReaderTeam& team, RowidSpan rowids, const IdSet& files, ProjectStats& stats) {
  const auto ranges = split_range(rowids.first, rowids.second, team.size() * 2);
  std::vector<VersionTally> tallies(ranges.size());
  KV_TRY(team.run(ranges.size(), [&](size_t part, sqlite3* db) -> Status {
    KV_ASSIGN(s, Statement::prepare(db, "SELECT file_id, content_hash, size, stored = 1 FROM snapshots NOT INDEXED "
                                        "WHERE rowid BETWEEN ?1 AND ?2"));
    KV_TRY(s.bind_int(1, ranges[part].first));
    KV_TRY(s.bind_int(2, ranges[part].second));
    return tallies[part].read_all(s, &files);
  }));
  return add_tallies(tallies, stats);
}

// The files of a project holding much of the archive, read by the team in ranges of the table's
// rowids: a pass over the table in order, where the project index would visit the table's pages
// at random once per file.
Result<IdSet> count_files_side_by_side(ReaderTeam& team, RowidSpan rowids, std::string_view project_id,
                                       ProjectStats& stats) {
  struct Part {
    std::vector<std::string> ids;
    int64_t active = 0;
    int64_t deleted = 0;
  };
  const auto ranges = split_range(rowids.first, rowids.second, team.size() * 2);
  std::vector<Part> parts(ranges.size());
  KV_TRY(team.run(ranges.size(), [&](size_t part, sqlite3* db) -> Status {
    // NOT INDEXED: the planner would otherwise walk the whole project index for every range.
    KV_ASSIGN(s, Statement::prepare(db, "SELECT id, status = 'ACTIVE', status = 'DELETED' FROM files NOT INDEXED "
                                        "WHERE rowid BETWEEN ?2 AND ?3 AND project_id = ?1"));
    KV_TRY(s.bind_text(1, project_id));
    KV_TRY(s.bind_int(2, ranges[part].first));
    KV_TRY(s.bind_int(3, ranges[part].second));
    Part& p = parts[part];
    for (;;) {
      KV_ASSIGN(row, s.step());
      if (!row) return {};
      p.ids.emplace_back(s.column_text_view(0));
      p.active += s.column_int(1) == 1 ? 1 : 0;
      p.deleted += s.column_int(2) == 1 ? 1 : 0;
    }
  }));
  IdSet ids;
  for (const Part& p : parts) {
    for (const auto& id : p.ids) ids.add(id);
    stats.tracked_files += static_cast<int64_t>(p.ids.size());
    stats.active_files += p.active;
    stats.deleted_files += p.deleted;
  }
  return ids;
}

// The project's events counted on a thread of its own while the caller counts the rest; with no
// connection, nothing is counted. A thread that cannot start leaves the count to result().
class EventsCountedBeside {
 public:
  EventsCountedBeside(sqlite3* connection, std::string_view project_id) : connection_(connection), project_id_(project_id) {
    if (!connection_) return;
    try {
      thread_ = std::thread([this] { status_ = count_events(connection_, project_id_, figures_); });
    } catch (const std::system_error&) {
      // counted by result() on the caller's thread
    }
  }
  EventsCountedBeside(const EventsCountedBeside&) = delete;
  EventsCountedBeside& operator=(const EventsCountedBeside&) = delete;
  // Every return of the caller waits for the count: the thread reads the caller's reader.
  ~EventsCountedBeside() {
    if (thread_.joinable()) thread_.join();
  }

  Result<ProjectStats> result() {
    if (thread_.joinable()) {
      thread_.join();
    } else if (connection_) {
      status_ = count_events(connection_, project_id_, figures_);
    }
    KV_TRY(status_);
    return figures_;
  }

 private:
  sqlite3* connection_;
  std::string_view project_id_;
  ProjectStats figures_;
  Status status_;
  std::thread thread_;
};

// The project's files and versions, read by the team (their snapshots begun).
Status count_files_and_versions(ReaderTeam& team, std::string_view project_id, RowidSpan file_rowids,
                                RowidSpan version_rowids, const ApartCountSettings& settings, ProjectStats& stats) {
  sqlite3* first = team.connection(0);
  // How many files the project holds, from the project index alone, decides how they are read.
  KV_ASSIGN(project_files, bound_int(first, "SELECT COUNT(*) FROM files WHERE project_id = ?1", project_id));
  // How many rows a table could hold, for the share a project has of it.
  auto room = [](const RowidSpan& span) { return span.second - span.first + 1; };
  const bool much = holds_much(static_cast<size_t>(project_files), room(file_rowids));
  IdSet files;
  if (much && room(file_rowids) >= settings.split_versions_from) {
    KV_ASSIGN(read, count_files_side_by_side(team, file_rowids, project_id, stats));
    files = std::move(read);
  } else {
    KV_ASSIGN(read, count_files(first, project_id, stats));
    files = std::move(read);
  }
  if (room(version_rowids) >= settings.split_versions_from &&
      holds_much(static_cast<size_t>(files.size()), room(file_rowids))) {
    KV_TRY(count_versions_side_by_side(team, version_rowids, files, stats));
  } else {
    KV_ASSIGN(s, Statement::prepare(first, kProjectVersions));
    KV_TRY(s.bind_text(1, project_id));
    std::vector<VersionTally> tally(1);
    KV_TRY(tally[0].read_all(s, nullptr));
    KV_TRY(add_tallies(tally, stats));
  }
  return {};
}

// A wide running sum as SQLite's SUM gives it: past 64 bits it is an error, not a wrapped value.
Result<int64_t> narrow_sum(__int128 sum) {
  if (sum > INT64_MAX || sum < INT64_MIN) return fail(database_error("integer overflow"));
  return static_cast<int64_t>(sum);
}

}  // namespace

Result<ProjectStats> project_stats_apart(const Database& database, HistoryCache& cache, std::string_view project_id,
                                         ApartCountSettings settings, uint64_t* row_changes_at) {
  ProjectStats stats;
  stats.project_id = std::string(project_id);
  KV_ASSIGN(team, ReaderTeam::open(database, settings.readers));
  // A reader of its own for the events, counted beside the files and versions.
  KV_ASSIGN(events_reader, ReaderTeam::open(database, 1));
  RowidSpan file_rowids, version_rowids;
  bool events_counted = false;
  {
    auto lock = lock_database(database);
    // The events from the instants when they are mirrored; otherwise counted apart below (read on
    // this hold, the instants of a million events would keep every other thread waiting).
    KV_ASSIGN(mirror, cache.instants_if_mirrored(lock, project_id));
    if (mirror) {
      events_counted = true;
      stats.event_count = static_cast<int64_t>(mirror->instants.size());
      if (!mirror->instants.empty()) {
        stats.first_event_at = mirror->instants.front();
        stats.last_event_at = mirror->instants.back();
      }
    }
    KV_ASSIGN(files, rowid_span(lock.connection(), "files"));
    KV_ASSIGN(versions, rowid_span(lock.connection(), "snapshots"));
    file_rowids = files;
    version_rowids = versions;
    KV_TRY(team->begin_snapshots(lock));
    if (!events_counted) KV_TRY(events_reader->begin_snapshots(lock));
    if (row_changes_at) *row_changes_at = cache.row_changes();
  }
  EventsCountedBeside events(events_counted ? nullptr : events_reader->connection(0), project_id);
  KV_TRY(count_files_and_versions(*team, project_id, file_rowids, version_rowids, settings, stats));
  team->end_snapshots();
  if (!events_counted) {
    KV_ASSIGN(figures, events.result());
    stats.event_count = figures.event_count;
    stats.first_event_at = figures.first_event_at;
    stats.last_event_at = figures.last_event_at;
  }
  return stats;
}

Result<ProjectStats> project_stats_from_mirror(const ProjectHistory& project) {
  ProjectStats stats;
  stats.project_id = project.project_id;
  const RunningCounts& c = project.counts;
  stats.tracked_files = c.tracked_files;
  stats.active_files = c.active_files;
  stats.deleted_files = c.deleted_files;
  stats.snapshot_count = c.versions;
  KV_ASSIGN(logical, narrow_sum(c.logical_bytes));
  KV_ASSIGN(physical, narrow_sum(c.physical_bytes));
  stats.logical_bytes = logical;
  stats.unique_objects = c.unique_objects;
  stats.physical_bytes = physical;
  stats.event_count = static_cast<int64_t>(project.instants.size());
  if (!project.instants.empty()) {
    stats.first_event_at = project.instants.front();
    stats.last_event_at = project.instants.back();
  }
  return stats;
}

Result<ProjectStats> project_stats_from_database(const DatabaseLock& lock, std::string_view project_id) {
  KV_ASSIGN(files, aggregate_row(lock,
                                 "SELECT COUNT(*), COALESCE(SUM(status = 'ACTIVE'), 0), "
                                 "COALESCE(SUM(status = 'DELETED'), 0) FROM files WHERE project_id = ?1",
                                 project_id));
  KV_ASSIGN(versions, aggregate_row(lock,
                                    "SELECT COUNT(*), COALESCE(SUM(s.size), 0) FROM snapshots s "
                                    "JOIN files f ON f.id = s.file_id WHERE f.project_id = ?1",
                                    project_id));
  KV_ASSIGN(objects, aggregate_row(lock,
                                   "SELECT COUNT(*), COALESCE(SUM(size), 0) FROM ("
                                   "SELECT DISTINCT s.content_hash AS content_hash, s.size AS size FROM snapshots s "
                                   "JOIN files f ON f.id = s.file_id WHERE f.project_id = ?1 AND s.stored = 1)",
                                   project_id));
  KV_ASSIGN(events, aggregate_row(lock,
                                  "SELECT COUNT(*), MIN(timestamp), MAX(timestamp) FROM events WHERE project_id = ?1",
                                  project_id));
  ProjectStats stats;
  stats.project_id = std::string(project_id);
  stats.tracked_files = files.column_int(0);
  stats.active_files = files.column_int(1);
  stats.deleted_files = files.column_int(2);
  stats.snapshot_count = versions.column_int(0);
  stats.logical_bytes = versions.column_int(1);
  stats.unique_objects = objects.column_int(0);
  stats.physical_bytes = objects.column_int(1);
  stats.event_count = events.column_int(0);
  stats.first_event_at = events.column_optional_int(1);
  stats.last_event_at = events.column_optional_int(2);
  return stats;
}

Json serialize_project_stats(const ProjectStats& stats) {
  Json j = Json::object();
  j["project_id"] = stats.project_id;
  j["tracked_files"] = stats.tracked_files;
  j["active_files"] = stats.active_files;
  j["deleted_files"] = stats.deleted_files;
  j["snapshot_count"] = stats.snapshot_count;
  j["event_count"] = stats.event_count;
  j["unique_objects"] = stats.unique_objects;
  j["logical_bytes"] = stats.logical_bytes;
  j["physical_bytes"] = stats.physical_bytes;
  j["first_event_at"] = optional_instant(stats.first_event_at);
  j["last_event_at"] = optional_instant(stats.last_event_at);
  return j;
}

}  // namespace kelvoran
