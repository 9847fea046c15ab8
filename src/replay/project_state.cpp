#include "replay/project_state.hpp"

#include <algorithm>

#include "core/json_text_writer.hpp"
#include "core/parallel_parts.hpp"
#include "core/processor_count.hpp"
#include "replay/history_cache.hpp"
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

// A file present at the instant, as the mirror holds it. The texts are views of the mirror's,
// taken while the file's rows are at hand, so writing the entries later reads only the texts.
struct Pick {
  std::string_view path;
  std::string_view file_id;
  std::string_view snapshot_id;
  std::string_view content_hash;
  const MirroredSnapshot* version;
};

// Work over a large project is split into parts run at once: the time goes into reading the
// mirror's scattered rows, which several threads overlap. Parts of at least this many files or
// entries each, below which a thread costs more than it saves.
constexpr size_t kLeastPerPart = 8192;
constexpr size_t kMostParts = 8;

size_t part_count(size_t items) {
  return std::clamp<size_t>(items / kLeastPerPart, 1, std::min(kMostParts, usable_processor_count()));
}

// Part k of `parts` nearly equal parts of [0, items) begins here and ends where part k+1 begins.
size_t part_begin(size_t items, size_t parts, size_t k) { return items * k / parts; }

// How far ahead the writer asks for the texts it will need.
constexpr size_t kReadAhead = 8;

// The file as it stood at `instant`, if it was present then.
std::optional<Pick> pick_file(const ProjectHistory& project, const MirroredFile& file, int64_t instant) {
  const auto* version = newest_by(file.snapshots, instant, [](const MirroredSnapshot& s) { return s.created_at; });
  if (!version) return std::nullopt;
  const auto* newest = newest_by(file.events, instant, [](const MirroredEvent& e) { return e.timestamp; });
  if (!newest) return std::nullopt;
  // Walk back from the newest event at or before the instant.
  const MirroredEvent* last_event = nullptr;
  const MirroredEvent* last_rename = nullptr;
  for (size_t i = static_cast<size_t>(newest - file.events.data()) + 1; i-- > 0;) {
    const MirroredEvent* e = &file.events[i];
    if (!last_event && !(e->type == StoredEventType::RESTORE && !e->has_snapshot)) last_event = e;
    if (!last_rename && e->type == StoredEventType::RENAME) last_rename = e;
    if (last_event && last_rename) break;
  }
  if (!last_event || last_event->type == StoredEventType::DELETE) return std::nullopt;
  const auto* renamed_to = last_rename ? &project.renames[last_rename->rename].new_path : nullptr;
  const std::string& path = (renamed_to && *renamed_to) ? **renamed_to : file.original_path;
  return Pick{path, file.id, version->id, project.contents[version->content], version};
}

// The files present at `instant`, ordered by path without regard to ASCII case (ties in the
// mirror's file order). Small records only: the texts are copied or written once, in order.
std::vector<Pick> pick_state_at(const ProjectHistory& project, int64_t instant) {
  const size_t files = project.files.size();
  const size_t parts = part_count(files);
  std::vector<std::vector<Pick>> found(parts);
  run_parts_at_once(parts, [&](size_t k) {
    const size_t end = part_begin(files, parts, k + 1);
    for (size_t i = part_begin(files, parts, k); i < end; ++i)
      if (auto pick = pick_file(project, project.files[i], instant)) found[k].push_back(*pick);
  });
  std::vector<Pick> picks;
  picks.reserve(files);
  for (const auto& part : found) picks.insert(picks.end(), part.begin(), part.end());
  std::vector<std::string_view> paths;
  paths.reserve(picks.size());
  for (const Pick& pick : picks) paths.push_back(pick.path);
  std::vector<Pick> ordered;
  ordered.reserve(picks.size());
  for (const uint32_t position : nocase_order(paths)) ordered.push_back(picks[position]);
  return ordered;
}

// One entry's fields, as views: the list's entries and the mirror's rows are written alike.
struct EntryView {
  std::string_view file_id;
  std::string_view path;
  std::string_view snapshot_id;
  std::string_view content_hash;
  int64_t size;
  const std::optional<std::string>& extension;
  const std::optional<std::string>& mime_type;
  bool stored;
  int64_t snapshot_created_at;
};

// About what one entry takes beside its four long texts (names, punctuation, numbers, labels),
// for reserving the reply.
constexpr size_t kEntryFraming = 200;

void write_entry(JsonTextWriter& w, const EntryView& e) {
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
  const auto picks = pick_state_at(*project, instant);
  std::vector<FileAtInstant> entries;
  entries.reserve(picks.size());
  for (const Pick& pick : picks) {
    const MirroredSnapshot* version = pick.version;
    FileAtInstant entry;
    entry.file_id = std::string(pick.file_id);
    entry.path = std::string(pick.path);
    entry.snapshot_id = std::string(pick.snapshot_id);
    entry.content_hash = std::string(pick.content_hash);
    entry.size = version->size;
    entry.extension = project->label(version->extension);
    entry.mime_type = project->label(version->mime_type);
    entry.stored = version->stored;
    entry.snapshot_created_at = version->created_at;
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::string> write_project_state_at(const DatabaseLock& lock, HistoryCache& cache, std::string_view project_id,
                                           int64_t instant) {
  KV_ASSIGN(project, cache.detailed(lock, project_id));
  const auto picks = pick_state_at(*project, instant);
  // Each part is written as an array of its own; the reply joins what they hold.
  const size_t parts = part_count(picks.size());
  std::vector<std::string> written(parts);
  run_parts_at_once(parts, [&](size_t k) {
    const size_t begin = part_begin(picks.size(), parts, k);
    const size_t end = part_begin(picks.size(), parts, k + 1);
    std::string& out = written[k];
    out.reserve(2 + (end - begin) * (kEntryFraming + 36 + 36 + 64 + 40));
    JsonTextWriter w(out);
    w.begin_array();
    for (size_t i = begin; i < end; ++i) {
      // The texts lie all over the mirror: ask for a later entry's while writing this one.
      if (i + kReadAhead < end) {
        const Pick& later = picks[i + kReadAhead];
        for (const std::string_view text : {later.path, later.file_id, later.snapshot_id, later.content_hash})
          __builtin_prefetch(text.data());
        __builtin_prefetch(later.version);
      }
      const Pick& pick = picks[i];
      const MirroredSnapshot* version = pick.version;
      write_entry(w, {pick.file_id, pick.path, pick.snapshot_id, pick.content_hash, version->size,
                      project->label(version->extension), project->label(version->mime_type), version->stored,
                      version->created_at});
    }
    w.end_array();
  });
  size_t total = 2;
  for (const auto& part : written) total += part.size();
  std::string reply;
  reply.reserve(total);
  reply += '[';
  for (const auto& part : written) {
    const std::string_view inside = std::string_view(part).substr(1, part.size() - 2);
    if (inside.empty()) continue;
    if (reply.size() > 1) reply += ',';
    reply += inside;
  }
  reply += ']';
  return reply;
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
    estimate += kEntryFraming + e.file_id.size() + e.path.size() + e.snapshot_id.size() + e.content_hash.size();
  out.reserve(estimate);
  JsonTextWriter w(out);
  w.begin_array();
  for (const auto& e : entries)
    write_entry(w, {e.file_id, e.path, e.snapshot_id, e.content_hash, e.size, e.extension, e.mime_type, e.stored,
                    e.snapshot_created_at});
  w.end_array();
  return out;
}

}  // namespace kelvoran
