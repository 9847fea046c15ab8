#include "replay/history_cache.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <system_error>

#include "core/fatal.hpp"
#include "core/thread_name.hpp"
#include "logging/logger.hpp"
#include "replay/history_load.hpp"
#include "replay/history_rows.hpp"

namespace kelvoran {
namespace {

constexpr uint8_t kFiles = 0;
constexpr uint8_t kSnapshots = 1;
constexpr uint8_t kEvents = 2;
// Past this many unapplied changes the mirror is dropped instead of caught up.
constexpr size_t kMostChangesKept = 200'000;

using namespace history_rows;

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
  return add_content(std::string(hash));
}

uint32_t ProjectHistory::take_content(std::string&& hash) {
  const auto found = content_index.find(hash);
  if (found != content_index.end()) return found->second;
  return add_content(std::move(hash));
}

uint32_t ProjectHistory::add_content(std::string&& hash) {
  const auto index = static_cast<uint32_t>(contents.size());
  content_index.emplace(hash, index);
  contents.push_back(std::move(hash));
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

uint32_t ProjectHistory::intern_label(std::optional<std::string_view> text) {
  if (!text) return 0;
  const auto found = label_index.find(*text);
  if (found != label_index.end()) return found->second;
  const auto index = static_cast<uint32_t>(labels.size());
  labels.emplace_back(*text);
  label_index.emplace(*text, index);
  return index;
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
    if (load_team_) load_team_->interrupt();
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
  row_changes_.fetch_add(1);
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
    auto loaded = read_instants(lock, *fresh);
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

Status HistoryCache::read_instants(const DatabaseLock& lock, ProjectHistory& project) {
  KV_ASSIGN(events, highest_rowid(lock.connection(), "events"));
  if (events < settings_.split_instants_from_events) return load_instants(lock.connection(), project);
  // Opened for this read alone: the readers' page caches are not kept between loads.
  auto team = ReaderTeam::open(*db_, settings_.instant_readers);
  if (!team) return load_instants(lock.connection(), project);  // an archive in memory
  KV_TRY((*team)->begin_snapshots(lock));
  return load_instants_side_by_side(**team, project);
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

Status HistoryCache::open_load_team(size_t readers) {
  KV_ASSIGN(team, ReaderTeam::open(*db_, readers));
  std::lock_guard guard(reader_mutex_);
  load_team_ = std::move(team);
  return {};
}

void HistoryCache::close_load_team() {
  std::unique_ptr<ReaderTeam> team;
  std::lock_guard guard(reader_mutex_);
  team.swap(load_team_);
}

Status HistoryCache::warm(std::string_view project_id, const std::function<void()>& while_loading) {
  std::lock_guard loading(load_mutex_);
  auto fresh = std::make_unique<ProjectHistory>();
  fresh->project_id = std::string(project_id);
  bool instants_first = false;
  {
    auto lock = lock_database(*db_);
    KV_TRY(catch_up(lock));
    const ProjectHistory* known = mirrored(project_id);
    if (known && known->detailed) return {};
    KV_ASSIGN(events, highest_rowid(lock.connection(), "events"));
    const bool large = events >= settings_.split_load_from_events;
    KV_TRY(open_load_team(large ? settings_.load_readers : 1));
    instants_first = large && !known && load_team_->size() > 1;
    // Every reader's snapshot is taken on this one hold, while no write can run; every change
    // from here on is logged for the mirror being loaded.
    if (auto begun = load_team_->begin_snapshots(lock); !begun) {
      close_load_team();
      return begun;
    }
    std::lock_guard guard(changes_mutex_);
    logging_ = true;
    load_reset_ = false;
    load_log_.clear();
  }
  if (while_loading) while_loading();
  // Each range also stops once the cache is closing: an interrupt misses a reader between two
  // statements.
  auto before_part = [this](size_t part) -> Status {
    if (closing_) return fail(internal_error("the history mirror is closing"));
    return settings_.before_load_part ? settings_.before_load_part(part) : Status{};
  };
  // Should the early instants fail, the full load below still runs and tells.
  if (instants_first && !closing_) (void)install_instants_first(project_id);
  Status loaded = closing_ ? fail(internal_error("the history mirror is closing"))
                           : load_history(*load_team_, *fresh, before_part);
  // The readers and their page caches are held only while loading.
  close_load_team();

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

Status HistoryCache::install_instants_first(std::string_view project_id) {
  auto early = std::make_unique<ProjectHistory>();
  early->project_id = std::string(project_id);
  KV_TRY(load_instants_side_by_side(*load_team_, *early));
  auto lock = lock_database(*db_);
  std::vector<Change> log;
  {
    std::lock_guard guard(changes_mutex_);
    // A row deleted or rewritten meanwhile: the first read loads the instants as usual.
    if (load_reset_) return {};
    log = load_log_;  // a copy: the rest of the load needs the same changes
  }
  KV_TRY(catch_up(lock));
  if (mirrored(project_id)) return {};
  KV_TRY(apply_changes(lock, std::move(log), {early.get()}));
  make_room();
  early->generation = ++generation_counter_;
  early->last_used = ++use_counter_;
  projects_.push_back(std::move(early));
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

Result<const ProjectHistory*> HistoryCache::mirrored_now(const DatabaseLock& lock, std::string_view project_id,
                                                          bool detail) {
  KV_TRY(catch_up(lock));
  ProjectHistory* p = mirrored(project_id);
  if (!p || (detail && !p->detailed)) return nullptr;
  if (p->generation == 0) p->generation = ++generation_counter_;
  p->last_used = ++use_counter_;
  return p;
}

Result<const ProjectHistory*> HistoryCache::instants_if_mirrored(const DatabaseLock& lock, std::string_view project_id) {
  return mirrored_now(lock, project_id, false);
}

Result<const ProjectHistory*> HistoryCache::ready(const DatabaseLock& lock, std::string_view project_id) {
  return mirrored_now(lock, project_id, true);
}

}  // namespace kelvoran
