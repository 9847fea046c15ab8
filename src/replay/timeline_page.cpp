#include "replay/timeline_page.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "replay/history_cache.hpp"

namespace kelvoran {
namespace {

// A version as the page joins it: its size, content (never null in the schema) and place in time.
struct JoinedVersion {
  int64_t size = 0;
  std::string_view content_hash;
  int64_t created_at = 0;
  int64_t rowid = 0;
  std::optional<uint32_t> content;  // the mirror's interned content, when mirrored
};

// The file's version of that id. Recording creates a version at its event's instant, so the
// search starts there and goes back, then forward: one step or two for nearly every event.
const MirroredSnapshot* find_version(const MirroredFile& file, std::string_view id, int64_t near) {
  const auto& list = file.snapshots;
  const auto from = std::upper_bound(list.begin(), list.end(), near,
                                     [](int64_t t, const MirroredSnapshot& s) { return t < s.created_at; });
  for (auto it = from; it != list.begin();) {
    --it;
    if (it->id == id) return &*it;
  }
  for (auto it = from; it != list.end(); ++it)
    if (it->id == id) return &*it;
  return nullptr;
}

// The statements for what the mirror cannot answer, prepared on first need. A page names the same
// files and versions many times over (2,000 events of a timeline name a few hundred of each), so
// every answer is kept for the rest of the page: all of it is read on one hold of the lock, so a
// second question has the first one's answer.
class DatabaseAnswers {
 public:
  explicit DatabaseAnswers(const DatabaseLock& lock) : lock_(lock) {}

  // The file's current path and extension, as LEFT JOIN files f ON f.id = e.file_id gives them.
  Status file(std::string_view id, std::optional<std::string>& path, std::optional<std::string>& extension) {
    auto known = files_.find(id);
    if (known == files_.end()) {
      KV_ASSIGN(s, ready(file_, "SELECT current_path, extension FROM files WHERE id = ?1"));
      KV_TRY(s->bind_text(1, id));
      KV_ASSIGN(row, s->step());
      FileAnswer answer;
      if (row) answer = {true, s->column_optional_text(0), s->column_optional_text(1)};
      known = files_.emplace(std::string(id), std::move(answer)).first;
    }
    if (known->second.found) {
      path = known->second.path;
      extension = known->second.extension;
    }
    return {};
  }

  // The version of that id; its content hash is viewed in this object, which must outlive it.
  Result<std::optional<JoinedVersion>> version(std::string_view id) {
    auto known = versions_.find(id);
    if (known == versions_.end()) {
      KV_ASSIGN(s, ready(version_, "SELECT size, content_hash, created_at, rowid FROM snapshots WHERE id = ?1"));
      KV_TRY(s->bind_text(1, id));
      KV_ASSIGN(row, s->step());
      std::optional<VersionAnswer> answer;
      if (row) answer = VersionAnswer{s->column_int(0), s->column_text(1), s->column_int(2), s->column_int(3)};
      known = versions_.emplace(std::string(id), std::move(answer)).first;
    }
    if (!known->second) return std::optional<JoinedVersion>{};
    const VersionAnswer& v = *known->second;
    return JoinedVersion{v.size, v.content_hash, v.created_at, v.rowid, std::nullopt};
  }

  // Whether more than `count` versions of the archive hold the content (read from the content
  // index alone, and never past count + 1 of them).
  Result<bool> held_by_more_than(std::string_view hash, uint32_t count) {
    std::string key = fmt::format("{}/{}", hash, count);
    if (const auto known = held_.find(key); known != held_.end()) return known->second;
    KV_ASSIGN(s, ready(copies_,
                       "SELECT COUNT(*) FROM (SELECT 1 FROM snapshots WHERE content_hash = ?1 LIMIT ?2)"));
    KV_TRY(s->bind_text(1, hash));
    KV_TRY(s->bind_int(2, int64_t{count} + 1));
    KV_ASSIGN(row, s->step());
    const bool more = row && s->column_int(0) > count;
    held_.emplace(std::move(key), more);
    return more;
  }

  // Whether a version anywhere in the archive holds the version's content before it (by
  // created_at, then rowid). Kept by the version's rowid, which fixes its content and instant.
  Result<bool> copied_before(const JoinedVersion& v) {
    if (const auto known = earlier_copies_.find(v.rowid); known != earlier_copies_.end()) return known->second;
    KV_ASSIGN(s, ready(earlier_, "SELECT EXISTS (SELECT 1 FROM snapshots s2 WHERE s2.content_hash = ?1 "
                                 "AND (s2.created_at < ?2 OR (s2.created_at = ?2 AND s2.rowid < ?3)))"));
    KV_TRY(s->bind_text(1, v.content_hash));
    KV_TRY(s->bind_int(2, v.created_at));
    KV_TRY(s->bind_int(3, v.rowid));
    KV_ASSIGN(row, s->step());
    const bool copied = row && s->column_int(0) != 0;
    earlier_copies_.emplace(v.rowid, copied);
    return copied;
  }

