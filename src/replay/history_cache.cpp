#include "replay/history_cache.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <system_error>

#include "core/fatal.hpp"
#include "core/thread_name.hpp"
#include "logging/logger.hpp"

namespace kelvoran {
namespace {

constexpr uint8_t kFiles = 0;
constexpr uint8_t kSnapshots = 1;
constexpr uint8_t kEvents = 2;
// Past this many unapplied changes the mirror is dropped instead of caught up.
constexpr size_t kMostChangesKept = 200'000;

std::string_view column_view(sqlite3_stmt* s, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  if (!text) return {};
  return {text, static_cast<size_t>(sqlite3_column_bytes(s, column))};
}

std::optional<std::string> column_optional(sqlite3_stmt* s, int column) {
  if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
  return std::string(column_view(s, column));
}

bool event_before(const MirroredEvent& a, const MirroredEvent& b) {
  return a.timestamp != b.timestamp ? a.timestamp < b.timestamp : a.rowid < b.rowid;
}

bool snapshot_before(const MirroredSnapshot& a, const MirroredSnapshot& b) {
  return earlier_version(a.created_at, a.rowid, b.created_at, b.rowid);
}

// Reads the file columns selected as: rowid, id, current_path, original_path, extension,
// created_at, last_seen_at, status (from `first`).
void read_file_columns(sqlite3_stmt* s, int first, MirroredFile& file) {
  file.rowid = sqlite3_column_int64(s, first);
  file.id = std::string(column_view(s, first + 1));
  file.current_path = std::string(column_view(s, first + 2));
  file.original_path = std::string(column_view(s, first + 3));
  file.extension = column_optional(s, first + 4);
  file.created_at = sqlite3_column_int64(s, first + 5);
  file.last_seen_at = sqlite3_column_int64(s, first + 6);
  file.status = stored_status(column_view(s, first + 7));
}

constexpr const char* kSnapshotColumns =
    "s.rowid, s.file_id, s.id, s.content_hash, s.size, s.mime_type, s.extension, s.stored, s.created_at";

MirroredSnapshot read_snapshot_columns(sqlite3_stmt* s, ProjectHistory& project) {
  MirroredSnapshot snap;
  snap.rowid = sqlite3_column_int64(s, 0);
  snap.id = std::string(column_view(s, 2));
  snap.content = project.intern_content(column_view(s, 3));
  snap.size = sqlite3_column_int64(s, 4);
  snap.mime_type = project.intern_label(column_optional(s, 5));
  snap.extension = project.intern_label(column_optional(s, 6));
  snap.stored = sqlite3_column_int64(s, 7) != 0;
  snap.created_at = sqlite3_column_int64(s, 8);
  return snap;
}

constexpr const char* kEventColumns =
    "rowid, project_id, file_id, event_type, timestamp, evidence, snapshot_id IS NOT NULL, "
    "CASE WHEN event_type = 'RENAME' THEN previous_path END, CASE WHEN event_type = 'RENAME' THEN new_path END";

// Appends an event row (kEventColumns) to its file when the file is mirrored; returns the
// file's index or kNoEntry.
uint32_t add_event_row(sqlite3_stmt* s, ProjectHistory& project) {
  if (sqlite3_column_type(s, 2) == SQLITE_NULL) return kNoEntry;
  const auto found = project.file_index.find(column_view(s, 2));
  if (found == project.file_index.end()) return kNoEntry;
  MirroredEvent event;
  event.rowid = sqlite3_column_int64(s, 0);
  event.type = stored_event_type(column_view(s, 3));
  event.timestamp = sqlite3_column_int64(s, 4);
  event.evidence = stored_evidence(column_view(s, 5));
  event.has_snapshot = sqlite3_column_int64(s, 6) != 0;
  if (event.type == StoredEventType::RENAME) {
    event.rename = static_cast<uint32_t>(project.renames.size());
    project.renames.push_back({column_optional(s, 7), column_optional(s, 8)});
  }
  project.files[found->second].events.push_back(event);
  return found->second;
}

// Whether a project holding `part` rows of a table of about `whole` rows is read faster by
// one pass over the table than through its index.
bool scan_whole_table(int64_t part, int64_t whole) { return whole > 0 && part * 6 >= whole; }

Result<int64_t> highest_rowid(sqlite3* db, const char* table) {
  KV_ASSIGN(s, Statement::prepare(db, std::string("SELECT MAX(rowid) FROM ") + table));
  KV_ASSIGN(row, s.step());
  return row ? s.column_int(0) : 0;
}

Status load_instants(sqlite3* db, ProjectHistory& project) {
  KV_ASSIGN(s, Statement::prepare(db, "SELECT timestamp FROM events WHERE project_id = ?1"));
  KV_TRY(s.bind_text(1, project.project_id));
  project.instants.clear();
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    project.instants.push_back(s.column_int(0));
  }
  std::sort(project.instants.begin(), project.instants.end());
  return {};
}

// Instants of [from, to] only, ascending (the project index hands them newest first).
Status load_instant_range(sqlite3* db, const std::string& project_id, int64_t from, int64_t to,
                          std::vector<int64_t>& instants) {
  KV_ASSIGN(s, Statement::prepare(db, "SELECT timestamp FROM events WHERE project_id = ?1 AND timestamp BETWEEN ?2 AND ?3"));
  KV_TRY(s.bind_text(1, project_id));
  KV_TRY(s.bind_int(2, from));
  KV_TRY(s.bind_int(3, to));
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    instants.push_back(s.column_int(0));
  }
  if (std::is_sorted(instants.rbegin(), instants.rend())) std::reverse(instants.begin(), instants.end());
  else std::sort(instants.begin(), instants.end());
  return {};
}

