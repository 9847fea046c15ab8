#include "analysis/ingest/recording_batch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/clock.hpp"
#include "core/file_sync.hpp"
#include "logging/logger.hpp"

namespace kelvoran {
namespace {

constexpr const char* kTarget = "kelvoran_lib::analysis::ingest";

// From this many files or folders on, one syncfs of the store's file system makes them all
// durable at the cost of one journal commit, instead of one commit per file or folder. But a
// syncfs also writes back everything else waiting on that file system, and during a burst of
// copies (the very moment a batch is small: the first files settle while the rest still
// arrive) that is every copied file so far: far more than a few dozen commits.
constexpr size_t kWholeFileSystemFrom = 64;

Status sync_file_system_of(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(io_error_at(folder, errno));
  const int synced = ::syncfs(fd);
  const int err = errno;
  ::close(fd);
  if (synced != 0) return fail(io_error_at(folder, err));
  return {};
}

Status sync_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(io_error_at(path, errno));
  Status synced = sync_descriptor(fd, path);
  ::close(fd);
  return synced;
}

void skip_version(const PendingVersion& version, const EngineError& error, size_t& skipped) {
  log_warn(kTarget, "could not copy content into the object store; skipping this version",
           {{"path", version.path_key}, {"error", error.display()}});
  ++skipped;
}

}  // namespace