 private:
  struct FileAnswer {
    bool found = false;
    std::optional<std::string> path;
    std::optional<std::string> extension;
  };
  struct VersionAnswer {
    int64_t size = 0;
    std::string content_hash;
    int64_t created_at = 0;
    int64_t rowid = 0;
  };
  // Text keys looked up by view, without a copy.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  template <class T>
  using ByText = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

  Result<Statement*> ready(std::optional<Statement>& slot, const char* sql) {
    if (!slot) {
      KV_ASSIGN(prepared, lock_.prepare(sql));
      slot.emplace(std::move(prepared));
    } else {
      KV_TRY(slot->reset());
    }
    return &*slot;
  }

  const DatabaseLock& lock_;
  std::optional<Statement> file_, version_, copies_, earlier_;
  // Node-based: an answer's texts stay where they are while more are added.
  ByText<FileAnswer> files_;
  ByText<std::optional<VersionAnswer>> versions_;
  std::unordered_map<std::string, bool> held_;
  std::unordered_map<int64_t, bool> earlier_copies_;
};

// Whether an earlier version of the archive holds the same bytes (the page's "deduplicated").
Result<bool> is_later_copy(const ProjectHistory& project, const JoinedVersion& v, DatabaseAnswers& db) {
  if (v.content) {
    // A version of the project: an earlier one of its own, else of another project.
    const ContentCopies& c = project.copies[*v.content];
    if (earlier_version(c.earliest_created_at, c.earliest_rowid, v.created_at, v.rowid)) return true;
    if (project.outside_known)
      return c.outside && earlier_version(c.outside_created_at, c.outside_rowid, v.created_at, v.rowid);
    KV_ASSIGN(elsewhere, db.held_by_more_than(v.content_hash, c.count));
    if (!elsewhere) return false;
  } else if (const auto found = project.content_index.find(v.content_hash); found != project.content_index.end()) {
    // A version the mirror does not hold, of bytes the project holds too.
    const ContentCopies& c = project.copies[found->second];
    if (c.count > 0 && earlier_version(c.earliest_created_at, c.earliest_rowid, v.created_at, v.rowid)) return true;
  }
  return db.copied_before(v);
}

// Fills what EVENT_SELECT joins to the event's own columns.
Status join_event(const ProjectHistory& project, HistoryEvent& event, DatabaseAnswers& db) {
  const MirroredFile* file = nullptr;
  std::optional<std::string> file_path;
  if (event.file_id) {
    if (const auto found = project.file_index.find(*event.file_id); found != project.file_index.end()) {
      file = &project.files[found->second];
      file_path = file->current_path;
      event.extension = file->extension;
    } else {
      KV_TRY(db.file(*event.file_id, file_path, event.extension));
    }
  }
  event.path = event.new_path ? *event.new_path
               : file_path    ? *file_path
               : event.previous_path ? *event.previous_path
                                     : std::string("(unknown)");
  if (!event.snapshot_id) return {};
  std::optional<JoinedVersion> version;
  if (const MirroredSnapshot* m = file ? find_version(*file, *event.snapshot_id, event.timestamp) : nullptr) {
    version = JoinedVersion{m->size, project.contents[m->content], m->created_at, m->rowid, m->content};
  } else {
    KV_ASSIGN(read, db.version(*event.snapshot_id));
    version = read;
  }
  if (!version) return {};
  event.size = version->size;
  event.content_hash = std::string(version->content_hash);
  KV_ASSIGN(later, is_later_copy(project, *version, db));
  event.deduplicated = later;
  return {};
}

}  // namespace

Result<std::vector<HistoryEvent>> read_timeline_page(const DatabaseLock& lock, const ProjectHistory& project,
                                                     int64_t start, int64_t end, int64_t limit) {
  KV_ASSIGN(s, lock.prepare(std::string(EVENT_OWN_SELECT) +
                            " WHERE e.project_id = ?1 AND e.timestamp BETWEEN ?2 AND ?3"
                            " ORDER BY e.timestamp ASC, e.rowid ASC LIMIT ?4"));
  KV_TRY(s.bind_text(1, project.project_id));
  KV_TRY(s.bind_int(2, start));
  KV_TRY(s.bind_int(3, end));
  KV_TRY(s.bind_int(4, limit));
  std::vector<HistoryEvent> events;
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    events.push_back(map_event_own_columns(s));
  }
  KV_TRY(join_page_events(lock, project, events));
  return events;
}

Status join_page_events(const DatabaseLock& lock, const ProjectHistory& project, std::vector<HistoryEvent>& events) {
  DatabaseAnswers db(lock);
  for (auto& event : events) KV_TRY(join_event(project, event, db));
  return {};
}

}  // namespace kelvoran