// The one value `sql` answers for the project (?1) when it is an integer, else nullopt.
Result<std::optional<int64_t>> integer_answer(sqlite3* db, const char* sql, const std::string& project_id) {
  KV_ASSIGN(s, Statement::prepare(db, sql));
  KV_TRY(s.bind_text(1, project_id));
  KV_ASSIGN(row, s.step());
  if (!row || sqlite3_column_type(s.raw(), 0) != SQLITE_INTEGER) return std::nullopt;
  return s.column_int(0);
}

// The project's earliest and latest instants when every instant is an integer; nullopt when
// some are not (a null, text or blob sorts outside the integers, so no range of them holds it)
// or there are none. Each is one seek in the project index.
Result<std::optional<std::pair<int64_t, int64_t>>> integer_span(sqlite3* db, const std::string& project_id) {
  KV_ASSIGN(earliest, integer_answer(db, "SELECT MIN(timestamp) FROM events WHERE project_id = ?1", project_id));
  KV_ASSIGN(latest, integer_answer(db, "SELECT MAX(timestamp) FROM events WHERE project_id = ?1", project_id));
  KV_ASSIGN(nulls, integer_answer(db, "SELECT EXISTS (SELECT 1 FROM events WHERE project_id = ?1 AND timestamp IS NULL)",
                                  project_id));
  if (!earliest || !latest || nulls.value_or(1) != 0) return std::nullopt;
  return std::make_pair(*earliest, *latest);
}

