#include "analysis/ingest/recorder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "analysis/ingest/mime_types.hpp"
#include "analysis/ingest/read_ahead.hpp"
#include "analysis/ingest/recording_batch.hpp"
#include "core/file_sync.hpp"
#include "core/outside_file.hpp"
#include "core/project_key.hpp"
#include "database/record_access.hpp"
#include "database/record_id.hpp"
#include "database/records.hpp"
#include "logging/logger.hpp"
#include "analysis/ingest/ignore_rules.hpp"

namespace kelvoran {
namespace {

constexpr const char* kTarget = "kelvoran_lib::analysis::ingest";

void log_debug(LogMessage message, std::initializer_list<LogField> fields) {
  log_event(LogLevel::Debug, kTarget, message, fields);
}

// A scan dates what it finds at the file's modification time, unless that lies in the future;
// the watcher dates it when it settled.
int64_t version_timestamp(int64_t captured_at, bool from_scan) {
  const int64_t now = unix_millis();
  return from_scan && captured_at <= now ? captured_at : now;
}

// A version found by a scan is never dated before what the record already knows of its file:
// a file put back with an old modification time (a copy that keeps times, an unpacked backup)
// would otherwise date its version before the versions it follows, and the history would put
// them out of order. The floor is the file's last sighting and its newest snapshot.
int64_t version_timestamp_after(int64_t captured_at, bool from_scan, const FileRecord& file,
                                const std::optional<SnapshotRecord>& newest) {
  const int64_t now = unix_millis();
  int64_t floor = file.last_seen_at;
  if (newest) floor = std::max(floor, newest->created_at);
  return std::min(now, std::max(version_timestamp(captured_at, from_scan), floor));
}

EventEvidence recording_evidence(bool from_scan) { return from_scan ? EventEvidence::SCAN : EventEvidence::WATCHER; }

std::string hash_prefix(const std::string& hash) { return truncate_chars(hash, 12); }

Result<std::optional<SnapshotRecord>> newest_snapshot(const Database& db, const std::string& file_id) {
  auto lock = lock_database(db);
  return latest_snapshot_of_file(lock, file_id);
}

// A lock hold for a recording's lookups; with a batch, its statements come from the batch's cache.
DatabaseLock lookup_lock(const Database& db, RecordingBatch* batch) {
  DatabaseLock lock = lock_database(db);
  if (batch) batch->lend_statements(lock);
  return lock;
}

Result<Events> read_back(const Database& db, const std::vector<std::string>& ids) {
  if (ids.empty()) return Events{};
  auto lock = lock_database(db);
  return load_events_by_ids(lock, ids);
}

Status mark_seen_now(const Database& db, const std::string& file_id) {
  auto lock = lock_database(db);
  return mark_file_seen(lock, file_id, unix_millis());
}

Result<std::string> record_revival(const Database& db, const FileRecord& file, const WatchedProject& project,
                                   const SnapshotRecord& newest, bool from_scan, int64_t timestamp) {
  auto lock = lock_database(db);
  KV_ASSIGN(tx, Transaction::begin(lock));
  KV_TRY(mark_file_seen(lock, file.id, timestamp));
  KV_TRY(touch_project(lock, project.project_id));
  NewEvent event;
  event.project_id = project.project_id;
  event.file_id = file.id;
  event.event_type = EventType::CREATE;
  event.timestamp = timestamp;
  event.new_path = file.current_path;
  event.snapshot_id = newest.id;
  event.evidence = recording_evidence(from_scan);
  KV_ASSIGN(inserted, insert_event(lock, event));
  KV_TRY(tx.commit());
  return inserted.id;
}

// The most recently seen deleted identity at this key, if any.
Result<std::optional<FileRecord>> deleted_identity_at(const DatabaseLock& lock, const std::string& project_id,
                                                      const std::string& key) {
  KV_ASSIGN(stmt, lock.prepare(std::string("SELECT ") + FILE_COLUMNS +
                               " FROM files WHERE project_id = ?1 AND current_path = ?2 AND status = 'DELETED'"
                               " ORDER BY last_seen_at DESC LIMIT 1"));
  KV_TRY(stmt.bind_text(1, project_id));
  KV_TRY(stmt.bind_text(2, key));
  KV_ASSIGN(row, stmt.step());
  if (!row) return std::optional<FileRecord>();
  return std::optional<FileRecord>(map_file_row(stmt));
}

Result<bool> identity_held_content(const DatabaseLock& lock, const std::string& file_id,
                                   const std::string& content_hash) {
  KV_ASSIGN(stmt, lock.prepare("SELECT COUNT(*) FROM snapshots WHERE file_id = ?1 AND content_hash = ?2"));
  KV_TRY(stmt.bind_text(1, file_id));
  KV_TRY(stmt.bind_text(2, content_hash));
  KV_ASSIGN(row, stmt.step());
  return row && stmt.column_int(0) > 0;
}

FileRecord new_identity_record(const WatchedProject& project, const std::string& key, int64_t timestamp) {
  FileRecord file;
  file.id = new_record_id("fil");
  file.project_id = project.project_id;
  file.current_path = key;
  file.original_path = key;
  file.extension = lowercase_extension(key);
  file.created_at = timestamp;
  file.last_seen_at = timestamp;
  file.status = FileStatus::ACTIVE;
  return file;
}

// Commits the identity's row on its own, for a version that is not written with a batch.
Result<FileRecord> insert_new_identity(const Database& db, const FileRecord& file, bool& inserted) {
  inserted = false;
  auto lock = lock_database(db);
  // Another thread (the watcher and a rescan of the same project) may have given the key an
  // identity since it was looked up; the version then belongs to that one.
  KV_ASSIGN(live, find_live_file_at_path(lock, file.project_id, file.current_path));
  if (live) return std::move(*live);
  KV_TRY(insert_identity_row(lock, file));
  inserted = true;
  return file;
}

// Marks a live identity deleted inside the caller's transaction; the event id.
Result<std::string> write_deletion(const DatabaseLock& lock, const std::string& project_id, const std::string& file_id,
                                   const std::string& key, const std::optional<std::string>& newest_snapshot_id,
                                   int64_t timestamp, EventEvidence evidence, bool* deleted) {
  KV_ASSIGN(stmt, lock.prepare("UPDATE files SET status = 'DELETED', last_seen_at = ?2 "
                               "WHERE id = ?1 AND status = 'ACTIVE' AND current_path = ?3"));
  KV_TRY(stmt.bind_text(1, file_id));
  KV_TRY(stmt.bind_int(2, timestamp));
  KV_TRY(stmt.bind_text(3, key));
  KV_ASSIGN(changed, stmt.execute());
  *deleted = changed > 0;
  if (!*deleted) return std::string();
  KV_TRY(touch_project(lock, project_id));
  NewEvent event;
  event.project_id = project_id;
  event.file_id = file_id;
  event.event_type = EventType::DELETE;
  event.timestamp = timestamp;
  event.previous_path = key;
  event.previous_snapshot_id = newest_snapshot_id;
  event.evidence = evidence;
  KV_ASSIGN(inserted, insert_event(lock, event));
  return inserted.id;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void log_changed_while_recorded(const std::string& path, const std::string& reason) {
  log_warn(kTarget, "the file changed while it was being recorded; skipping this version",
           {{"path", path}, {"reason", reason}});
}

// The file opened for reading, or none when the path no longer names a regular file (a FIFO, a
// device or a folder took its place since it was looked at): nothing is recorded for it.
Result<std::optional<OutsideFile>> open_watched_file(const std::string& path) {
  auto opened = open_outside_file(path, FinalLink::Follow);
  if (opened) return std::optional<OutsideFile>(std::move(*opened));
  if (opened.error().kind == ErrorKind::Invalid) return std::optional<OutsideFile>();
  return fail(std::move(opened.error()));
}

// Hashed by streaming, at most one byte beyond the size it had when opened: a file that grows
// while it is hashed is not recorded now (its growth brings a later change), and never read for ever.
Result<std::optional<FileDigest>> hash_watched_file(const std::string& path) {
  KV_ASSIGN(opened, open_watched_file(path));
  if (!opened) return std::optional<FileDigest>();
  KV_ASSIGN(digest, hash_descriptor(opened->fd.get(), path, read_limit_for(opened->size)));
  if (digest.size != opened->size) {
    log_changed_while_recorded(path, "it grew while it was hashed");
    return std::optional<FileDigest>();
  }
  return std::optional<FileDigest>(std::move(digest));
}

// Hashes the file; a file small enough to be kept is copied into staging in the same pass (the
// copy is not synced yet: it becomes durable only if it is kept), reading at most one byte beyond
// the object size limit, so a file that never ends cannot fill the staging folder. When staging
// itself fails (the archive's disk, not the file), the file is only hashed, and the copy is tried
// again the usual way. None: nothing to record now (see open_watched_file, hash_watched_file).
Result<std::optional<FileDigest>> read_once(Recorder& recorder, const std::string& path, StagedChange& change) {
  const uint64_t limit = recorder.settings().max_object_bytes;
  KV_ASSIGN(opened, open_watched_file(path));
  if (!opened) return std::optional<FileDigest>();
  if (opened->size <= limit) {
    auto staged = stage_object_unsynced(recorder.store()->staging(), opened->fd.release(), path, read_limit_for(limit));
    if (staged) {
      if (staged->size() > limit) {
        log_changed_while_recorded(path, "it grew past the object size limit while it was read");
        return std::optional<FileDigest>();
      }
      FileDigest digest{staged->content_hash(), staged->size()};
      change.staged.emplace(std::move(*staged));
      return std::optional<FileDigest>(std::move(digest));
    }
    if (staged.error().kind == ErrorKind::IoAt && staged.error().path == path) return fail(std::move(staged.error()));
  }
  opened.reset();
  return hash_watched_file(path);
}

// Makes a version's staged copy durable and moves it to its address (folders synced); the
// object may then be found present by the caller's confirmation under the lock.
Status place_staged_now(StagedObject staged, const ObjectStore& store, const std::string& content_hash) {
  const std::string temp = staged.temp_path();
  const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(io_error_at(temp, errno));
  Status synced = sync_descriptor(fd, temp);
  ::close(fd);
  KV_TRY(synced);
  KV_TRY(admit_staged_object(std::move(staged), store.root(), content_hash));
  return {};
}

}  // namespace

void register_own_write(Recorder& recorder, const std::string& project_id, const std::string& key,
                        const std::string& content_hash) {
  const MonotonicInstant now = recorder.monotonic_now();
  recorder.own_writes().add(OwnWriteMarker{project_id, key, content_hash, now}, now);
}

bool consume_own_write(Recorder& recorder, const std::string& project_id, const std::string& key,
                       const std::string& content_hash) {
  return recorder.own_writes().consume(project_id, key, content_hash, recorder.monotonic_now());
}

Status touch_file(const Database& db, const std::string& file_id) { return mark_seen_now(db, file_id); }

Result<FileRecord> load_file_by_id(const Database& db, const std::string& file_id) {
  auto lock = lock_database(db);
  return load_file(lock, file_id);
}

Result<Events> record_change(Recorder& recorder, const WatchedProject& project, const std::string& key,
                             bool from_scan, RecordingBatch* batch, AheadRead* ahead) {
  if (is_ignored(key)) return Events{};
  const auto path = resolve_relative_path(project.root, key);
  if (!path) {
    log_warn(kTarget, "refusing a key that is not a plain descendant of the project", {{"key", key}});
    return Events{};
  }
  // A batch holds the claims of its versions until it is flushed: before waiting for a key
  // another thread holds, this thread's own batch is flushed, so no two batches wait for each other.
  std::optional<KeyClaims::Claim> claim;
  if (batch) claim = recorder.key_claims().try_claim(project.project_id, key);
  if (!claim) {
    if (batch) KV_TRY(batch->flush());
    claim.emplace(recorder.key_claims().claim(project.project_id, key));
  }
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return Events{};
    return fail(io_error_at(*path, err));
  }
  if (!S_ISREG(st.st_mode)) return Events{};
  const int64_t captured_at = unix_millis(st.st_mtim);
  const Database& db = *recorder.database();

