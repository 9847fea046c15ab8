#include "replay/project_stats.hpp"

#include "database/apart_reader.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "database/apart_reader.hpp"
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

struct PairHash {
  size_t operator()(const std::pair<uint32_t, int64_t>& p) const {
    return std::hash<uint64_t>{}((uint64_t{p.first} << 40) ^ static_cast<uint64_t>(p.second));
  }
};

// Distinct (content, size) pairs among the stored versions, as SELECT DISTINCT content_hash,
// size counts them: a content is nearly always one size, so the first size of each content is
// kept beside it and only further sizes go to a set.
class StoredContents {
 public:
  explicit StoredContents(size_t contents) : first_size_(contents, kUnseen), seen_(contents, 0) {}

  // Whether the pair is new.
  bool add(uint32_t content, int64_t size) {
    if (!seen_[content]) {
      seen_[content] = 1;
      first_size_[content] = size;
      return true;
    }
    return first_size_[content] != size && further_.emplace(content, size).second;
  }

 private:
  static constexpr int64_t kUnseen = 0;
  std::vector<int64_t> first_size_;
  std::vector<uint8_t> seen_;
  std::unordered_set<std::pair<uint32_t, int64_t>, PairHash> further_;
};

Result<int64_t> single_int(sqlite3* db, const char* sql) {
  KV_ASSIGN(s, Statement::prepare(db, sql));
  KV_ASSIGN(row, s.step());
  return row ? s.column_int(0) : 0;
}

// The project's files counted, and their ids kept for the versions' pass.
Result<TextMap<uint8_t>> count_files(sqlite3* db, std::string_view project_id, ProjectStats& stats) {
  KV_ASSIGN(s, Statement::prepare(db, "SELECT id, status = 'ACTIVE', status = 'DELETED' FROM files WHERE project_id = ?1"));
  KV_TRY(s.bind_text(1, project_id));
  TextMap<uint8_t> ids;
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    ids.emplace(s.column_text(0), 1);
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

Result<int64_t> bound_int(sqlite3* db, const char* sql, std::string_view project_id) {
  KV_ASSIGN(s, Statement::prepare(db, sql));
  KV_TRY(s.bind_text(1, project_id));
  KV_ASSIGN(row, s.step());
  if (!row) return fail(database_error("an aggregate query returned no row"));
  return s.column_int(0);
}

// The events' count, first and last instant. The first and last are one index seek each. A
// large project's count is the table's (counted from its smallest index) less the other
// projects' rows on either side of its own in the project index, which walks far fewer entries
// than the project's own.
Status count_events(sqlite3* db, std::string_view project_id, bool much, ProjectStats& stats) {
  if (much) {
    KV_ASSIGN(all, single_int(db, "SELECT COUNT(*) FROM events"));
    KV_ASSIGN(before, bound_int(db, "SELECT COUNT(*) FROM events WHERE project_id < ?1", project_id));
    KV_ASSIGN(after, bound_int(db, "SELECT COUNT(*) FROM events WHERE project_id > ?1", project_id));
    stats.event_count = all - before - after;
  } else {
    KV_ASSIGN(own, bound_int(db, "SELECT COUNT(*) FROM events WHERE project_id = ?1", project_id));
    stats.event_count = own;
  }
  if (stats.event_count == 0) return {};
  KV_ASSIGN(first, bound_int(db, "SELECT MIN(timestamp) FROM events WHERE project_id = ?1", project_id));
  KV_ASSIGN(last, bound_int(db, "SELECT MAX(timestamp) FROM events WHERE project_id = ?1", project_id));
  stats.first_event_at = first;
  stats.last_event_at = last;
  return {};
}

Status count_versions(sqlite3* db, std::string_view project_id, const TextMap<uint8_t>& files, ProjectStats& stats) {
  KV_ASSIGN(all_files, single_int(db, "SELECT MAX(rowid) FROM files"));
  const bool scan = holds_much(files.size(), all_files);
  KV_ASSIGN(s, Statement::prepare(db, scan ? "SELECT file_id, content_hash, size, stored = 1 FROM snapshots NOT INDEXED"
                                           : "SELECT s.file_id, s.content_hash, s.size, s.stored = 1 FROM snapshots s "
                                             "JOIN files f ON f.id = s.file_id WHERE f.project_id = ?1"));
  if (!scan) KV_TRY(s.bind_text(1, project_id));
  // The stored (content, size) pairs, made distinct once all are read: hash texts as 32-byte
  // keys, so no row costs an allocation; a text that is not a hash as it is.
  std::vector<std::pair<ContentKey, int64_t>> keyed;
  std::vector<std::pair<std::string, int64_t>> unkeyed;
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    if (scan && files.find(s.column_text_view(0)) == files.end()) continue;
    const int64_t size = s.column_int(2);
    ++stats.snapshot_count;
    KV_TRY(add_to(stats.logical_bytes, size));
    if (s.column_int(3) != 1) continue;
    const std::string_view hash = s.column_text_view(1);
    if (const auto key = content_key(hash)) keyed.emplace_back(*key, size);
    else unkeyed.emplace_back(std::string(hash), size);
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
  KV_TRY(add_distinct(unkeyed));
  return {};
}

// The figures on `db`, a read-only connection whose read transaction is open.
Result<ProjectStats> project_stats_on_reader(sqlite3* db, std::string_view project_id) {
  ProjectStats stats;
  stats.project_id = std::string(project_id);
  KV_ASSIGN(files, count_files(db, project_id, stats));
  KV_TRY(count_versions(db, project_id, files, stats));
  KV_ASSIGN(all_files, single_int(db, "SELECT MAX(rowid) FROM files"));
  KV_TRY(count_events(db, project_id, holds_much(files.size(), all_files), stats));
  return stats;
}

}  // namespace

Result<ProjectStats> project_stats_read_apart(const std::string& path, std::string_view project_id) {
  KV_ASSIGN(reader, ApartReader::open_file(path));
  KV_TRY(reader->begin_read());
  return project_stats_on_reader(reader->connection(), project_id);
}

Result<ProjectStats> project_stats_from_mirror(const ProjectHistory& project) {
  ProjectStats stats;
  stats.project_id = project.project_id;
  StoredContents stored(project.contents.size());
  for (const auto& file : project.files) {
    ++stats.tracked_files;
    if (file.status == StoredStatus::ACTIVE) ++stats.active_files;
    if (file.status == StoredStatus::DELETED) ++stats.deleted_files;
    stats.snapshot_count += static_cast<int64_t>(file.snapshots.size());
    for (const auto& version : file.snapshots) {
      KV_TRY(add_to(stats.logical_bytes, version.size));
      if (!version.stored || !stored.add(version.content, version.size)) continue;
      ++stats.unique_objects;
      KV_TRY(add_to(stats.physical_bytes, version.size));
    }
  }
  stats.event_count = static_cast<int64_t>(project.instants.size());
  if (!project.instants.empty()) {
    stats.first_event_at = project.instants.front();
    stats.last_event_at = project.instants.back();
  }
  return stats;
}

Result<ProjectStats> project_stats_of(const ProjectHistory& project) {
  if (project.counted_stats && project.counted_stats->generation == project.generation)
    return project.counted_stats->stats;
  KV_ASSIGN(stats, project_stats_from_mirror(project));
  project.counted_stats = std::make_shared<const CountedStats>(CountedStats{project.generation, stats});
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