Status load_details(sqlite3* db, ProjectHistory& project) {
  project.files.clear();
  project.file_index.clear();
  project.renames.clear();
  std::fill(project.copies.begin(), project.copies.end(), ContentCopies{});
  project.outside_known = false;
  {
    KV_ASSIGN(s, Statement::prepare(db, "SELECT rowid, id, current_path, original_path, extension, created_at, last_seen_at, "
                              "status FROM files WHERE project_id = ?1"));
    KV_TRY(s.bind_text(1, project.project_id));
    for (;;) {
      KV_ASSIGN(row, s.step());
      if (!row) break;
      MirroredFile file;
      read_file_columns(s.raw(), 0, file);
      project.file_index.emplace(file.id, static_cast<uint32_t>(project.files.size()));
      project.files.push_back(std::move(file));
    }
  }
  {
    // Files hold about the same number of versions each, so the project's share of the files
    // stands for its share of the versions.
    KV_ASSIGN(all_files, highest_rowid(db, "files"));
    const bool scan = scan_whole_table(static_cast<int64_t>(project.files.size()), all_files);
    const std::string sql =
        scan ? std::string("SELECT ") + kSnapshotColumns + " FROM snapshots s NOT INDEXED"
             : std::string("SELECT ") + kSnapshotColumns +
                   " FROM files f JOIN snapshots s ON s.file_id = f.id WHERE f.project_id = ?1";
    KV_ASSIGN(s, Statement::prepare(db, sql));
    if (!scan) KV_TRY(s.bind_text(1, project.project_id));
    // The pass over the whole table also meets the other projects' versions: the earliest one of
    // each content is kept, and those of contents the project holds stay once the pass is done.
    struct OutsideCopy {
      int64_t created_at;
      int64_t rowid;
    };
    TextMap<OutsideCopy> outside;
    for (;;) {
      KV_ASSIGN(row, s.step());
      if (!row) break;
      const auto found = project.file_index.find(column_view(s.raw(), 1));
      if (found != project.file_index.end()) {
        project.files[found->second].snapshots.push_back(read_snapshot_columns(s.raw(), project));
        continue;
      }
      if (!scan) continue;
      const int64_t created_at = sqlite3_column_int64(s.raw(), 8);
      const int64_t rowid = sqlite3_column_int64(s.raw(), 0);
      const std::string_view hash = column_view(s.raw(), 3);
      auto it = outside.find(hash);
      if (it == outside.end()) {
        outside.emplace(std::string(hash), OutsideCopy{created_at, rowid});
      } else if (earlier_version(created_at, rowid, it->second.created_at, it->second.rowid)) {
        it->second = {created_at, rowid};
      }
    }
    for (const auto& [hash, copy] : outside) {
      const auto content = project.content_index.find(hash);
      if (content != project.content_index.end()) project.count_outside_copy(content->second, copy.created_at, copy.rowid);
    }
    project.outside_known = scan;
  }
  {
    KV_ASSIGN(all_events, highest_rowid(db, "events"));
    const bool scan = scan_whole_table(static_cast<int64_t>(project.instants.size()), all_events);
    const std::string sql = std::string("SELECT ") + kEventColumns +
                            (scan ? " FROM events NOT INDEXED WHERE project_id = ?1" : " FROM events WHERE project_id = ?1");
    KV_ASSIGN(s, Statement::prepare(db, sql));
    KV_TRY(s.bind_text(1, project.project_id));
    for (;;) {
      KV_ASSIGN(row, s.step());
      if (!row) break;
      add_event_row(s.raw(), project);
    }
  }
  for (auto& file : project.files) {
    std::sort(file.events.begin(), file.events.end(), event_before);
    std::sort(file.snapshots.begin(), file.snapshots.end(), snapshot_before);
  }
  project.recount_copies();
  project.recount_figures();
  project.detailed = true;
  return {};
}

constexpr const char* kEarliestOutsideCopy =
    "SELECT s.created_at, s.rowid FROM snapshots s JOIN files f ON f.id = s.file_id "
    "WHERE s.content_hash = ?1 AND f.project_id <> ?2 ORDER BY s.created_at ASC, s.rowid ASC LIMIT 1";

// The earliest version of another project holding the project's content `content`, counted
// (`s`: kEarliestOutsideCopy).
Status find_outside_copy(Statement& s, ProjectHistory& project, uint32_t content) {
  KV_TRY(s.reset());
  KV_TRY(s.bind_text(1, project.contents[content]));
  KV_TRY(s.bind_text(2, project.project_id));
  KV_ASSIGN(row, s.step());
  if (row) project.count_outside_copy(content, s.column_int(0), s.column_int(1));
  return {};
}

}  // namespace

