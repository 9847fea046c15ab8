/*
 * Works out what putting back a recorded version would do, writing neither to the archive nor to
 * the disk. plan_restore_for loads the version and its file row, checks that they belong to the
 * project, looks at the target on disk and at the live file recorded there, and hands all of it to
 * judge, which picks one verdict. Archive lookups take the database lock in short scopes of their
 * own, and the disk is examined with the lock released. When several verdicts would fit, the order
 * of the tests in judge decides.
 */
#include "restore/restore_planning.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/outside_file.hpp"
#include "core/project_key.hpp"
#include "core/resolve_folder.hpp"
#include "database/record_access.hpp"

namespace kelvoran {
namespace {

// What lies at the target, links followed.
struct TargetState {
  // A FILE state carries a digest, the other two leave it empty; judge dereferences the digest
  // only after ruling those two out.
  enum Kind { ABSENT, FILE, OTHER } kind = ABSENT;
  std::optional<FileDigest> digest;  // for FILE
};

Result<TargetState> look_at_target(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    // Only ENOENT means that nothing is there, which the default state expresses. Another error,
    // such as EACCES on a parent folder, fails the plan instead of passing for an empty path.
    if (err == ENOENT) return TargetState{};
    return fail(io_error_at(path, err));
  }
  if (!S_ISREG(st.st_mode)) return TargetState{TargetState::OTHER, std::nullopt};
  // Opened without waiting and hashed within its size and one byte: a FIFO or a device put there
  // since the stat, or a file that keeps growing, cannot hold the plan.
  auto opened = open_outside_file(path, FinalLink::Follow);
  if (!opened) {
    // Invalid from the open leads to the same state as a non-regular file seen by stat; other
    // kinds of error are passed on unchanged.
    if (opened.error().kind == ErrorKind::Invalid) return TargetState{TargetState::OTHER, std::nullopt};
    return fail(std::move(opened.error()));
  }
  KV_ASSIGN(digest, hash_descriptor(opened->fd.get(), path, read_limit_for(opened->size)));
  return TargetState{TargetState::FILE, std::move(digest)};
}

struct Verdict {
  RestoreConflict conflict;
  std::string detail;
};

// The tests go from the strongest obstacle down: no bytes to restore, then another file of the
// project at the path, and only then the state of the disk. A version whose bytes are gone reports
// CONTENT_UNAVAILABLE even when its path is reoccupied as well.
Result<Verdict> judge(const Database& db, const ObjectStore& store, const SnapshotRecord& version,
                      const FileRecord& file, const std::optional<FileRecord>& occupant, const TargetState& target) {
  // The flag in the row is not enough: the object file must also be present in the store.
  if (!version.stored || !object_file_present(store.root(), version.content_hash)) {
    return Verdict{RestoreConflict::CONTENT_UNAVAILABLE, std::string(restore_detail::kContentUnavailable)};
  }
  if (occupant) {
    auto lock = lock_database(db);
    KV_ASSIGN(row, load_file(lock, occupant->id));
    return Verdict{RestoreConflict::PATH_REOCCUPIED, reoccupied_detail(row.current_path, row.original_path)};
  }
  switch (target.kind) {
    // Both sentences carry the same verdict; the recorded status tells a known deletion from a
    // file that is merely absent now.
    case TargetState::ABSENT:
      return Verdict{RestoreConflict::TARGET_MISSING, std::string(file.status == FileStatus::DELETED
                                                                       ? restore_detail::kDeleted
                                                                       : restore_detail::kNothingThere)};
    case TargetState::OTHER:
      return Verdict{RestoreConflict::TARGET_NOT_A_FILE, std::string(restore_detail::kNotAFile)};
    case TargetState::FILE:
      break;
  }
  // Tested before the newest version, so restoring the newest version over itself is reported as
  // no change rather than as a replacement.
  if (target.digest->content_hash == version.content_hash) {
    return Verdict{RestoreConflict::NONE, std::string(restore_detail::kAlreadyThisVersion)};
  }
  std::optional<SnapshotRecord> newest;
  {
    auto lock = lock_database(db);
    KV_ASSIGN(found, latest_snapshot_of_file(lock, file.id));
    newest = std::move(found);
  }
  // With contents A then B recorded and B on disk, restoring A ends here with NONE; with an
  // unrecorded C on disk it falls through to TARGET_MODIFIED.
  if (newest && newest->content_hash == target.digest->content_hash) {
    return Verdict{RestoreConflict::NONE, std::string(restore_detail::kMatchesNewest)};
  }
  return Verdict{RestoreConflict::TARGET_MODIFIED, std::string(restore_detail::kModified)};
}

}  // namespace

Result<WatchedProject> load_project_root(const Database& db, const std::string& project_id) {
  std::string root_path;
  std::string id;
  {
    auto lock = lock_database(db);
    KV_ASSIGN(project, load_project(lock, project_id));
    root_path = std::move(project.root_path);
    id = std::move(project.id);
  }
  // Runs after the lock is released, so a slow disk does not hold up other users of the database.
  KV_ASSIGN(root, resolve_folder(root_path));
  return WatchedProject{std::move(id), std::move(root)};
}

