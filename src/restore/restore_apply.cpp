#include "restore/restore_apply.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/limits.hpp"
#include "core/path_text.hpp"
#include "core/project_key.hpp"
#include "database/record_access.hpp"
#include "logging/logger.hpp"
#include "restore/folder_handle.hpp"
#include "restore/sibling_temp_file.hpp"

namespace kelvoran {
namespace {

constexpr const char* kApplyTarget = "kelvoran_lib::restore::apply";

EngineError not_a_project_path(const std::string& key) { return invalid(key + " is not a path inside this project"); }

EngineError changed_since_planned() {
  return conflict("the file changed since this restore was planned; review it again");
}

// What lies at the key now, seen through its folder; no link is followed.
struct DiskContent {
  std::optional<EntryIdentity> entry;  // none: nothing there
  std::optional<FileDigest> digest;    // a regular file's hash
};

Result<DiskContent> disk_content_in(const FolderBeneath& beneath, const std::string& name, const std::string& key) {
  if (!beneath.folder) return DiskContent{};
  KV_ASSIGN(entry, entry_identity(*beneath.folder, name));
  if (!entry) return DiskContent{};
  if (S_ISLNK(entry->mode)) return fail(link_refusal(key));
  if (!S_ISREG(entry->mode)) return DiskContent{entry, std::nullopt};
  EntryIdentity seen;
  KV_ASSIGN(digest, hash_entry(*beneath.folder, name, &seen));
  return DiskContent{seen, std::move(digest)};
}

// Whether a version of this project holds the content: with `stored_only`, only one whose bytes
// are in the store counts.
Result<bool> content_is_recorded(const RestoreContext& context, const std::string& project_id,
                                 const std::string& hash, bool stored_only) {
  {
    auto lock = lock_database(context.db);
    KV_ASSIGN(statement, lock.prepare(stored_only
                                          ? "SELECT 1 FROM snapshots s JOIN files f ON f.id = s.file_id"
                                            " WHERE f.project_id = ?1 AND s.content_hash = ?2 AND s.stored <> 0 LIMIT 1"
                                          : "SELECT 1 FROM snapshots s JOIN files f ON f.id = s.file_id"
                                            " WHERE f.project_id = ?1 AND s.content_hash = ?2 LIMIT 1"));
    KV_TRY(statement.bind_text(1, project_id));
    KV_TRY(statement.bind_text(2, hash));
    KV_ASSIGN(row, statement.step());
    if (!row) return false;
  }
  return !stored_only || object_file_present(context.store.root(), hash);
}

// Makes sure the file the write will replace can itself be restored later: content the archive
// does not hold yet is recorded now, as the watcher would have recorded it. Content whose bytes
// cannot be kept (above the object size limit) is recorded without them, as every such version
// is, and the restore goes on: the plan offered it knowing so. Returns the identity of what will
// be replaced (none when nothing is there), to be checked again right before the rename.
Result<std::optional<EntryIdentity>> keep_replaced_content(const RestoreContext& context,
                                                           const WatchedProject& project, const FolderBeneath& beneath,
                                                           const std::string& name, const std::string& key,
                                                           const DiskContent& disk,
                                                           std::vector<std::string>& recorded) {
  if (!disk.digest) return disk.entry;  // nothing there, or no content (a folder, a socket)
  const std::string& hash = disk.digest->content_hash;
  KV_ASSIGN(kept, content_is_recorded(context, project.project_id, hash, true));
  if (kept) return disk.entry;

  KV_ASSIGN(versions, record_change(context.recorder, project, key, false));
  for (const HistoryEvent& event : versions) recorded.push_back(event.id);
  KV_ASSIGN(again, disk_content_in(beneath, name, key));
  if (again.entry != disk.entry || !again.digest || again.digest->content_hash != hash) {
    return fail(changed_since_planned());
  }
  KV_ASSIGN(kept_now, content_is_recorded(context, project.project_id, hash, true));
  if (kept_now) return disk.entry;
  const bool beyond_limit = disk.digest->size > context.recorder.settings().max_object_bytes;
  KV_ASSIGN(recorded_without_bytes, content_is_recorded(context, project.project_id, hash, false));
  if (beyond_limit && recorded_without_bytes) return disk.entry;
  return fail(conflict(key + " holds content that KELVORAN could not keep a copy of, so replacing it would lose it;"
                             " restore it as a copy instead"));
}

// The mode's own test against the plan and the disk.
Status check_mode(RestoreMode mode, const RestorePlan& plan, const std::string& key, const std::string& resolved,
                  const DiskContent& disk) {
  switch (mode) {
    case RestoreMode::IN_PLACE: {
      const std::optional<std::string> now =
          disk.digest ? std::optional<std::string>(disk.digest->content_hash) : std::nullopt;
      if (now != plan.current_hash) return fail(changed_since_planned());
      if (plan.conflict != RestoreConflict::NONE && plan.conflict != RestoreConflict::TARGET_MISSING) {
        return fail(conflict(plan.detail + ", restoring here needs to be forced deliberately"));
      }
      return {};
    }
    case RestoreMode::FORCE:
      if (plan.conflict == RestoreConflict::CONTENT_UNAVAILABLE) return fail(conflict(plan.detail));
      return {};
    case RestoreMode::COPY: {
      struct stat st {};
      if (::stat(resolved.c_str(), &st) == 0) {
        return fail(conflict(key + " already exists; choose another name for the copy"));
      }
      return {};
    }
  }
  return {};
}

// The restored bytes beside the destination, proved by hashing, and the identity (device,
// inode, size, modification time) of the file that was hashed.
struct ProvedStaging {
  SiblingTempFile file;
  EntryIdentity proved;
};

// Writes the bytes beside the destination and proves the staged file; the folders on the way
// are created, none of them through a link. All of this happens before the database lock.
Result<ProvedStaging> stage_restored_bytes(const RestoreContext& context, const WatchedProject& project,
                                           const std::vector<std::string>& components, const std::string& key,
                                           const std::string& bytes, const std::string& expected) {
  KV_ASSIGN(beneath, open_parent_beneath(project.root, components, key, true));
  KV_ASSIGN(staged, SiblingTempFile::create(context.locks, std::move(*beneath.folder), components.back()));
  KV_TRY(staged.write(bytes));
  KV_TRY(staged.sync_and_close());
  EntryIdentity proved;
  KV_ASSIGN(digest, staged.hash_staged(&proved));
  if (digest.content_hash != expected) {
    return fail(internal_error(fmt::format("the staged file hashes to {}, not {}; nothing was replaced",
                                           digest.content_hash, expected)));
  }
  return ProvedStaging{std::move(staged), proved};
}

// Moves the staged file over the destination when the destination is still what the checks
// saw (`replaced`; none: nothing may be there), then proves what is now at the key. This runs
// under the database lock, so it reads no bytes: the destination is proved to be the very file
// whose bytes were hashed before the lock, by its device, inode, size and modification time
// (a rename keeps all four; a write or a substitution changes at least one).
Status put_in_place(ProvedStaging& staging, RestoreMode mode, const std::string& key,
                    const std::optional<EntryIdentity>& replaced, const std::string& expected) {
  SiblingTempFile& staged = staging.file;
  if (mode == RestoreMode::COPY || !replaced) {
    KV_ASSIGN(placed, staged.place_if_absent());
    if (!placed) {
      if (mode == RestoreMode::COPY) return fail(conflict(key + " already exists; choose another name for the copy"));
      return fail(changed_since_planned());
    }
  } else {
    KV_ASSIGN(now, entry_identity(staged.folder(), staged.name()));
    if (now != replaced) return fail(changed_since_planned());
    KV_TRY(staged.replace_destination());
  }
  KV_ASSIGN(after, staged.destination_identity());
  if (after != staging.proved) {
    return fail(internal_error(fmt::format("after replacement {} is no longer the staged file that hashed to {}",
                                           staged.destination_path(), expected)));
  }
  return {};
}

// A live file that holds the key the restored identity returns to: it leaves the key first, in
// the same transaction, dated with the restore.
Result<std::string> retire_occupant(const DatabaseLock& lock, const WatchedProject& project,
                                    const FileRecord& occupant, const std::string& key, int64_t timestamp) {
  KV_ASSIGN(newest, latest_snapshot_of_file(lock, occupant.id));
  KV_ASSIGN(update, lock.prepare("UPDATE files SET status = 'DELETED', last_seen_at = ?2 WHERE id = ?1"));
  KV_TRY(update.bind_text(1, occupant.id));
  KV_TRY(update.bind_int(2, timestamp));
  KV_TRY(update.execute());
  NewEvent deletion;
  deletion.project_id = project.project_id;
  deletion.file_id = occupant.id;
  deletion.event_type = EventType::DELETE;
  deletion.timestamp = timestamp;
  deletion.previous_path = key;
  if (newest) deletion.previous_snapshot_id = newest->id;
  deletion.evidence = EventEvidence::RESTORE;
  KV_ASSIGN(inserted, insert_event(lock, deletion));
  return inserted.id;
}

}  // namespace

Json serialize_restore_outcome(const RestoreOutcome& outcome) {
  Json out = Json::object();
  out["project_id"] = outcome.project_id;
  out["file_id"] = outcome.file_id;
  out["mode"] = std::string(restore_mode_tag(outcome.mode));
  out["written_path"] = outcome.written_path;
  out["bytes_written"] = outcome.bytes_written;
  out["verified_hash"] = outcome.verified_hash;
  out["event_id"] = outcome.event_id;
  out["snapshot_id"] = outcome.snapshot_id ? Json(*outcome.snapshot_id) : Json(nullptr);
  return out;
}

Status check_restore_arguments(const RestorePlan& plan, const std::optional<std::string>& copy_path) {
  KV_TRY(check_text_length("plan.project_id", plan.project_id, kIdLimitBytes));
  KV_TRY(check_text_length("plan.file_id", plan.file_id, kIdLimitBytes));
  KV_TRY(check_text_length("plan.snapshot_id", plan.snapshot_id, kIdLimitBytes));
  KV_TRY(check_text_length("plan.target_path", plan.target_path, kPathLimitBytes));
  KV_TRY(check_text_length("plan.historical_path", plan.historical_path, kPathLimitBytes));
  KV_TRY(check_text_length("plan.suggested_copy_path", plan.suggested_copy_path, kPathLimitBytes));
  KV_TRY(check_text_length("plan.content_hash", plan.content_hash, kIdLimitBytes));
  KV_TRY(check_text_length("plan.detail", plan.detail, kFreeTextLimitBytes));
  if (plan.current_hash) KV_TRY(check_text_length("plan.current_hash", *plan.current_hash, kIdLimitBytes));
  if (plan.occupying_file_id) KV_TRY(check_text_length("plan.occupying_file_id", *plan.occupying_file_id, kIdLimitBytes));
  if (copy_path) KV_TRY(check_text_length("copy_path", *copy_path, kPathLimitBytes));
  // Every later system call would stop at a NUL and act on another path than the one checked.
  for (const std::string* key : {&plan.target_path, &plan.historical_path, &plan.suggested_copy_path}) {
    if (holds_nul(*key)) return fail(not_a_project_path(*key));
  }
  // The copy's name is new and typed by the user: no control character at all. Names that
  // already exist on disk may hold a tab or a line break and stay restorable.
  if (copy_path && holds_control_character(*copy_path)) return fail(not_a_project_path(*copy_path));
  return {};
}

Result<RestoreOutcome> apply_restore_plan(const RestoreContext& context, const WatchedProject& project,
                                          const RestorePlan& plan, RestoreMode mode,
                                          const std::optional<std::string>& copy_key) {
  SnapshotRecord version;
  {
    auto lock = lock_database(context.db);
    KV_ASSIGN(loaded, load_snapshot(lock, plan.snapshot_id));
    version = std::move(loaded);
  }
  FileRecord file;
  {
    auto lock = lock_database(context.db);
    KV_ASSIGN(loaded, load_file(lock, version.file_id));
    file = std::move(loaded);
  }
  if (file.project_id != project.project_id) return fail(invalid("that version belongs to a different project"));
  if (!version.stored) {
    return fail(object_missing(fmt::format("version {} was recorded without retaining its content", version.id)));
  }
  KV_ASSIGN(bytes, read_object(context.store.root(), version.content_hash));
  const std::string verified = sha256_hex(bytes);
  if (verified != version.content_hash) {
    return fail(internal_error(
        fmt::format("stored object is corrupt: expected {} but the bytes hash to {}", version.content_hash, verified)));
  }

  const std::string key =
      mode == RestoreMode::COPY ? copy_key.value_or(plan.suggested_copy_path) : plan.target_path;
  // An in-place write goes only where the file lives now, whatever the plan claims.
  if (mode != RestoreMode::COPY && plan.target_path != file.current_path) return fail(changed_since_planned());
  const auto resolved = resolve_relative_path(project.root, key);
  const auto components = resolved ? components_below(project.root, *resolved) : std::nullopt;
  if (!resolved || !components) return fail(not_a_project_path(key));
  if (!free_of_links(project.root, *resolved)) return fail(link_refusal(key));
  // The watcher reports the written file under its key as the project reads it ("/a.png" is
  // "a.png"), so the marker, the event and the reply name that key: a copy typed in another form
  // would otherwise be recorded a second time. An in-place key is a recorded path, already in it.
  const std::string written_key = mode == RestoreMode::COPY ? *normal_key(key) : key;

  const std::string& name = components->back();
  DiskContent disk;
  std::optional<EntryIdentity> replaced;
  std::vector<std::string> recorded;
  if (mode != RestoreMode::COPY) {
    KV_ASSIGN(beneath, open_parent_beneath(project.root, *components, key, false));
    KV_ASSIGN(seen, disk_content_in(beneath, name, key));
    disk = std::move(seen);
    KV_TRY(check_mode(mode, plan, key, *resolved, disk));
    KV_ASSIGN(kept, keep_replaced_content(context, project, beneath, name, key, disk, recorded));
    replaced = kept;
  } else {
    KV_TRY(check_mode(mode, plan, key, *resolved, disk));
  }

  register_own_write(context.recorder, project.project_id, written_key, version.content_hash);
  KV_ASSIGN(staged, stage_restored_bytes(context, project, *components, key, bytes, version.content_hash));
  const uint64_t written = bytes.size();
  KV_ASSIGN(outcome, commit_restore(context.db, project, file.id, version, written_key, mode, written, verified, [&] {
              return put_in_place(staged, mode, key, replaced, version.content_hash);
            }, std::move(recorded), RestoredContent{&context.store, bytes}));

  log_info(kApplyTarget, "restored a past version",
           {{"file", file.id},
            {"snapshot", version.id},
            {"path", written_key},
            {"mode", std::string(restore_mode_log_name(mode))},
            {"bytes", std::to_string(written)}});
  return outcome;
}

namespace {

// Puts verified bytes back at their address in the store, through the staging folder.
Status readmit_bytes(const ObjectStore& store, std::string_view bytes, std::string_view hash) {
  const int fd = ::memfd_create("kelvoran-restored", MFD_CLOEXEC);
  if (fd < 0) return fail(io_error(errno));
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = errno;
      ::close(fd);
      return fail(io_error(saved));
    }
    done += static_cast<size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    const int saved = errno;
    ::close(fd);
    return fail(io_error(saved));
  }
  KV_ASSIGN(staged, stage_object(store.staging(), fd, "restored bytes", read_limit_for(bytes.size())));
  KV_TRY(admit_staged_object(std::move(staged), store.root(), hash));
  return {};
}