StoredEventType stored_event_type(std::string_view text) {
  if (text == "CREATE") return StoredEventType::CREATE;
  if (text == "MODIFY") return StoredEventType::MODIFY;
  if (text == "DELETE") return StoredEventType::DELETE;
  if (text == "RENAME") return StoredEventType::RENAME;
  if (text == "RESTORE") return StoredEventType::RESTORE;
  return StoredEventType::OTHER;
}

StoredEvidence stored_evidence(std::string_view text) {
  if (text == "SCAN") return StoredEvidence::SCAN;
  if (text == "CONTENT_MATCH") return StoredEvidence::CONTENT_MATCH;
  if (text == "RESTORE") return StoredEvidence::RESTORE;
  return StoredEvidence::WATCHER;
}

StoredStatus stored_status(std::string_view text) {
  if (text == "ACTIVE") return StoredStatus::ACTIVE;
  if (text == "DELETED") return StoredStatus::DELETED;
  return StoredStatus::OTHER;
}

uint32_t ProjectHistory::intern_content(std::string_view hash) {
  const auto found = content_index.find(hash);
  if (found != content_index.end()) return found->second;
  const auto index = static_cast<uint32_t>(contents.size());
  contents.emplace_back(hash);
  content_index.emplace(std::string(hash), index);
  copies.emplace_back();
  stored_sizes.emplace_back();
  return index;
}

void ProjectHistory::count_file(StoredStatus status, int sign) {
  counts.tracked_files += sign;
  if (status == StoredStatus::ACTIVE) counts.active_files += sign;
  if (status == StoredStatus::DELETED) counts.deleted_files += sign;
}

void ProjectHistory::count_version(const MirroredSnapshot& version, int sign) {
  counts.versions += sign;
  counts.logical_bytes += static_cast<__int128>(version.size) * sign;
  if (!version.stored) return;
  // The one place this (content, size) pair is counted: the content's first slot or the map.
  StoredSize& first = stored_sizes[version.content];
  const std::pair<uint32_t, int64_t> pair{version.content, version.size};
  auto other = other_stored_sizes.find(pair);
  uint32_t* held = nullptr;
  if (first.count > 0 && first.size == version.size) {
    held = &first.count;
  } else if (other != other_stored_sizes.end()) {
    held = &other->second;
  } else if (sign < 0) {
    return;  // never counted
  } else if (first.count == 0) {
    first.size = version.size;
    held = &first.count;
  } else {
    other = other_stored_sizes.emplace(pair, 0).first;
    held = &other->second;
  }
  if (sign < 0 && *held == 0) return;
  *held = sign > 0 ? *held + 1 : *held - 1;
  if (*held == 0 || (sign > 0 && *held == 1)) {
    counts.unique_objects += sign;
    counts.physical_bytes += static_cast<__int128>(version.size) * sign;
  }
  if (*held == 0 && other != other_stored_sizes.end() && held == &other->second) other_stored_sizes.erase(other);
}

void ProjectHistory::recount_figures() {
  counts = {};
  std::fill(stored_sizes.begin(), stored_sizes.end(), StoredSize{});
  other_stored_sizes.clear();
  for (const auto& file : files) {
    count_file(file.status, 1);
    for (const auto& version : file.snapshots) count_version(version, 1);
  }
}

void ProjectHistory::count_copy(const MirroredSnapshot& version) {
  ContentCopies& c = copies[version.content];
  const bool earliest =
      c.count == 0 || earlier_version(version.created_at, version.rowid, c.earliest_created_at, c.earliest_rowid);
  ++c.count;
  if (earliest) {
    c.earliest_created_at = version.created_at;
    c.earliest_rowid = version.rowid;
  }
}

void ProjectHistory::recount_copies() {
  for (auto& c : copies) {
    c.count = 0;
    c.earliest_created_at = c.earliest_rowid = 0;
  }
  for (const auto& file : files)
    for (const auto& version : file.snapshots) count_copy(version);
}

