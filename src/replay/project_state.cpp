#include "replay/project_state.hpp"

#include <algorithm>

#include "replay/history_cache.hpp"
#include "core/json_text_writer.hpp"
#include "replay/nocase_order.hpp"

namespace kelvoran {
namespace {

// The live set is materialized so that each file's three lookups run once, not once per use.
constexpr const char* kStateAt = R"SQL(
WITH live AS MATERIALIZED (
  SELECT f.id AS file_id,
    COALESCE((SELECT e.new_path FROM events e
              WHERE e.file_id = f.id
                AND e.event_type = 'RENAME'
                AND e.timestamp <= ?2
              ORDER BY e.timestamp DESC, e.rowid DESC LIMIT 1),
             f.original_path) AS path_at,
    (SELECT e.event_type FROM events e
     WHERE e.file_id = f.id
       AND e.timestamp <= ?2
       AND NOT (e.event_type = 'RESTORE' AND e.snapshot_id IS NULL)
     ORDER BY e.timestamp DESC, e.rowid DESC LIMIT 1) AS last_event,
    (SELECT s2.id FROM snapshots s2
     WHERE s2.file_id = f.id
       AND s2.created_at <= ?2
     ORDER BY s2.created_at DESC, s2.rowid DESC LIMIT 1) AS snapshot_id
  FROM files f
  WHERE f.project_id = ?1
)
SELECT live.file_id, live.path_at, s.id, s.content_hash, s.size, s.extension, s.mime_type, s.stored, s.created_at
FROM live
JOIN snapshots s ON s.id = live.snapshot_id
WHERE live.last_event IS NOT NULL
  AND live.last_event <> 'DELETE'
ORDER BY live.path_at COLLATE NOCASE
)SQL";

// The newest element at or before `instant` of a list ordered by (time, rowid).
template <class T, class Time>
const T* newest_by(const std::vector<T>& list, int64_t instant, Time time) {
  auto it = std::upper_bound(list.begin(), list.end(), instant,
                             [&](int64_t t, const T& item) { return t < time(item); });
  return it == list.begin() ? nullptr : &*(it - 1);
}

}  // namespace

Result<std::vector<FileAtInstant>> project_state_at(const DatabaseLock& lock, std::string_view project_id,
                                                    int64_t instant) {
  KV_ASSIGN(s, lock.prepare(kStateAt));
  KV_TRY(s.bind_text(1, project_id));
  KV_TRY(s.bind_int(2, instant));
  std::vector<FileAtInstant> entries;
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    FileAtInstant e;
    e.file_id = s.column_text(0);
    e.path = s.column_text(1);
    e.snapshot_id = s.column_text(2);
    e.content_hash = s.column_text(3);
    e.size = s.column_int(4);
    e.extension = s.column_optional_text(5);
    e.mime_type = s.column_optional_text(6);
    e.stored = s.column_int(7) != 0;
    e.snapshot_created_at = s.column_int(8);
    entries.push_back(std::move(e));
  }
  return entries;
}

Result<std::vector<FileAtInstant>> project_state_at(const DatabaseLock& lock, HistoryCache& cache,
                                                    std::string_view project_id, int64_t instant) {
  KV_ASSIGN(project, cache.detailed(lock, project_id));
  // What is present is picked and ordered first as small records; the entries' texts are
  // copied once, in their final order.
  struct Pick {
    std::string_view path;
    const MirroredFile* file;
    const MirroredSnapshot* version;
  };
  std::vector<Pick> picks;
  picks.reserve(project->files.size());
  for (const auto& file : project->files) {
    const auto* version =
        newest_by(file.snapshots, instant, [](const MirroredSnapshot& s) { return s.created_at; });
    if (!version) continue;
    const auto* newest = newest_by(file.events, instant, [](const MirroredEvent& e) { return e.timestamp; });
    if (!newest) continue;
    // Walk back from the newest event at or before the instant.
    const MirroredEvent* last_event = nullptr;
    const MirroredEvent* last_rename = nullptr;
    for (size_t i = static_cast<size_t>(newest - file.events.data()) + 1; i-- > 0;) {
      const MirroredEvent* e = &file.events[i];
      if (!last_event && !(e->type == StoredEventType::RESTORE && !e->has_snapshot)) last_event = e;
      if (!last_rename && e->type == StoredEventType::RENAME) last_rename = e;
      if (last_event && last_rename) break;
    }
    if (!last_event || last_event->type == StoredEventType::DELETE) continue;
    const auto* renamed_to = last_rename ? &project->renames[last_rename->rename].new_path : nullptr;
    const std::string& path = (renamed_to && *renamed_to) ? **renamed_to : file.original_path;
    picks.push_back({path, &file, version});
  }
  std::stable_sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) { return less_nocase(a.path, b.path); });
  std::vector<FileAtInstant> entries;
  entries.reserve(picks.size());
  for (const Pick& pick : picks) {
    const MirroredSnapshot* version = pick.version;
    FileAtInstant entry;
    entry.file_id = pick.file->id;
    entry.path = std::string(pick.path);
    entry.snapshot_id = version->id;
    entry.content_hash = project->contents[version->content];
    entry.size = version->size;
    entry.extension = project->label(version->extension);
    entry.mime_type = project->label(version->mime_type);
    entry.stored = version->stored;
    entry.snapshot_created_at = version->created_at;
    entries.push_back(std::move(entry));
  }
  return entries;
}

Json serialize_file_at_instant(const FileAtInstant& e) {
  Json j = Json::object();
  j["file_id"] = e.file_id;
  j["path"] = e.path;
  j["snapshot_id"] = e.snapshot_id;
  j["content_hash"] = e.content_hash;
  j["size"] = e.size;
  j["extension"] = e.extension ? Json(*e.extension) : Json(nullptr);
  j["mime_type"] = e.mime_type ? Json(*e.mime_type) : Json(nullptr);
  j["stored"] = e.stored;
  j["snapshot_created_at"] = e.snapshot_created_at;
  return j;
}

Json serialize_files_at_instant(const std::vector<FileAtInstant>& entries) {
  Json array = Json::array();
  for (const auto& e : entries) array.push_back(serialize_file_at_instant(e));
  return array;
}

std::string write_files_at_instant(const std::vector<FileAtInstant>& entries) {
  std::string out;
  size_t estimate = 2;
  for (const auto& e : entries)
    estimate += 200 + e.file_id.size() + e.path.size() + e.snapshot_id.size() + e.content_hash.size();
  out.reserve(estimate);
  JsonTextWriter w(out);
  w.begin_array();
  for (const auto& e : entries) {
    w.begin_object();
    w.member("file_id", e.file_id);
    w.member("path", e.path);
    w.member("snapshot_id", e.snapshot_id);
    w.member("content_hash", e.content_hash);
    w.member("size", e.size);
    w.member("extension", e.extension);
    w.member("mime_type", e.mime_type);
    w.member("stored", e.stored);
    w.member("snapshot_created_at", e.snapshot_created_at);
    w.end_object();
  }
  w.end_array();
  return out;
}

}  // namespace kelvoran