// The database lock, taken when the object a new snapshot will name is present; when it
// vanished (a collection removed it after the bytes were read), the bytes go back first.
Result<DatabaseLock> lock_with_object_present(const Database& db, const RestoredContent& content,
                                              std::string_view hash, bool names_object) {
  for (int attempt = 0;; ++attempt) {
    {
      DatabaseLock lock = lock_database(db);
      if (!names_object || content.store == nullptr || object_file_present(content.store->root(), hash)) return lock;
    }
    if (attempt == 3) {
      KV_ASSIGN(path, object_path(content.store->root(), hash));
      return fail(io_error_at_text(path, "the object kept vanishing from the store while the restore was recorded"));
    }
    KV_TRY(readmit_bytes(*content.store, content.bytes, hash));
  }
}

}  // namespace

Result<RestoreOutcome> commit_restore(const Database& db, const WatchedProject& project, const std::string& file_id,
                                      const SnapshotRecord& version, const std::string& key, RestoreMode mode,
                                      uint64_t bytes_written, const std::string& verified_hash,
                                      const std::function<Status()>& put_in_place,
                                      std::vector<std::string> recorded_before, RestoredContent content) {
  RestoreOutcome outcome{project.project_id, file_id, mode, key, bytes_written, verified_hash, {}, std::nullopt,
                         std::move(recorded_before)};
  const int64_t timestamp = unix_millis();
  KV_ASSIGN(lock, lock_with_object_present(db, content, version.content_hash, mode != RestoreMode::COPY));
  KV_ASSIGN(transaction, Transaction::begin(lock));
  KV_ASSIGN(previous, latest_snapshot_of_file(lock, file_id));
  if (mode != RestoreMode::COPY) {
    KV_ASSIGN(file, load_file(lock, file_id));
    if (file.current_path != key) return fail(changed_since_planned());
    KV_ASSIGN(occupant, find_live_file_at_path(lock, project.project_id, key));
    if (occupant && occupant->id != file_id) {
      KV_ASSIGN(deletion_id, retire_occupant(lock, project, *occupant, key, timestamp));
      outcome.recorded_event_ids.push_back(deletion_id);
    }
    NewSnapshot snapshot;
    snapshot.file_id = file_id;
    snapshot.content_hash = version.content_hash;
    snapshot.size = version.size;
    snapshot.stored_size = static_cast<int64_t>(bytes_written);
    snapshot.mime_type = version.mime_type;
    snapshot.extension = version.extension;
    snapshot.stored = true;
    snapshot.captured_at = timestamp;
    snapshot.created_at = timestamp;
    KV_ASSIGN(written, insert_snapshot(lock, snapshot));
    outcome.snapshot_id = written.id;
    KV_TRY(mark_file_seen(lock, file_id, timestamp));
  }
  KV_TRY(touch_project(lock, project.project_id));
  NewEvent event;
  event.project_id = project.project_id;
  event.file_id = file_id;
  event.event_type = EventType::RESTORE;
  event.timestamp = timestamp;
  event.new_path = key;
  if (previous) event.previous_snapshot_id = previous->id;
  event.snapshot_id = outcome.snapshot_id;
  event.source_snapshot_id = version.id;
  event.evidence = EventEvidence::RESTORE;
  KV_ASSIGN(inserted, insert_event(lock, event));
  KV_TRY(put_in_place());
  KV_TRY(transaction.commit());
  outcome.event_id = inserted.id;
  outcome.recorded_event_ids.push_back(inserted.id);
  return outcome;
}

}  // namespace kelvoran