Result<RestorePlan> plan_restore_for(const Database& db, const ObjectStore& store, const WatchedProject& project,
                                     const std::string& snapshot_id) {
  SnapshotRecord version;
  {
    auto lock = lock_database(db);
    KV_ASSIGN(loaded, load_snapshot(lock, snapshot_id));
    version = std::move(loaded);
  }
  FileRecord file;
  {
    auto lock = lock_database(db);
    KV_ASSIGN(loaded, load_file(lock, version.file_id));
    file = std::move(loaded);
  }
  // Stands before any disk access, so the key of a file from another project is never resolved
  // under this root.
  if (file.project_id != project.project_id) return fail(invalid("that version belongs to a different project"));

  // The current key decides the target, not the recorded one: if a.txt became b.txt after the
  // version was made, the plan aims at b.txt and a.txt shows up only as historical_path.
  const auto target_path = resolve_relative_path(project.root, file.current_path);
  if (!target_path) return fail(invalid(file.current_path + " is not a path inside this project"));
  KV_ASSIGN(target, look_at_target(*target_path));

  std::optional<FileRecord> occupant;
  {
    auto lock = lock_database(db);
    KV_ASSIGN(live, find_live_file_at_path(lock, project.project_id, file.current_path));
    // The file being live at its own path is no conflict. A different id appears when, for
    // example, this file was deleted and a new one was recorded under the same key.
    if (live && live->id != file.id) occupant = std::move(live);
  }

  KV_ASSIGN(verdict, judge(db, store, version, file, occupant, target));
  KV_ASSIGN(historical, path_at_time(db, file.id, version.created_at));

  RestorePlan plan;
  plan.project_id = project.project_id;
  plan.file_id = file.id;
  plan.snapshot_id = version.id;
  plan.target_path = file.current_path;
  plan.historical_path = historical ? std::move(*historical) : file.original_path;
  plan.content_hash = version.content_hash;
  plan.size = version.size;
  plan.snapshot_created_at = version.created_at;
  plan.conflict = verdict.conflict;
  plan.detail = std::move(verdict.detail);
  // Filled whatever the verdict, so a plan with a conflict still tells what is on disk. Setting
  // both fields together keeps them null together.
  if (target.digest) {
    plan.current_hash = target.digest->content_hash;
    plan.current_size = static_cast<int64_t>(target.digest->size);
  }
  if (occupant) plan.occupying_file_id = occupant->id;
  plan.target_is_deleted = file.status == FileStatus::DELETED;
  plan.suggested_copy_path = suggest_copy_path(project.root, file.current_path, version.created_at);
  return plan;
}

// Among renames with equal timestamps the higher rowid wins. With renames to b at 100 and to c at
// 200, the instant 150 gives b, 200 gives c and 50 gives the original path.
Result<std::optional<std::string>> path_at_time(const Database& db, const std::string& file_id, int64_t instant) {
  auto lock = lock_database(db);
  auto statement = lock.prepare(
      "SELECT COALESCE("
      " (SELECT e.new_path FROM events e"
      "  WHERE e.file_id = ?1 AND e.event_type = 'RENAME' AND e.timestamp <= ?2"
      "  ORDER BY e.timestamp DESC, e.rowid DESC LIMIT 1),"
      " f.original_path)"
      " FROM files f WHERE f.id = ?1");
  // A failing statement leaves the caller to fall back on the original path.
  if (!statement) return std::optional<std::string>();
  if (!statement->bind_text(1, file_id) || !statement->bind_int(2, instant)) return std::optional<std::string>();
  auto row = statement->step();
  if (!row || !*row || statement->is_null(0)) return std::optional<std::string>();
  return std::optional<std::string>(statement->column_text(0));
}

std::string suggest_copy_path(const std::string& root, const std::string& key, int64_t created_at) {
  std::string stem = key;
  std::optional<std::string> ext;
  // A dot followed by a slash belongs to a folder: "v1.2/notes" has no extension, so its first
  // candidate is "v1.2/notes.restored".
  const auto dot = key.rfind('.');
  if (dot != std::string::npos && dot != 0 && key.find('/', dot + 1) == std::string::npos) {
    stem = key.substr(0, dot);
    ext = key.substr(dot + 1);
  }
  const auto with_ext = [&](std::string name) { return ext ? name + "." + *ext : name; };
  // For "a/cat.png" and the instant 1700 the candidates are "a/cat.restored.png",
  // "a/cat.restored.1700.png", "a/cat.restored.1700.2.png" and so on up to 63.
  for (int i = 0; i < 64; ++i) {
    std::string candidate;
    if (i == 0) {
      candidate = with_ext(stem + ".restored");
    } else if (i == 1) {
      candidate = with_ext(fmt::format("{}.restored.{}", stem, created_at));
    } else {
      candidate = with_ext(fmt::format("{}.restored.{}.{}", stem, created_at, i));
    }
    const auto resolved = resolve_relative_path(root, candidate);
    if (!resolved) continue;
    struct stat st {};
    // The name is free only at this moment; nothing reserves it.
    if (::stat(resolved->c_str(), &st) != 0) return candidate;
  }
  return fmt::format("{}.restored.{}.{}", stem, created_at, ::getpid());
}

}  // namespace kelvoran