void ProjectHistory::count_outside_copy(uint32_t content, int64_t created_at, int64_t rowid) {
  ContentCopies& c = copies[content];
  if (c.outside && !earlier_version(created_at, rowid, c.outside_created_at, c.outside_rowid)) return;
  c.outside = true;
  c.outside_created_at = created_at;
  c.outside_rowid = rowid;
}

uint32_t ProjectHistory::intern_label(const std::optional<std::string>& text) {
  if (!text) return 0;
  const auto [it, added] = label_index.emplace(*text, static_cast<uint32_t>(labels.size()));
  if (added) labels.push_back(*text);
  return it->second;
}

std::shared_ptr<HistoryCache> HistoryCache::attach(DatabaseHandle db, HistoryCacheSettings settings) {
  std::shared_ptr<HistoryCache> cache(new HistoryCache(db, settings));
  auto lock = lock_database(*db);
  db->add_row_listener(lock, cache.get());
  return cache;
}

HistoryCache::~HistoryCache() {
  closing_ = true;
  {
    // A background load still reading stops at its next step.
    std::lock_guard guard(reader_mutex_);
    if (reader_) reader_->interrupt();
  }
  if (background_.joinable()) background_.join();
  {
    auto lock = lock_database(*db_);
    db_->remove_row_listener(lock, this);
  }
}

void HistoryCache::row_changed(int op, std::string_view /*schema*/, std::string_view table, int64_t rowid) {
  uint8_t which;
  // A project's deletion may empty and refill the three tables in one step each, which reports
  // no row here: the project's own row going is the sign to start again.
  const bool project_gone = op == SQLITE_DELETE && table == "projects";
  if (project_gone) which = kFiles;
  else if (table == "events") which = kEvents;
  else if (table == "snapshots") which = kSnapshots;
  else if (table == "files") which = kFiles;
  else return;
  std::lock_guard guard(changes_mutex_);
  const bool row_by_row =
      !project_gone && (op == SQLITE_INSERT || (op == SQLITE_UPDATE && (which == kFiles || which == kSnapshots)));
  const Change change{which, rowid, op == SQLITE_UPDATE};
  if (logging_ && !load_reset_) {
    // A mirror being loaded in the background from an older snapshot needs this change too.
    if (!row_by_row || load_log_.size() >= kMostChangesKept) {
      load_reset_ = true;
      load_log_.clear();
    } else {
      load_log_.push_back(change);
    }
  }
  if (reset_) return;
  if (!row_by_row || changes_.size() >= kMostChangesKept) {
    reset_ = true;
    changes_.clear();
    return;
  }
  changes_.push_back(change);
}

Status HistoryCache::catch_up(const DatabaseLock& lock) {
  std::vector<Change> changes;
  bool reset;
  {
    std::lock_guard guard(changes_mutex_);
    changes.swap(changes_);
    reset = reset_;
    reset_ = false;
  }
  if (reset) {
    projects_.clear();
    return {};
  }
  if (projects_.empty() || changes.empty()) return {};
  std::vector<ProjectHistory*> targets;
  for (auto& p : projects_) targets.push_back(p.get());
  return apply_changes(lock, std::move(changes), targets);
}