Status insert_identity_row(const DatabaseLock& lock, const FileRecord& file) {
  KV_ASSIGN(stmt, lock.prepare("INSERT INTO files (id, project_id, current_path, original_path, extension, "
                               "created_at, last_seen_at, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  KV_TRY(stmt.bind_text(1, file.id));
  KV_TRY(stmt.bind_text(2, file.project_id));
  KV_TRY(stmt.bind_text(3, file.current_path));
  KV_TRY(stmt.bind_text(4, file.original_path));
  KV_TRY(stmt.bind_optional_text(5, file.extension));
  KV_TRY(stmt.bind_int(6, file.created_at));
  KV_TRY(stmt.bind_int(7, file.last_seen_at));
  KV_TRY(stmt.bind_text(8, file_status_text(file.status)));
  KV_TRY(stmt.execute());
  return {};
}

Result<std::string> write_version_rows(const DatabaseLock& lock, NewSnapshot& snapshot, NewEvent& event,
                                       int64_t timestamp, std::optional<int64_t> stored_size) {
  snapshot.stored_size = stored_size;
  KV_ASSIGN(written, insert_snapshot(lock, snapshot));
  KV_TRY(mark_file_seen(lock, snapshot.file_id, timestamp));
  KV_TRY(touch_project(lock, event.project_id));
  event.snapshot_id = written.id;
  KV_ASSIGN(inserted, insert_event(lock, event));
  return inserted.id;
}

RecordingBatch::~RecordingBatch() {
  if (!statements_) return;
  auto lock = lock_database(*recorder_.database());
  statements_.reset();
}

void RecordingBatch::lend_statements(DatabaseLock& lock) {
  if (!statements_) statements_.emplace(lock.connection());
  lock.reuse_statements(*statements_);
}

void RecordingBatch::add(PendingVersion version) {
  pending_bytes_ += version.size;
  pending_.push_back(std::move(version));
  ++added_;
}

Events RecordingBatch::take_ready() {
  Events out = std::move(ready_);
  ready_.clear();
  return out;
}

Result<std::optional<std::string>> RecordingBatch::write_rows(const DatabaseLock& lock, PendingVersion& version,
                                                              int64_t stored_size) {
  // A rename (the watcher's, or a rescan's) may have moved another file over this path since its
  // bytes were read: that file replaced them, and the path cannot hold two live identities.
  KV_ASSIGN(occupant, find_live_file_at_path(lock, version.project_id, version.path_key));
  if (occupant && occupant->id != version.snapshot.file_id) {
    log_warn(kTarget, "the file changed while it was being recorded; skipping this version",
             {{"path", version.path_key}, {"reason", "another file was moved to its path"}});
    ++skipped_;
    return std::optional<std::string>();
  }
  // A new identity's row is written already seen at the version's time; the project is touched
  // once for the whole batch (touch_projects).
  if (version.identity) KV_TRY(insert_identity_row(lock, *version.identity));
  version.snapshot.stored_size = stored_size;
  KV_ASSIGN(snapshot, insert_snapshot(lock, version.snapshot));
  if (!version.identity) KV_TRY(mark_file_seen(lock, version.snapshot.file_id, version.timestamp));
  version.event.snapshot_id = snapshot.id;
  KV_ASSIGN(event, insert_event(lock, version.event));
  return std::optional<std::string>(std::move(event.id));
}

Status RecordingBatch::touch_projects(const DatabaseLock& lock, const std::vector<PendingVersion>& batch,
                                      const std::vector<size_t>& written) {
  std::set<std::string_view> touched;
  for (size_t i : written) {
    if (touched.insert(batch[i].project_id).second) KV_TRY(touch_project(lock, batch[i].project_id));
  }
  return {};
}

Result<std::optional<std::string>> RecordingBatch::write_from_source(PendingVersion& version) {
  std::optional<std::string> event_id;
  auto admitted = store_or_confirm_under_lock(
      *recorder_.database(), *recorder_.store(), SourceFile{version.source_path, version.size, FinalLink::Follow},
      version.content_hash,
      [&](const DatabaseLock& lock, const ObjectAdmission& admission) -> Status {
        KV_ASSIGN(tx, Transaction::begin(lock));
        KV_ASSIGN(id, write_rows(lock, version, static_cast<int64_t>(admission.size)));
        if (id) KV_TRY(touch_project(lock, version.project_id));
        KV_TRY(tx.commit());
        event_id = std::move(id);
        return {};
      });
  if (admitted) return event_id;
  const EngineError& error = admitted.error();
  if (error.kind == ErrorKind::Conflict) {
    // The file holds other bytes now; the watcher records those as the next version.
    log_warn(kTarget, "the file changed while it was being recorded; skipping this version",
             {{"path", version.path_key}, {"reason", error.detail}});
    ++skipped_;
    return std::optional<std::string>();
  }
  if (error.kind == ErrorKind::IoAt || error.kind == ErrorKind::Io) {
    skip_version(version, error, skipped_);
    return std::optional<std::string>();
  }
  return fail(error);
}

Status RecordingBatch::flush() {
  if (pending_.empty()) return {};
  std::vector<PendingVersion> batch = std::move(pending_);
  pending_.clear();
  pending_bytes_ = 0;
  const ObjectStore& store = *recorder_.store();

  // 1. The staged bytes become durable before any of them gets an address in the store: an
  //    object at its address is trusted by its name from then on.
  std::vector<bool> usable(batch.size(), true);
  if (batch.size() >= kWholeFileSystemFrom) {
    if (auto synced = sync_file_system_of(store.staging()); !synced) {
      for (const auto& version : batch) skip_version(version, synced.error(), skipped_);
      return {};
    }
  } else {
    for (size_t i = 0; i < batch.size(); ++i) {
      if (auto synced = sync_file(batch[i].staged.temp_path()); !synced) {
        skip_version(batch[i], synced.error(), skipped_);
        usable[i] = false;
      }
    }
  }

  // 2. Into place; each touched folder is made durable once, after every rename.
  std::set<std::string> folders;
  std::vector<int64_t> stored_sizes(batch.size(), 0);
  for (size_t i = 0; i < batch.size(); ++i) {
    if (!usable[i]) continue;
    auto admitted = admit_staged_object_deferring_folders(std::move(batch[i].staged), store.root(),
                                                          batch[i].content_hash, folders);
    if (!admitted) {
      skip_version(batch[i], admitted.error(), skipped_);
      usable[i] = false;
      continue;
    }
    stored_sizes[i] = static_cast<int64_t>(admitted->size);
  }
  Status folders_synced;
  if (folders.size() >= kWholeFileSystemFrom) {
    folders_synced = sync_file_system_of(store.root());
  } else {
    for (const auto& folder : folders) {
      folders_synced = sync_folder(folder);
      if (!folders_synced) break;
    }
  }
  if (!folders_synced) {
    for (size_t i = 0; i < batch.size(); ++i) {
      if (usable[i]) skip_version(batch[i], folders_synced.error(), skipped_);
    }
    return {};
  }

  if (before_commit_) before_commit_();

  // 3. Every version's rows in one transaction. Garbage collection deletes objects only under
  //    this lock, so an object confirmed present here stays until the rows naming it commit.
  //    An object removed since it was placed (content recorded before and released, so nothing
  //    held it) is copied in again afterwards, outside the lock.
  std::vector<std::string> ids;
  std::vector<size_t> written;
  std::vector<size_t> vanished;
  {
    auto lock = lock_database(*recorder_.database());
    lend_statements(lock);
    KV_ASSIGN(tx, Transaction::begin(lock));
    for (size_t i = 0; i < batch.size(); ++i) {
      if (!usable[i]) continue;
      if (!object_file_present(store.root(), batch[i].content_hash)) {
        vanished.push_back(i);
        continue;
      }
      KV_ASSIGN(id, write_rows(lock, batch[i], stored_sizes[i]));
      if (!id) continue;
      ids.push_back(std::move(*id));
      written.push_back(i);
    }
    KV_TRY(touch_projects(lock, batch, written));
    KV_TRY(tx.commit());
  }
  // A database failure here ends the flush once the versions already written are handed on.
  std::optional<EngineError> late_failure;
  for (size_t i : vanished) {
    auto id = write_from_source(batch[i]);
    if (!id) {
      late_failure = id.error();
      break;
    }
    if (!*id) continue;
    ids.push_back(std::move(**id));
    written.push_back(i);
  }
  for (size_t i : written) {
    log_info(kTarget, "recorded a version",
             {{"path", batch[i].path_key},
              {"kind", std::string(event_type_text(batch[i].event.event_type))},
              {"size", std::to_string(batch[i].size)}});
    recorder_.offer_to_memory_index(batch[i].content_hash);
  }
  if (!ids.empty()) {
    Events events;
    {
      auto lock = lock_database(*recorder_.database());
      KV_ASSIGN(loaded, load_events_by_ids(lock, ids));
      events = std::move(loaded);
    }
    ready_.insert(ready_.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
  }
  if (late_failure) return fail(std::move(*late_failure));
  return {};
}

}  // namespace kelvoran