  std::optional<FileRecord> live;
  {
    auto lock = lookup_lock(db, batch);
    KV_ASSIGN(found, find_live_file_at_path(lock, project.project_id, key));
    live = std::move(found);
  }
  if (live) {
    auto lock = lookup_lock(db, batch);
    KV_ASSIGN(newest, latest_snapshot_of_file(lock, live->id));
    if (newest && newest->size == static_cast<int64_t>(st.st_size) && newest->captured_at == captured_at) {
      KV_TRY(mark_file_seen(lock, live->id, unix_millis()));
      return Events{};
    }
  }

  StagedChange change;
  change.batch = batch;
  std::optional<FileDigest> read;
  if (ahead && ahead->still_describes(st)) {
    read = ahead->digest;
    change.staged.emplace(std::move(ahead->staged));
  } else {
    KV_ASSIGN(read_now, read_once(recorder, *path, change));
    read = std::move(read_now);
  }
  if (!read) return Events{};
  const FileDigest& digest = *read;
  change.claim = std::move(claim);
  if (!live) {
    return resolve_identity(recorder, project, key, digest.content_hash, digest.size, captured_at, from_scan, &change);
  }
  return record_version(recorder, project, *live, digest.content_hash, digest.size, captured_at, from_scan, false,
                        &change);
}

Result<Events> resolve_identity(Recorder& recorder, const WatchedProject& project, const std::string& key,
                                const std::string& content_hash, uint64_t size, int64_t captured_at,
                                bool from_scan, StagedChange* change) {
  const Database& db = *recorder.database();
  if (consume_own_write(recorder, project.project_id, key, content_hash)) {
    log_debug("recognised our own write of a restored file", {{"path", key}});
    auto lock = lock_database(db);
    KV_ASSIGN(live, find_live_file_at_path(lock, project.project_id, key));
    if (live) KV_TRY(mark_file_seen(lock, live->id, unix_millis()));
    return Events{};
  }

  if (auto departure = recorder.departures().take_content_match(project.project_id, content_hash)) {
    log_info(kTarget, "resolved a departure as a move by content match", {{"from", departure->key}, {"to", key}});
    KV_ASSIGN(events, record_rename(recorder, project, departure->file_id, departure->key, key,
                                    EventEvidence::CONTENT_MATCH, unix_millis()));
    {
      auto lock = lock_database(db);
      KV_TRY(mark_file_seen(lock, departure->file_id, unix_millis()));
    }
    KV_ASSIGN(moved, load_file_by_id(db, departure->file_id));
    KV_ASSIGN(version,
              record_version(recorder, project, moved, content_hash, size, captured_at, from_scan, false, change));
    events.insert(events.end(), version.begin(), version.end());
    return events;
  }

  std::optional<FileRecord> lineage;
  {
    auto lock = lookup_lock(db, change ? change->batch : nullptr);
    KV_ASSIGN(deleted, deleted_identity_at(lock, project.project_id, key));
    if (deleted) {
      KV_ASSIGN(held, identity_held_content(lock, deleted->id, content_hash));
      if (held) {
        log_info(kTarget, "content matches a version this identity previously held; restoring its lineage",
                 {{"path", key}});
        lineage = std::move(deleted);
      } else {
        log_info(kTarget, "a deleted file held this path, but the new content is unrelated; starting a new identity",
                 {{"path", key}});
      }
    }
  }

  const int64_t timestamp = version_timestamp(captured_at, from_scan);
  if (lineage) {
    // The identity becomes ACTIVE again inside the version's own transaction, together with its
    // CREATE, so a version skipped below leaves it deleted and the next recording retries.
    return record_version(recorder, project, *lineage, content_hash, size, captured_at, from_scan, true, change);
  }
  FileRecord fresh = new_identity_record(project, key, timestamp);
  if (change) {
    // Its row is written by record_version: with the version's rows when they join a batch.
    change->new_identity = true;
    change->identity_unwritten = true;
    return record_version(recorder, project, fresh, content_hash, size, captured_at, from_scan, false, change);
  }
  bool inserted = false;
  KV_ASSIGN(created, insert_new_identity(db, fresh, inserted));
  return record_version(recorder, project, created, content_hash, size, captured_at, from_scan, false, change);
}

Result<Events> record_version(Recorder& recorder, const WatchedProject& project, const FileRecord& file,
                              const std::string& content_hash, uint64_t size, int64_t captured_at, bool from_scan,
                              bool revived, StagedChange* change) {
  const Database& db = *recorder.database();
  const std::string& path_key = file.current_path;
  const bool unwritten = change && change->identity_unwritten;
  if (consume_own_write(recorder, project.project_id, path_key, content_hash)) {
    log_debug("recognised our own write; the restore already recorded it", {{"path", path_key}});
    if (!unwritten) KV_TRY(mark_seen_now(db, file.id));
    return Events{};
  }

  const uint64_t limit = recorder.settings().max_object_bytes;
  const bool retain = size <= limit;
  // The bytes were staged while they were hashed. Content not yet stored joins the batch, if
  // there is one; decided once here, since another recording may store the same content meanwhile.
  const bool staged_matches = change && change->staged && change->staged->content_hash() == content_hash;
  const bool joins_batch =
      retain && staged_matches && change->batch && !object_file_present(recorder.store()->root(), content_hash);
  if (unwritten && !joins_batch) {
    change->identity_unwritten = false;
    bool inserted = false;
    KV_ASSIGN(created, insert_new_identity(db, file, inserted));
    change->new_identity = inserted;
    return record_version(recorder, project, created, content_hash, size, captured_at, from_scan, revived, change);
  }

  std::optional<SnapshotRecord> newest;
  if (!change || !change->new_identity) {
    KV_ASSIGN(found, newest_snapshot(db, file.id));
    newest = std::move(found);
  }
  if (newest && newest->content_hash == content_hash) {
    if (!revived) {
      KV_TRY(touch_file(db, file.id));
      log_debug("content unchanged; no snapshot recorded", {{"path", path_key}});
      return Events{};
    }
    const int64_t timestamp = version_timestamp_after(captured_at, from_scan, file, newest);
    KV_ASSIGN(event_id, record_revival(db, file, project, *newest, from_scan, timestamp));
    log_info(kTarget, "a deleted file returned with the content it already had", {{"path", path_key}});
    return read_back(db, {event_id});
  }

  const EventType type = (!newest || revived) ? EventType::CREATE : EventType::MODIFY;
  const int64_t timestamp = version_timestamp_after(captured_at, from_scan, file, newest);

  NewSnapshot snapshot;
  snapshot.file_id = file.id;
  snapshot.content_hash = content_hash;
  snapshot.size = static_cast<int64_t>(size);
  snapshot.mime_type = mime_type_for_path(path_key);
  snapshot.extension = lowercase_extension(path_key);
  snapshot.stored = retain;
  snapshot.captured_at = captured_at;
  snapshot.created_at = timestamp;

  NewEvent event;
  event.project_id = project.project_id;
  event.file_id = file.id;
  event.event_type = type;
  event.timestamp = timestamp;
  event.new_path = path_key;
  if (newest) event.previous_snapshot_id = newest->id;
  event.evidence = recording_evidence(from_scan);

  std::string event_id;
  // Snapshot, file, project and event in one transaction.
  auto write_version = [&](const DatabaseLock& lock, std::optional<int64_t> stored_size) -> Status {
    KV_ASSIGN(tx, Transaction::begin(lock));
    KV_ASSIGN(inserted, write_version_rows(lock, snapshot, event, timestamp, stored_size));
    KV_TRY(tx.commit());
    event_id = inserted;
    return {};
  };

  if (!retain) {
    log_warn(kTarget, "file exceeds the object size limit; recording the version without retaining its bytes",
             {{"path", path_key}, {"size", std::to_string(size)}, {"limit", std::to_string(limit)}});
    auto lock = lock_database(db);
    KV_TRY(write_version(lock, std::nullopt));
  } else {
    const auto source = resolve_relative_path(project.root, path_key);
    if (!source) return fail(invalid(fmt::format("recorded path for file {} is not inside the project", file.id)));
    // A batch takes the version and writes it once the batch's bytes are durable; content
    // already stored drops the copy; alone, the copy is made durable and placed now. The
    // confirmation below then finds it in the store.
    if (joins_batch) {
      PendingVersion pending;
      pending.project_id = project.project_id;
      pending.path_key = path_key;
      pending.source_path = *source;
      pending.content_hash = content_hash;
      pending.size = size;
      pending.snapshot = snapshot;
      pending.event = event;
      pending.timestamp = timestamp;
      pending.staged = std::move(*change->staged);
      change->staged.reset();
      pending.claim = std::move(change->claim);
      if (unwritten) {
        pending.identity = file;
        pending.identity->last_seen_at = timestamp;  // written seen at its first version's time
      }
      change->identity_unwritten = false;
      change->batch->add(std::move(pending));
      if (change->batch->full()) KV_TRY(change->batch->flush());
      return Events{};
    }
    if (staged_matches) {
      StagedObject staged = std::move(*change->staged);
      change->staged.reset();
      if (!object_file_present(recorder.store()->root(), content_hash)) {
        if (auto placed = place_staged_now(std::move(staged), *recorder.store(), content_hash); !placed) {
          log_warn(kTarget, "could not copy content into the object store; skipping this version",
                   {{"path", path_key}, {"error", placed.error().display()}});
          return Events{};
        }
      }
    }
    // The bytes are confirmed present in the same lock hold that writes the snapshot naming them.
    auto admitted = store_or_confirm_under_lock(
        db, *recorder.store(), SourceFile{*source, size, FinalLink::Follow}, content_hash,
        [&](const DatabaseLock& lock, const ObjectAdmission& admission) {
          return write_version(lock, static_cast<int64_t>(admission.size));
        });
    if (!admitted) {
      const EngineError& error = admitted.error();
      if (error.kind == ErrorKind::IoAt || error.kind == ErrorKind::Io) {
        log_warn(kTarget, "could not copy content into the object store; skipping this version",
                 {{"path", path_key}, {"error", error.display()}});
        return Events{};
      }
      if (error.kind == ErrorKind::Conflict) {
        log_changed_while_recorded(path_key, error.detail);
        return Events{};
      }
      return fail(error);
    }
    if (admitted->already_present) {
      log_debug("content already in the object store; deduplicated",
                {{"path", path_key}, {"hash", hash_prefix(content_hash)}});
    }
  }

  log_info(kTarget, "recorded a version",
           {{"path", path_key}, {"kind", std::string(event_type_text(type))}, {"size", std::to_string(size)}});
  if (retain) recorder.offer_to_memory_index(content_hash);
  return read_back(db, {event_id});
}

Result<Events> record_rename(Recorder& recorder, const WatchedProject& project, const std::string& file_id,
                             const std::string& from_key, const std::string& to_key, EventEvidence evidence,
                             int64_t timestamp) {
  if (from_key == to_key) return Events{};
  const Database& db = *recorder.database();
  KV_ASSIGN(newest, newest_snapshot(db, file_id));

  std::vector<std::string> ids;
  {
    auto lock = lock_database(db);
    KV_ASSIGN(tx, Transaction::begin(lock));
    // Another identity living at the destination (a move over a tracked file, an atomic save) is
    // written as deleted first, so the live-path index never sees two files at one key.
    KV_ASSIGN(occupant, find_live_file_at_path(lock, project.project_id, to_key));
    if (occupant && occupant->id != file_id) {
      KV_ASSIGN(occupant_newest, latest_snapshot_of_file(lock, occupant->id));
      const std::optional<std::string> occupant_snapshot =
          occupant_newest ? std::optional<std::string>(occupant_newest->id) : std::nullopt;
      bool deleted = false;
      KV_ASSIGN(deletion, write_deletion(lock, project.project_id, occupant->id, to_key, occupant_snapshot, timestamp,
                                         evidence, &deleted));
      if (deleted) ids.push_back(deletion);
    }
    KV_ASSIGN(update, lock.prepare("UPDATE files SET current_path = ?2, extension = ?3, last_seen_at = ?4, "
                                   "status = 'ACTIVE' WHERE id = ?1"));
    KV_TRY(update.bind_text(1, file_id));
    KV_TRY(update.bind_text(2, to_key));
    KV_TRY(update.bind_optional_text(3, lowercase_extension(to_key)));
    KV_TRY(update.bind_int(4, timestamp));
    KV_ASSIGN(changed, update.execute());
    if (changed == 0) return Events{};  // the identity is gone; the transaction rolls back
    KV_TRY(touch_project(lock, project.project_id));
    NewEvent event;
    event.project_id = project.project_id;
    event.file_id = file_id;
    event.event_type = EventType::RENAME;
    event.timestamp = timestamp;
    event.previous_path = from_key;
    event.new_path = to_key;
    if (newest) {
      event.previous_snapshot_id = newest->id;
      event.snapshot_id = newest->id;
    }
    event.evidence = evidence;
    KV_ASSIGN(inserted, insert_event(lock, event));
    KV_TRY(tx.commit());
    ids.push_back(inserted.id);
  }
  if (ids.size() > 1) log_info(kTarget, "recorded a deletion", {{"path", to_key}});
  log_info(kTarget, "recorded a rename", {{"from", from_key}, {"to", to_key}});
  return read_back(db, ids);
}

Status enqueue_departure(Recorder& recorder, const std::string& project_id, const FileRecord& file,
                         EventEvidence evidence) {
  KV_ASSIGN(newest, newest_snapshot(*recorder.database(), file.id));
  Departure departure;
  departure.project_id = project_id;
  departure.file_id = file.id;
  departure.key = file.current_path;
  if (newest) {
    departure.snapshot_id = newest->id;
    departure.content_hash = newest->content_hash;
  }
  departure.at = recorder.monotonic_now();
  departure.at_millis = unix_millis();
  departure.evidence = evidence;
  recorder.departures().push(std::move(departure));
  return {};
}

Result<Events> write_departures(Recorder& recorder, const WatchedProject& project) {
  const Database& db = *recorder.database();
  const auto due = recorder.departures().take_due(project.project_id, recorder.monotonic_now(),
                                                  recorder.settings().rename_correlation);
  std::vector<std::string> ids;
  for (const Departure& departure : due) {
    const auto path = resolve_relative_path(project.root, departure.key);
    if (!path) {
      log_warn(kTarget, "refusing a departure path outside the project", {{"path", departure.key}});
      continue;
    }
    if (is_regular_file(*path)) {
      log_debug("path returned before the deletion was written", {{"path", departure.key}});
      continue;
    }
    bool deleted = false;
    std::string event_id;
    {
      auto lock = lock_database(db);
      KV_ASSIGN(tx, Transaction::begin(lock));
      KV_ASSIGN(written, write_deletion(lock, project.project_id, departure.file_id, departure.key,
                                        departure.snapshot_id, departure.at_millis, departure.evidence, &deleted));
      if (!deleted) continue;  // moved or deleted meanwhile; nothing to write
      KV_TRY(tx.commit());
      event_id = std::move(written);
    }
    log_info(kTarget, "recorded a deletion", {{"path", departure.key}});
    ids.push_back(std::move(event_id));
  }
  return read_back(db, ids);
}

}  // namespace kelvoran