Status HistoryCache::apply_changes(const DatabaseLock& lock, std::vector<Change> changes,
                                   const std::vector<ProjectHistory*>& targets) {
  if (changes.empty()) return {};
  // A row changed twice (or inserted by a transaction that rolled back and again with the same
  // rowid) is read once, as it is now. Files first: versions and events name them.
  // A row inserted and then updated since the last catch-up is new to the mirror: the insert
  // (update false) sorts first and is the one kept.
  std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
    if (a.table != b.table) return a.table < b.table;
    if (a.rowid != b.rowid) return a.rowid < b.rowid;
    return a.update < b.update;
  });
  changes.erase(std::unique(changes.begin(), changes.end(),
                            [](const Change& a, const Change& b) { return a.table == b.table && a.rowid == b.rowid; }),
                changes.end());

  auto project_named = [&](std::string_view id) -> ProjectHistory* {
    for (ProjectHistory* p : targets)
      if (p->project_id == id) return p;
    return nullptr;
  };
  auto project_of_file = [&](const std::string& file_id) -> std::pair<ProjectHistory*, uint32_t> {
    for (ProjectHistory* p : targets) {
      if (!p->detailed) continue;
      const auto found = p->file_index.find(file_id);
      if (found != p->file_index.end()) return {p, found->second};
    }
    return {nullptr, kNoEntry};
  };

  KV_ASSIGN(file_row, lock.prepare("SELECT rowid, id, current_path, original_path, extension, created_at, "
                                   "last_seen_at, status, project_id FROM files WHERE rowid = ?1"));
  KV_ASSIGN(snapshot_row, lock.prepare(std::string("SELECT ") + kSnapshotColumns + " FROM snapshots s WHERE s.rowid = ?1"));
  KV_ASSIGN(event_row, lock.prepare(std::string("SELECT ") + kEventColumns + " FROM events WHERE rowid = ?1"));
  KV_ASSIGN(outside_copy, lock.prepare(kEarliestOutsideCopy));
  std::vector<ProjectHistory*> touched_instants;
  std::vector<ProjectHistory*> recount;
  for (const auto& change : changes) {
    Statement& s = change.table == kFiles ? file_row : (change.table == kSnapshots ? snapshot_row : event_row);
    KV_TRY(s.reset());
    KV_TRY(s.bind_int(1, change.rowid));
    KV_ASSIGN(row, s.step());
    if (!row) continue;  // written by a transaction that rolled back
    sqlite3_stmt* raw = s.raw();
    if (change.table == kFiles) {
      ProjectHistory* p = project_named(column_view(raw, 8));
      if (!p || !p->detailed) continue;
      MirroredFile fresh;
      read_file_columns(raw, 0, fresh);
      const auto found = p->file_index.find(fresh.id);
      p->count_file(fresh.status, 1);
      if (found == p->file_index.end()) {
        p->file_index.emplace(fresh.id, static_cast<uint32_t>(p->files.size()));
        p->files.push_back(std::move(fresh));
      } else {
        auto& file = p->files[found->second];
        p->count_file(file.status, -1);
        fresh.events = std::move(file.events);
        fresh.snapshots = std::move(file.snapshots);
        file = std::move(fresh);
      }
    } else if (change.table == kSnapshots) {
      auto [p, index] = project_of_file(std::string(column_view(raw, 1)));
      for (ProjectHistory* other : targets) {
        if (other == p || !other->detailed || !other->outside_known) continue;
        if (change.update) {
          // A rewritten version of another project: what it held before is not known here, so
          // its copies are asked of the database until the mirror is loaded again.
          other->outside_known = false;
          continue;
        }
        const auto content = other->content_index.find(column_view(raw, 3));
        if (content != other->content_index.end())
          other->count_outside_copy(content->second, sqlite3_column_int64(raw, 8), sqlite3_column_int64(raw, 0));
      }
      if (!p) continue;
      const size_t contents_before = p->contents.size();
      auto snap = read_snapshot_columns(raw, *p);
      if (p->outside_known && p->contents.size() > contents_before) {
        // A content new to the project: other projects may have recorded it already.
        KV_TRY(find_outside_copy(outside_copy, *p, snap.content));
      }
      auto& list = p->files[index].snapshots;
      bool mirrored_before = false;
      if (change.update) {
        // Rewritten in place (a version's file never changes): the old entry goes, the row as
        // it is now takes its place in order.
        const auto old = std::find_if(list.begin(), list.end(),
                                      [&](const MirroredSnapshot& m) { return m.rowid == change.rowid; });
        if (old != list.end()) {
          // What changes is the stored flag; a new content or time has the copies counted again.
          if (old->content != snap.content || old->created_at != snap.created_at) recount.push_back(p);
          mirrored_before = true;
          p->count_version(*old, -1);
          list.erase(old);
        }
      }
      if (!mirrored_before) p->count_copy(snap);
      p->count_version(snap, 1);
      list.insert(std::upper_bound(list.begin(), list.end(), snap, snapshot_before), std::move(snap));
    } else {
      ProjectHistory* p = project_named(column_view(raw, 1));
      if (!p) continue;
      p->instants.push_back(sqlite3_column_int64(raw, 4));
      if (std::find(touched_instants.begin(), touched_instants.end(), p) == touched_instants.end())
        touched_instants.push_back(p);
      if (!p->detailed) continue;
      const uint32_t index = add_event_row(raw, *p);
      if (index == kNoEntry) continue;
      auto& list = p->files[index].events;
      const MirroredEvent added = list.back();
      list.pop_back();
      list.insert(std::upper_bound(list.begin(), list.end(), added, event_before), added);
    }
  }
  for (ProjectHistory* p : touched_instants) std::sort(p->instants.begin(), p->instants.end());
  std::sort(recount.begin(), recount.end());
  recount.erase(std::unique(recount.begin(), recount.end()), recount.end());
  for (ProjectHistory* p : recount) p->recount_copies();
  for (ProjectHistory* p : targets) p->generation = ++generation_counter_;
  return {};
}

Result<ProjectHistory*> HistoryCache::find_or_load(const DatabaseLock& lock, std::string_view project_id,
                                                   bool detail) {
  KV_TRY(catch_up(lock));
  ProjectHistory* project = nullptr;
  for (auto& p : projects_)
    if (p->project_id == project_id) project = p.get();
  if (!project) {
    make_room();
    auto fresh = std::make_unique<ProjectHistory>();
    fresh->project_id = std::string(project_id);
    auto loaded = load_instants_side_by_side(lock, *fresh);
    if (!loaded) return fail(std::move(loaded.error()));
    ++loads_;
    projects_.push_back(std::move(fresh));
    project = projects_.back().get();
  }
  if (detail && !project->detailed) {
    project->generation = ++generation_counter_;
    ++loads_;
    auto loaded = load_details(lock.connection(), *project);
    if (!loaded) {
      project->detailed = false;
      project->files.clear();
      project->file_index.clear();
      return fail(std::move(loaded.error()));
    }
  }
  if (project->generation == 0) project->generation = ++generation_counter_;
  project->last_used = ++use_counter_;
  return project;
}

Status HistoryCache::load_instants_side_by_side(const DatabaseLock& lock, ProjectHistory& project) {
  KV_ASSIGN(events, highest_rowid(lock.connection(), "events"));
  if (events < settings_.split_instants_from_events) return load_instants(lock.connection(), project);
  KV_ASSIGN(span, integer_span(lock.connection(), project.project_id));
  if (!span) return load_instants(lock.connection(), project);
  if (!instants_team_) {
    auto team = ReaderTeam::open(*db_, settings_.instant_readers);
    if (!team) return load_instants(lock.connection(), project);  // an archive in memory
    instants_team_ = std::move(*team);
  }
  KV_TRY(instants_team_->begin_snapshots(lock));
  // More ranges than readers: instants crowded into part of the history leave no reader idle long.
  const auto ranges = split_range(span->first, span->second, settings_.instant_readers * 2);
  std::vector<std::vector<int64_t>> pieces(ranges.size());
  Status read = instants_team_->run(ranges.size(), [&](size_t part, sqlite3* db) {
    return load_instant_range(db, project.project_id, ranges[part].first, ranges[part].second, pieces[part]);
  });
  instants_team_->end_snapshots();
  KV_TRY(read);
  size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  project.instants.clear();
  project.instants.reserve(total);
  for (const auto& piece : pieces) project.instants.insert(project.instants.end(), piece.begin(), piece.end());
  return {};
}

void HistoryCache::make_room() {
  if (projects_.size() < kProjectsKept) return;
  auto oldest = std::min_element(projects_.begin(), projects_.end(),
                                 [](const auto& a, const auto& b) { return a->last_used < b->last_used; });
  projects_.erase(oldest);
}

ProjectHistory* HistoryCache::mirrored(std::string_view project_id) {
  for (auto& p : projects_)
    if (p->project_id == project_id) return p.get();
  return nullptr;
}

Status HistoryCache::open_reader() {
  if (reader_) return {};
  KV_ASSIGN(reader, ApartReader::open(*db_));
  std::lock_guard guard(reader_mutex_);
  reader_ = std::move(reader);
  return {};
}

Status HistoryCache::warm(std::string_view project_id, const std::function<void()>& while_loading) {
  std::lock_guard loading(load_mutex_);
  auto fresh = std::make_unique<ProjectHistory>();
  fresh->project_id = std::string(project_id);
  {
    auto lock = lock_database(*db_);
    KV_TRY(catch_up(lock));
    if (const ProjectHistory* p = mirrored(project_id); p && p->detailed) return {};
    KV_TRY(open_reader());
    // The read transaction's snapshot is taken by its first read, while no write can run; every
    // change from here on is logged for the mirror being loaded.
    KV_TRY(reader_->begin_snapshot(lock));
    std::lock_guard guard(changes_mutex_);
    logging_ = true;
    load_reset_ = false;
    load_log_.clear();
  }
  if (while_loading) while_loading();
  Status loaded = closing_ ? fail(internal_error("the history mirror is closing"))
                           : load_instants(reader_->connection(), *fresh);
  if (loaded) loaded = load_details(reader_->connection(), *fresh);
  reader_->end_snapshot();

  auto lock = lock_database(*db_);
  std::vector<Change> log;
  bool log_reset;
  {
    std::lock_guard guard(changes_mutex_);
    logging_ = false;
    log.swap(load_log_);
    log_reset = load_reset_;
  }
  if (!loaded) return loaded;
  // A row deleted or rewritten meanwhile: the snapshot cannot be brought up to date row by row,
  // and the next use loads the mirror as usual.
  if (log_reset) return {};
  KV_TRY(catch_up(lock));
  if (const ProjectHistory* p = mirrored(project_id); p && p->detailed) return {};
  KV_TRY(apply_changes(lock, std::move(log), {fresh.get()}));
  std::erase_if(projects_, [&](const auto& p) { return p->project_id == project_id; });
  make_room();
  ++loads_;
  fresh->generation = ++generation_counter_;
  fresh->last_used = ++use_counter_;
  projects_.push_back(std::move(fresh));
  return {};
}

void HistoryCache::warm_in_background(std::string project_id) {
  if (closing_ || background_running_.exchange(true)) return;
  if (background_.joinable()) background_.join();  // the last one, finished
  try {
    background_ = std::thread([this, project_id = std::move(project_id)] {
      set_current_thread_name("kelvoran-history-warm");
      if (auto warmed = warm(project_id); !warmed && !closing_) {
        // The first read loads the mirror as usual.
        log_warn("kelvoran_lib::replay", "the history mirror could not be loaded ahead", {{"error", warmed.error().display()}});
      }
      background_running_ = false;
    });
  } catch (const std::system_error&) {
    background_running_ = false;  // no thread: the first read loads it
  }
}

Result<const ProjectHistory*> HistoryCache::instants(const DatabaseLock& lock, std::string_view project_id) {
  KV_ASSIGN(p, find_or_load(lock, project_id, false));
  return p;
}

Result<const ProjectHistory*> HistoryCache::detailed(const DatabaseLock& lock, std::string_view project_id) {
  KV_ASSIGN(p, find_or_load(lock, project_id, true));
  return p;
}

Result<const ProjectHistory*> HistoryCache::ready(const DatabaseLock& lock, std::string_view project_id) {
  KV_TRY(catch_up(lock));
  ProjectHistory* p = mirrored(project_id);
  if (!p || !p->detailed) return nullptr;
  if (p->generation == 0) p->generation = ++generation_counter_;
  p->last_used = ++use_counter_;
  return p;
}

}  // namespace kelvoran
